// The option side of the integrator's entry: the console lines that refuse an input, the rounding of
// the stage-count slots, and the decoder that turns IWORK(1..13), WORK(1..13) and the tolerances into
// the RadauOptions record read by the step loop. The options themselves (slot, default, check, line)
// are the rows of <integrator/radau_options.h>; the texts of every line are its messages.
#pragma once

#include <integrator/internal/core.h>
#include <integrator/radau_options.h>

#include <cstdint>

namespace taviro::radau::internal {

// Prints one refusal line: the text, then each value behind a blank.
void printInputLine(const char* text);
void printInputLine(const char* text, int value);
void printInputLine(const char* text, int first, int second);
void printInputLine(const char* text, int first, int second, int third);
void printInputLine(const char* text, double value);
void printInputLine(const char* text, double first, double second);
void printInputLine(const char* text, std::int64_t value);
void printToleranceLine(int component);  // " TOLERANCES( i ) ARE TOO SMALL"

// The stage counts the methods exist for are 1, 3, 5 and 7. minStages rounds up, maxStages rounds down.
constexpr int roundUpStages(int slotValue) {
  return slotValue <= 1 ? 1 : (slotValue <= 3 ? 3 : (slotValue <= 5 ? 5 : 7));
}
constexpr int roundDownStages(int slotValue) {
  return slotValue >= 7 ? 7 : (slotValue >= 5 ? 5 : (slotValue >= 3 ? 3 : 1));
}
constexpr bool isStageCount(int value) {
  return value == 1 || value == 3 || value == 5 || value == 7;
}

// Whether a value passes the check of its row (joint rows pass here; the entry checks them together).
constexpr bool passesCheck(const OptionRow& row, double value) {
  switch (row.check) {
    case Check::positive:
      return value > 0.0;
    case Check::closed:
      return value >= row.low && value <= row.high;
    case Check::open:
      return value > row.low && value < row.high;
    case Check::below:
      return value < row.high;
    case Check::halfOpen:
      return value >= row.low && value < row.high;
    case Check::any:
    case Check::roundUp:
    case Check::roundDown:
    case Check::joint:
      return true;
  }
  return true;
}

// Everything the decoder reads besides the option slots.
struct OptionContext {
  int n = 0;  // >= 1
  double X = 0.0;
  double xEnd = 0.0;
  const double* RTOL = nullptr;  // 1 entry, or n entries with tolIsVector
  const double* ATOL = nullptr;
  bool tolIsVector = false;
};

struct DecodedOptions {
  RadauOptions options;
  bool hessenbergRequested = false;  // IWORK(1) != 0
  bool isValid = true;               // no line was printed
};

// Decodes and checks IWORK(1..13), WORK(1..13) and the tolerances in the order of the option table,
// printing one line per refused option and continuing after each. IWORK and WORK must hold at least 20
// entries. reducedSize is n - secondOrderCount when 0 <= secondOrderCount <= n, and n otherwise (the
// input is then refused anyway).
DecodedOptions decodeOptions(const OptionContext& context, const int* IWORK, const double* WORK);

}  // namespace taviro::radau::internal
