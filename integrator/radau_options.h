// The options of the Radau IIA integrator, one row each: the slot of WORK or IWORK that carries it, its
// default, its check and the console line that refuses it. Everything that knows an option reads it
// from here: the slot numbers of <integrator/radau_slots.h>, the decoder of RADAU's entry and the
// record the step loop reads, the defaults of taviro::Options (<integrator/solve.h>), the defaults the
// Python module exports, and optionListing() for a command line's help.
//
// Adding an option: one row in TAVIRO_RADAU_OPTIONS below (a free slot; WORK(14) .. WORK(20) are
// free, IWORK has none below 21) and its use in the step loop, which reads it as options.<name>. A
// row whose surface is `tuning` is also a field of taviro::Options::tuning and a keyword of the
// Python module's solve_ivp (the name in snake case). A check that involves several rows is written
// once in the entry (radau_entry.cpp) and marked `joint` here; its line is in messages below.
#pragma once

#include <string>

namespace taviro::radau {

enum class SlotArray { IWORK, WORK };

// What a slot accepts once its default is applied. Every range is written as "accepted if", so a NaN
// is refused by all of them.
enum class Check {
  any,        // every value
  positive,   // value > 0
  closed,     // low <= value <= high
  open,       // low < value < high
  below,      // value < high
  halfOpen,   // low <= value < high
  roundUp,    // a stage count, rounded up to 1, 3, 5 or 7 (never refused)
  roundDown,  // a stage count, rounded down to 1, 3, 5 or 7 (never refused)
  joint,      // defaulted and checked together with the rows around it (radau_entry.cpp)
};

// Who sets the slot when the integrator is called through taviro::solve or from Python.
enum class Surface {
  tuning,     // a field of taviro::Options::tuning and a keyword of the Python module
  own,        // an option of taviro::Options / solve_ivp of its own name (maxSteps, minStages, ...)
  structure,  // follows from taviro::Problem (index counts, second-order structure)
  fixed,      // left at its default
};

// clang-format off
// X(name, array, slot, default, defaultNote, check, low, high, message, surface, meaning)
//   default      the value a 0 in the slot stands for (int for IWORK, double for WORK); defaultNote,
//                when not null, says what it depends on instead
//   low, high    the bounds of the check
//   message      the line of a refused value (the value follows it), null when the check never
//                refuses or the row's check is joint
// Rows are in the order of checking: IWORK(11..13), IWORK(1..10), WORK(1), then the tolerances, then
// WORK(2..13).
#define TAVIRO_RADAU_OPTIONS(X)                                                                                     \
  X(minStages,                  IWORK, 11, 3,      nullptr,      roundUp,   0,     0,    nullptr,                                  own,       "smallest stage count")                                 \
  X(maxStages,                  IWORK, 12, 7,      nullptr,      roundDown, 0,     0,    nullptr,                                  own,       "largest stage count")                                  \
  X(initialStages,              IWORK, 13, 3,      "IWORK(11)",  joint,     0,     0,    " WRONG INPUT IWORK(13)=",                own,       "stage count of the first step")                        \
  X(hessenbergRequest,          IWORK, 1,  0,      nullptr,      any,       0,     0,    nullptr,                                  tuning,    "!= 0: reduce a full Jacobian to Hessenberg form")      \
  X(NMAX,                       IWORK, 2,  100000, nullptr,      positive,  0,     0,    " WRONG INPUT IWORK(2)=",                 own,       "maximum number of steps")                              \
  X(maxNewtonIterations,        IWORK, 3,  7,      nullptr,      closed,    1,     50,   " CURIOUS INPUT IWORK(3)=",               tuning,    "Newton iterations per step")                           \
  X(zeroStartValues,            IWORK, 4,  0,      nullptr,      any,       0,     0,    nullptr,                                  tuning,    "!= 0: every Newton iteration starts from zero")        \
  X(index1Count,                IWORK, 5,  0,      "n",          joint,     0,     0,    nullptr,                                  structure, "components of index 1")                                \
  X(index2Count,                IWORK, 6,  0,      nullptr,      joint,     0,     0,    nullptr,                                  structure, "components of index 2")                                \
  X(index3Count,                IWORK, 7,  0,      nullptr,      joint,     0,     0,    nullptr,                                  structure, "components of index 3")                                \
  X(stepControlMode,            IWORK, 8,  0,      nullptr,      any,       0,     0,    nullptr,                                  tuning,    "<= 1 predictive, >= 2 classical step-size controller") \
  X(secondOrderCount,           IWORK, 9,  0,      nullptr,      joint,     0,     0,    nullptr,                                  structure, "leading components of second-order structure")         \
  X(secondOrderStride,          IWORK, 10, 0,      "IWORK(9), n without second-order structure",                                                                                                 \
                                                                 joint,     0,     0,    nullptr,                                  structure, "offset from a component to its derivative")            \
  X(UROUND,                     WORK,  1,  1e-16,  nullptr,      open,      1e-19, 1.0,  " COEFFICIENTS HAVE 20 DIGITS, UROUND=",  fixed,     "rounding unit")                                        \
  X(safetyFactor,               WORK,  2,  0.9,    nullptr,      open,      0.001, 1.0,  " CURIOUS INPUT FOR WORK(2)=",            tuning,    "safety factor of the step-size prediction")            \
  X(jacobianRecomputeThreshold, WORK,  3,  0.001,  nullptr,      below,     0,     1.0,  " CURIOUS INPUT FOR WORK(3)=",            tuning,    "Newton rate above which the Jacobian is renewed")      \
  X(robustDaeRateFloor,         WORK,  4,  0.0,    nullptr,      halfOpen,  0.0,   1.0,  " CURIOUS INPUT FOR WORK(4)=",            own,       "0: classical; (0, 1): robust rule for index 2/3")      \
  X(keepStepLow,                WORK,  5,  1.0,    nullptr,      joint,     0,     0,    nullptr,                                  tuning,    "step ratios in [low, high] keep the old matrices")     \
  X(keepStepHigh,               WORK,  6,  1.2,    nullptr,      joint,     0,     0,    nullptr,                                  tuning,    "upper end of the keep window")                         \
  X(maxStepSize,                WORK,  7,  0.0,    "xEnd - X",   joint,     0,     0,    nullptr,                                  own,       "largest step magnitude")                               \
  X(minStepRatio,               WORK,  8,  0.2,    nullptr,      joint,     0,     0,    nullptr,                                  tuning,    "lower bound of new step / old step")                   \
  X(maxStepRatio,               WORK,  9,  8.0,    nullptr,      joint,     0,     0,    nullptr,                                  tuning,    "upper bound of new step / old step")                   \
  X(raiseStagesThreshold,       WORK,  10, 0.002,  nullptr,      any,       0,     0,    nullptr,                                  tuning,    "Newton rate below which more stages are tried")        \
  X(lowerStagesThreshold,       WORK,  11, 0.8,    nullptr,      any,       0,     0,    nullptr,                                  tuning,    "Newton rate above which fewer stages are tried")       \
  X(raiseStagesMaxRatio,        WORK,  12, 1.2,    nullptr,      any,       0,     0,    nullptr,                                  tuning,    "step ratios below it allow more stages")               \
  X(raiseStagesMinRatio,        WORK,  13, 0.8,    nullptr,      any,       0,     0,    nullptr,                                  tuning,    "step ratios above it allow more stages")
// clang-format on

// The C++ type of a slot of each array.
#define TAVIRO_RADAU_SLOT_TYPE_IWORK int
#define TAVIRO_RADAU_SLOT_TYPE_WORK double
#define TAVIRO_RADAU_SLOT_TYPE(array) TAVIRO_RADAU_SLOT_TYPE_##array

// One enumerator per row, in the table's order.
enum class Option {
#define TAVIRO_RADAU_OPTION_ENUM(name, ...) name,
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_ENUM)
#undef TAVIRO_RADAU_OPTION_ENUM
};

// The default of each option by name, typed as its slot: defaults::NMAX is 100000.
namespace defaults {
#define TAVIRO_RADAU_OPTION_DEFAULT(name, array, slot, value, ...) \
  inline constexpr TAVIRO_RADAU_SLOT_TYPE(array) name = value;
TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_DEFAULT)
#undef TAVIRO_RADAU_OPTION_DEFAULT
}  // namespace defaults

// The table as data, for loops over every option (the listing, the Python module's defaults, tests).
struct OptionRow {
  Option option;
  const char* name;
  SlotArray array;
  int slot;
  double defaultValue;
  const char* defaultNote;  // null: defaultValue is the default
  Check check;
  double low;
  double high;
  const char* message;  // null: never refused on its own
  Surface surface;
  const char* meaning;
};

inline constexpr OptionRow optionRows[] = {
#define TAVIRO_RADAU_OPTION_ROW(name, array, slot, value, note, check, low, high, message, surface, meaning) \
  {Option::name, #name,   SlotArray::array, slot,   static_cast<double>(value), note, Check::check, low,     \
   high,         message, Surface::surface, meaning},
    TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_ROW)
#undef TAVIRO_RADAU_OPTION_ROW
};

constexpr const OptionRow& rowOf(Option option) {
  return optionRows[static_cast<int>(option)];
}

// Every line the entry prints for a refused input: a line is the text followed by its values (if any),
// each behind one blank; doubles in %.15g, integers in %d. The texts are the integrator's established
// console words and are kept exactly, odd spellings included.
namespace messages {
// The line of each row (null for a row that is never refused on its own): messages::NMAX.
#define TAVIRO_RADAU_OPTION_MESSAGE(name, array, slot, value, note, check, low, high, message, ...) \
  inline constexpr const char* name = message;
TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_MESSAGE)
#undef TAVIRO_RADAU_OPTION_MESSAGE
// The checks marked joint, each over several rows.
inline constexpr const char* stageRange = " CURIOUS INPUT FOR IWORK(11,12)=";         // min max (rounded)
inline constexpr const char* initialOutside = " CURIOUS INPUT FOR IWORK(11,12,13)=";  // min max initial
inline constexpr const char* indexCounts = " CURIOUS INPUT FOR IWORK(5,6,7)=";        // the three counts
inline constexpr const char* secondOrder = " CURIOUS INPUT FOR IWORK(9,10)=";         // m2 m1 (defaulted)
inline constexpr const char* keepWindow = " CURIOUS INPUT FOR WORK(5,6)=";            // both (defaulted)
inline constexpr const char* stepRatios = " CURIOUS INPUT WORK(8,9)=";                // both slots as set
// The entry's other checks: the problem, the tolerances, the structure and the storage.
inline constexpr const char* problemSize = " WRONG INPUT N=";  // n
inline constexpr const char* scalarTolerances = " TOLERANCES ARE TOO SMALL";
inline constexpr const char* vectorToleranceHead = " TOLERANCES(";  // then i, then the tail
inline constexpr const char* vectorToleranceTail = ") ARE TOO SMALL";
inline constexpr const char* jacBandwidths = " CURIOUS INPUT FOR BANDWIDTHS OF \"JAC\"=";  // ml mu
inline constexpr const char* masBandwidths = " CURIOUS INPUT FOR BANDWIDTHS OF \"MAS\"=";  // mml mmu
inline constexpr const char* massBandwidth = "BANDWITH OF \"MAS\" NOT SMALLER THAN BANDWITH OF \"JAC\"";
inline constexpr const char* hessenberg = " HESSENBERG OPTION ONLY FOR EXPLICIT EQUATIONS WITH FULL JACOBIAN";
inline constexpr const char* hessenbergSecondOrder =
    " HESSENBERG OPTION NOT FOR SECOND ORDER SYSTEMS, IWORK(9)=";
// A bordered band (RADAU_BORDERED): its count, and the structure it needs.
inline constexpr const char* borderCount = " CURIOUS INPUT FOR THE BORDER COUNT=";  // count
inline constexpr const char* borderStructure =
    " A BORDER NEEDS AN ANALYTIC BAND JACOBIAN WITHOUT SECOND ORDER STRUCTURE";
inline constexpr const char* insufficientWork = " INSUFFICIENT STORAGE FOR WORK, MIN. LWORK=";
inline constexpr const char* insufficientIwork = " INSUFF. STORAGE FOR IWORK, MIN. LIWORK=";
}  // namespace messages

// Expands its arguments for the rows of surface `tuning` only.
#define TAVIRO_RADAU_WHEN_tuning(...) __VA_ARGS__
#define TAVIRO_RADAU_WHEN_own(...)
#define TAVIRO_RADAU_WHEN_structure(...)
#define TAVIRO_RADAU_WHEN_fixed(...)
#define TAVIRO_RADAU_IF_TUNING(surface, ...) TAVIRO_RADAU_WHEN_##surface(__VA_ARGS__)

// The options of surface `tuning`, each at its default: what taviro::Options::tuning holds and the
// Python module accepts by keyword. A field left at its default integrates exactly as a 0 in the slot.
struct Tuning {
#define TAVIRO_RADAU_TUNING_FIELD(name, array, slot, value, note, check, low, high, message, surface, \
                                  meaning)                                                            \
  TAVIRO_RADAU_IF_TUNING(surface, TAVIRO_RADAU_SLOT_TYPE(array) name = value;)
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_TUNING_FIELD)
#undef TAVIRO_RADAU_TUNING_FIELD
};

// Writes every field of `tuning` into its slot (IWORK, WORK with at least 20 entries, counted from 0).
void writeTuning(const Tuning& tuning, int* IWORK, double* WORK);
// The field `name` (the table's name) of `tuning` set to value (converted to the slot's type); false if
// no tuning option has that name.
bool setTuning(Tuning& tuning, const std::string& name, double value);

// One line per option: slot, name, default and meaning, for a command line's help.
std::string optionListing();

}  // namespace taviro::radau
