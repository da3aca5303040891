// Fast exact number formatting for the result files that are rewritten at every step.
//
// The profile files carry thousands of numbers per step in printf's "%e" (six digits after the point,
// a signed exponent of at least two digits). Formatting them through printf took most of a band-mode
// run; std::to_chars with a precision is specified to give the very characters of printf's "%.6e" in the
// "C" locale, correctly rounded from the exact binary value, and is several times faster. The bytes of
// the files are the program's contract: a test compares this formatter with printf value by value and
// file by file.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

// Text for one file, built in a fixed block and handed to the stream whenever the block fills.
class FileText {
 public:
  explicit FileText(std::FILE* file) : file_(file) {}
  ~FileText() { flush(); }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // value as printf's "%e" writes it.
  void scientific(double value) {
    reserve(kNumberRoom);
    const std::to_chars_result result =
        std::to_chars(buffer_ + used_, buffer_ + kSize, value, std::chars_format::scientific, 6);
    used_ = static_cast<std::size_t>(result.ptr - buffer_);
  }
  void text(const char* s) {
    const std::size_t length = std::strlen(s);
    if (length > kSize) {
      flush();
      std::fwrite(s, 1, length, file_);
      return;
    }
    reserve(length);
    std::memcpy(buffer_ + used_, s, length);
    used_ += length;
  }
  void character(char c) {
    reserve(1);
    buffer_[used_++] = c;
  }
  void flush() {
    if (used_ > 0)
      std::fwrite(buffer_, 1, used_, file_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 1 << 16;
  static constexpr std::size_t kNumberRoom = 32;  // the longest "%e" of a double has 14 characters
  void reserve(std::size_t length) {
    if (used_ + length > kSize)
      flush();
  }

  std::FILE* file_;
  std::size_t used_ = 0;
  char buffer_[kSize];
};
