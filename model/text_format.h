// Fast exact number formatting for the result files that are rewritten at every step.
//
// The profile files carry thousands of numbers per step in printf's "%e" (six digits after the point,
// a signed exponent of at least two digits). Formatting them through printf took most of a band-mode
// run; std::to_chars with a precision is specified to give the very characters of printf's "%.6e" in the
// "C" locale, correctly rounded from the exact binary value. Most values take a shorter road that
// decides the same seven digits with one rounded floating-point operation (see `scientificDigits`) and
// leave to std::to_chars only what that road cannot decide. The bytes of the files are the program's
// contract: a test compares this formatter with printf value by value and file by file.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace text_format_detail {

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

// |value| scaled by 10^(6 - exponent) in one correctly rounded operation (a product with an exact
// power of ten, or a quotient by one), for 6 - exponent within the exact powers.
inline double scaledMagnitude(double magnitude, int exponent) {
  const int shift = 6 - exponent;
  return shift >= 0 ? magnitude * kExactPowersOfTen[shift] : magnitude / kExactPowersOfTen[-shift];
}

// The seven significant digits (1000000..9999999) and the decimal exponent of a finite nonzero
// magnitude as printf's "%e" rounds it, or false when this road cannot tell them.
//
// The decimal exponent is found with one rounded scaling: rounding is monotonic and 10^6, 10^7 are
// doubles, so the scaled value lies in [10^6, 10^7) exactly when the exact one does. The scaled value
// x differs from the exact one by at most half an ulp of x, below 1.2e-9 for x < 10^7; its fraction
// x - floor(x) is exact. Where the fraction is farther than 2e-9 from one half, the exact value rounds
// the way x does; closer to one half (a tie of the exact value included) this road gives up.
inline bool scientificDigits(double magnitude, std::uint32_t& digits, int& exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binaryExponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  // floor(log10 |value|) is this estimate or one more. Subnormals and non-finite values fall outside.
  int decimal = (binaryExponent * 78913) >> 18;  // floor(binaryExponent log10(2))
  if (decimal < 6 - kLargestExactPower || decimal + 1 > 6 + kLargestExactPower)
    return false;
  // Without branches on the digits (which no predictor guesses): the exponent one up when the scaled
  // value reaches 10^7, the rounding by comparison.
  decimal += scaledMagnitude(magnitude, decimal) >= 1e7 ? 1 : 0;
  const double x = scaledMagnitude(magnitude, decimal);
  std::uint32_t whole = static_cast<std::uint32_t>(x);
  const double fraction = x - static_cast<double>(whole);
  const bool undecided = (x < 1e6) | (x >= 1e7) | (std::fabs(fraction - 0.5) <= 2e-9);
  if (undecided)
    return false;
  whole += fraction > 0.5 ? 1u : 0u;
  if (whole == 10000000) {  // 9.9999995.. rounds up to the next decade
    whole = 1000000;
    ++decimal;
  }
  digits = whole;
  exponent = decimal;
  return true;
}

}  // namespace text_format_detail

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
    char* out = buffer_ + used_;
    std::uint32_t digits = 0;
    int exponent = 0;
    const bool negative = std::signbit(value);
    if (text_format_detail::scientificDigits(negative ? -value : value, digits, exponent)) {
      using text_format_detail::kDigitPairs;
      *out = '-';
      out += negative ? 1 : 0;
      const std::uint32_t rest = digits % 1000000;  // the six digits after the point
      *out++ = static_cast<char>('0' + digits / 1000000);
      *out++ = '.';
      std::memcpy(out, kDigitPairs + 2 * (rest / 10000), 2);
      std::memcpy(out + 2, kDigitPairs + 2 * (rest / 100 % 100), 2);
      std::memcpy(out + 4, kDigitPairs + 2 * (rest % 100), 2);
      out += 6;
      *out++ = 'e';
      *out++ = exponent < 0 ? '-' : '+';
      const int magnitude = exponent < 0 ? -exponent : exponent;
      if (magnitude >= 100)
        *out++ = static_cast<char>('0' + magnitude / 100);
      std::memcpy(out, kDigitPairs + 2 * (magnitude % 100), 2);
      out += 2;
    } else {
      out = std::to_chars(out, buffer_ + kSize, value, std::chars_format::scientific, 6).ptr;
    }
    used_ = static_cast<std::size_t>(out - buffer_);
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
