// Formatting of the point in the exit line of the step loop, and the destination of every console
// line of the integrator.
#include <integrator/internal/console.h>
#include <integrator/internal/exit_messages.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taviro::radau::internal {

namespace {

// The sink of the calls on this thread; null: standard output.
thread_local ConsoleLineSink currentSink = nullptr;
thread_local void* currentContext = nullptr;

}  // namespace

ConsoleRedirect::ConsoleRedirect(ConsoleLineSink sink, void* context)
    : savedSink_(currentSink), savedContext_(currentContext) {
  currentSink = sink;
  currentContext = context;
}

ConsoleRedirect::~ConsoleRedirect() {
  currentSink = savedSink_;
  currentContext = savedContext_;
}

void writeConsoleLine(const char* format, ...) {
  // Every line of the integrator is a short text and a few numbers.
  char line[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  if (currentSink != nullptr) {
    currentSink(line, currentContext);
    return;
  }
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
}

void formatExitField(double value, char (&field)[kExitFieldWidth + 1]) {
  char text[32];
  if (std::isnan(value)) {
    std::snprintf(text, sizeof text, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(text, sizeof text, "%s", value < 0 ? "-Infinity" : "Infinity");
  } else if (value == 0.0) {
    std::snprintf(text, sizeof text, "%s0.0000E+00", std::signbit(value) ? "-" : "");
  } else {
    // d.ddde+xx rounds to four significant digits (a carry such as 9.99995 -> 1.000e+01 is done
    // here); the same digits as 0.dddd need the exponent one higher.
    char scientific[32];
    std::snprintf(scientific, sizeof scientific, "%.3e", std::fabs(value));
    const char* digits = scientific;  // "d.ddde+xx"
    const int exponent = std::atoi(digits + 6) + 1;
    const char* sign = value < 0 ? "-" : "";
    const int magnitude = std::abs(exponent);
    if (magnitude <= 99) {
      std::snprintf(text, sizeof text, "%s0.%c%c%c%cE%c%02d", sign, digits[0], digits[2], digits[3],
                    digits[4], exponent < 0 ? '-' : '+', magnitude);
    } else {
      std::snprintf(text, sizeof text, "%s0.%c%c%c%c%c%03d", sign, digits[0], digits[2], digits[3], digits[4],
                    exponent < 0 ? '-' : '+', magnitude);
    }
  }
  // Right-align in the field (the text is at most 11 characters long).
  const int length = static_cast<int>(std::strlen(text));
  const int padding = kExitFieldWidth - length;
  std::memset(field, ' ', kExitFieldWidth);
  std::memcpy(field + padding, text, static_cast<size_t>(length));
  field[kExitFieldWidth] = '\0';
}

}  // namespace taviro::radau::internal
