// The console lines of an abnormal end of the step loop. Every such end prints kExitAt followed by X
// in the 18-character exponential field below, then (except for a stop by the observer) one line with
// the reason: the text, a blank and the value, for NMAX also a blank and kStepsAreNeeded.
#pragma once

namespace taviro::radau::internal {

// clang-format off
inline constexpr const char* kExitAt             = " EXIT OF RADAU AT X=";
inline constexpr const char* kMoreThanNmax       = " MORE THAN NMAX =";
inline constexpr const char* kStepsAreNeeded     = "STEPS ARE NEEDED";
inline constexpr const char* kStepSizeTooSmall   = " STEP SIZE T0O SMALL, H=";
inline constexpr const char* kRepeatedlySingular = " MATRIX IS REPEATEDLY SINGULAR, IER=";
// clang-format on

// Width of the field that follows kExitAt.
inline constexpr int kExitFieldWidth = 18;

// Writes value in the exponential form 0.dddd E+ee (mantissa in [0.1, 1), four digits, rounded),
// right-aligned in kExitFieldWidth characters, into field (which has room for the terminating zero).
// 1234.6 gives "        0.1235E+04" (an exact tie such as 1234.5 goes to the even digit, 0.1234E+04, as
// the C library rounds); 0 gives "        0.0000E+00"; an exponent of three digits drops the E
// ("0.1000+100"); values that are not finite are written as "NaN", "Infinity" or "-Infinity".
void formatExitField(double value, char (&field)[kExitFieldWidth + 1]);

}  // namespace taviro::radau::internal
