// Fast exact number formatting for the result files that are rewritten at every step.
//
// The profile files carry thousands of numbers per step in printf's "%e" (six digits after the point,
// a signed exponent of at least two digits). Formatting them through printf took most of a band-mode
// run; std::to_chars with a precision is specified to give the very characters of printf's "%.6e" in the
// "C" locale, correctly rounded from the exact binary value. Most values take a shorter road that
// decides the same seven digits with one rounded floating-point operation (see `fastScientific`) and
// leave to std::to_chars only what that road cannot decide. The bytes of the files are the program's
// contract: a test compares this formatter with printf value by value and file by file.
#pragma once

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace taviro::model {

namespace internal {

// The powers of ten that are exact doubles, 10^0 .. 10^22.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kLargestExactPower = 22;

// Two decimal digits of 0..99, "00" "01" ... "99".
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// |value| scaled by 10^shift in one correctly rounded operation (a product with an exact power of ten,
// or a quotient by one), for |shift| within the exact powers.
inline double scaledMagnitude(double magnitude, int shift) {
  return shift >= 0 ? magnitude * kExactPowersOfTen[shift] : magnitude / kExactPowersOfTen[-shift];
}

// Writes the seven digits (1000000..9999999) as "d.dddddd" (8 characters). The digits after the first
// come two at a time from the fraction digits / 10^6 held in 32.32 fixed point: each product of the
// fraction part by 100 brings the next pair above the point. The fixed-point quotient is exact to the
// last pair for every seven-digit integer (a test goes through all of them).
inline void writeSevenDigits(std::uint32_t digits, char* out) {
  std::uint64_t fixed = (static_cast<std::uint64_t>(digits) * 281474977u) >> 16;  // 2^48 / 10^6 rounded up
  out[0] = static_cast<char>('0' + (fixed >> 32));
  out[1] = '.';
  for (int pair = 0; pair < 3; ++pair) {
    fixed = (fixed & 0xffffffffu) * 100u;
    std::memcpy(out + 2 + 2 * pair, kDigitPairs + 2 * (fixed >> 32), 2);
  }
}

// Writes "%e" of a finite nonzero value whose seven significant digits this road can tell, and returns
// the end of the text (at most 13 characters), or nullptr without writing when it cannot tell them.
//
// The binary exponent gives d = floor(binaryExponent log10(2)), and floor(log10 |value|) is d or d + 1.
// Both scalings, by 10^(6 - d) and by 10^(5 - d), are made at once (they do not wait on each other);
// rounding is monotonic and 10^7 is a double, so the first one reaches 10^7 when the exact value does,
// and otherwise only when the exact value lies within half an ulp below 10^7; that picks the exponent.
// (In that last case the exact value rounds to 1.000000 of the next decade, and the second scaling
// gives 10^6 exactly, which writes it, or less, where this road gives up.) The picked value x differs
// from the exact one by at most half an ulp of x, below 1.2e-9 for x < 10^7; its fraction
// x - floor(x) is exact. Where the fraction is farther than 2e-9 from one half, the exact value rounds
// to the integer nearest to x; closer to one half (a tie of the exact value included) this road gives
// up, and so it does for an x below 10^6 or rounded up to 10^7. Every operation is one rounding of
// doubles (no wider intermediate, no contraction).
static_assert(FLT_EVAL_METHOD == 0, "the fast road needs double operations rounded to double");
inline char* fastScientific(char* out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint64_t negative = bits >> 63;  // the signs of a column follow no pattern: no branch
  const double magnitude = std::fabs(value);
  const int binaryExponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  int decimal = (binaryExponent * 78913) >> 18;  // floor(binaryExponent log10(2))
  // Both shifts within the exact powers; subnormals and non-finite values fall outside.
  constexpr int kLowest = 6 - kLargestExactPower;
  if (static_cast<unsigned>(decimal - kLowest) > static_cast<unsigned>(5 + kLargestExactPower - kLowest))
    return nullptr;
  const double lower = scaledMagnitude(magnitude, 6 - decimal);
  const double upper = scaledMagnitude(magnitude, 5 - decimal);
  // A select of doubles, which the compiler makes with masks rather than a branch on the digits.
  const bool up = lower >= 1e7;
  const double x = up ? upper : lower;
  decimal += up ? 1 : 0;
  // The nearest integer R of x by one addition: x + 1.5 2^52 lies where the doubles are the integers,
  // so the sum is R + 1.5 2^52 and the low bits of its mantissa hold R; x - R is exact.
  constexpr double kIntegerShift = 6755399441055744.0;  // 1.5 2^52
  const double shifted = x + kIntegerShift;
  std::uint64_t shiftedBits = 0;
  std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
  std::uint32_t whole = static_cast<std::uint32_t>(shiftedBits);
  const double offset = x - (shifted - kIntegerShift);  // in [-1/2, 1/2]
  if ((x < 1e6) | (x >= 1e7) | (std::fabs(offset) >= 0.5 - 2e-9))
    return nullptr;
  const bool nextDecade = whole == 10000000;  // 9.9999995.. rounds up to 1.000000 of the next decade
  whole = nextDecade ? 1000000u : whole;
  decimal += nextDecade ? 1 : 0;
  *out = '-';
  out += negative;
  writeSevenDigits(whole, out);
  out[8] = 'e';
  out[9] = decimal < 0 ? '-' : '+';
  const unsigned exponent = static_cast<unsigned>(decimal < 0 ? -decimal : decimal);  // two digits here
  std::memcpy(out + 10, kDigitPairs + 2 * exponent, 2);
  return out + 12;
}

// Writes value as printf's "%e" into out, which has room for 32 characters; returns the end.
inline char* scientific(char* out, double value) {
  char* end = fastScientific(out, value);
  return end != nullptr ? end : std::to_chars(out, out + 32, value, std::chars_format::scientific, 6).ptr;
}

}  // namespace internal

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
    used_ = static_cast<std::size_t>(internal::scientific(buffer_ + used_, value) - buffer_);
  }
  // value as printf's "%.<precision>e" and "%.<precision>f" write it (std::to_chars with a precision
  // gives printf's characters in the "C" locale), for the files written once per run.
  void scientific(double value, int precision) {
    reserve(kNumberRoom + static_cast<std::size_t>(precision));
    put(std::to_chars(buffer_ + used_, buffer_ + kSize, value, std::chars_format::scientific, precision).ptr);
  }
  void fixed(double value, int precision) {
    reserve(kFixedRoom + static_cast<std::size_t>(precision));
    put(std::to_chars(buffer_ + used_, buffer_ + kSize, value, std::chars_format::fixed, precision).ptr);
  }
  // value as printf's "%d".
  void integer(int value) {
    reserve(kNumberRoom);
    put(std::to_chars(buffer_ + used_, buffer_ + kSize, value).ptr);
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  void text(const char* s, std::size_t length) {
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
  static_assert(kNumberRoom >= 32, "internal::scientific writes into 32 characters");
  static constexpr std::size_t kFixedRoom = 320;  // sign, the 309 digits of DBL_MAX and the point
  void put(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void reserve(std::size_t length) {
    if (used_ + length > kSize)
      flush();
  }

  std::FILE* file_;
  std::size_t used_ = 0;
  char buffer_[kSize];
};

// The text of leading columns that stay the same from one step of a run to the next (the positions of
// the grid), each value as "%e" and a space, made once and copied into every file written after. The
// values are handed again at every use and compared bit for bit with those the text was made from, so
// a changed grid or scale is never written with an old text.
class RepeatedColumns {
 public:
  // Makes the text of `rows` rows of `columns` values, value(i, c) for row i and column c, unless the
  // values are bit for bit those of the text at hand.
  template <class Value>
  void prepare(int rows, int columns, Value value) {
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    bool same = values_.size() == count && columns_ == columns;
    for (int i = 0; same && i < rows; ++i) {
      for (int c = 0; c < columns; ++c) {
        const double v = value(i, c);
        same = same && std::memcmp(&values_[index(i, c)], &v, sizeof v) == 0;
      }
    }
    if (same)
      return;
    columns_ = columns;
    values_.resize(count);
    rowEnd_.resize(static_cast<std::size_t>(rows));
    text_.resize(count * 32);
    char* out = text_.data();
    for (int i = 0; i < rows; ++i) {
      for (int c = 0; c < columns; ++c) {
        values_[index(i, c)] = value(i, c);
        out = internal::scientific(out, values_[index(i, c)]);
        *out++ = ' ';
      }
      rowEnd_[static_cast<std::size_t>(i)] = static_cast<std::size_t>(out - text_.data());
    }
  }
  // Row i's text and its length.
  const char* row(int i) const { return text_.data() + rowStart(i); }
  std::size_t rowLength(int i) const { return rowEnd_[static_cast<std::size_t>(i)] - rowStart(i); }

 private:
  std::size_t index(int i, int c) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c);
  }
  std::size_t rowStart(int i) const { return i == 0 ? 0 : rowEnd_[static_cast<std::size_t>(i) - 1]; }

  int columns_ = 0;
  std::vector<double> values_;       // by row, then column
  std::vector<std::size_t> rowEnd_;  // end of each row's text in text_
  std::vector<char> text_;
};

}  // namespace taviro::model
