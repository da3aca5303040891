// The option side of the integrator's entry: the console lines that refuse an input, the rounding of
// the stage-count slots, and the decoder that turns IWORK(1..13), WORK(1..13) and the tolerances into
// the RadauOptions record read by the step loop.
#pragma once

#include <integrator/internal/core.h>

#include <cstdint>

namespace radau_entry {

// Every line the entry prints for a refused input. A line is the text followed by its values (if
// any), each value behind one blank; doubles in %.15g, integers in %d. The texts are the integrator's
// established console words and are kept exactly, odd spellings included.
namespace messages {
inline constexpr const char* problemSize = " WRONG INPUT N=";  // n
inline constexpr const char* initialStages = " WRONG INPUT IWORK(13)=";
inline constexpr const char* stageRange = " CURIOUS INPUT FOR IWORK(11,12)=";         // min max (rounded)
inline constexpr const char* initialOutside = " CURIOUS INPUT FOR IWORK(11,12,13)=";  // min max initial
inline constexpr const char* NMAX = " WRONG INPUT IWORK(2)=";
inline constexpr const char* newtonIterations = " CURIOUS INPUT IWORK(3)=";
inline constexpr const char* indexCounts = " CURIOUS INPUT FOR IWORK(5,6,7)=";
inline constexpr const char* secondOrder = " CURIOUS INPUT FOR IWORK(9,10)=";
inline constexpr const char* UROUND = " COEFFICIENTS HAVE 20 DIGITS, UROUND=";
inline constexpr const char* scalarTolerances = " TOLERANCES ARE TOO SMALL";
inline constexpr const char* vectorToleranceHead = " TOLERANCES(";  // then i, then the tail
inline constexpr const char* vectorToleranceTail = ") ARE TOO SMALL";
inline constexpr const char* safetyFactor = " CURIOUS INPUT FOR WORK(2)=";
inline constexpr const char* jacobianThreshold = " CURIOUS INPUT FOR WORK(3)=";
inline constexpr const char* robustDaeRateFloor = " CURIOUS INPUT FOR WORK(4)=";
inline constexpr const char* keepWindow = " CURIOUS INPUT FOR WORK(5,6)=";
inline constexpr const char* stepRatios = " CURIOUS INPUT WORK(8,9)=";
inline constexpr const char* jacBandwidths = " CURIOUS INPUT FOR BANDWIDTHS OF \"JAC\"=";  // ml mu
inline constexpr const char* masBandwidths = " CURIOUS INPUT FOR BANDWIDTHS OF \"MAS\"=";  // mml mmu
inline constexpr const char* massBandwidth = "BANDWITH OF \"MAS\" NOT SMALLER THAN BANDWITH OF \"JAC\"";
inline constexpr const char* hessenberg = " HESSENBERG OPTION ONLY FOR EXPLICIT EQUATIONS WITH FULL JACOBIAN";
inline constexpr const char* hessenbergSecondOrder =
    " HESSENBERG OPTION NOT FOR SECOND ORDER SYSTEMS, IWORK(9)=";
inline constexpr const char* insufficientWork = " INSUFFICIENT STORAGE FOR WORK, MIN. LWORK=";
inline constexpr const char* insufficientIwork = " INSUFF. STORAGE FOR IWORK, MIN. LIWORK=";
}  // namespace messages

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

// Decodes and checks IWORK(1..13), WORK(1..13) and the tolerances in the established order, printing
// one line per refused option and continuing after each. IWORK and WORK must hold at least 20 entries.
// reducedSize is n - secondOrderCount when 0 <= secondOrderCount <= n, and n otherwise (the input is
// then refused anyway).
DecodedOptions decodeOptions(const OptionContext& context, const int* IWORK, const double* WORK);

}  // namespace radau_entry
