// Named slot numbers of the Radau IIA integrator's two work arrays, its return codes, and the minimum
// lengths of the work arrays for a given problem.
//
// Slot numbers are counted from 1, as in the documentation of RADAU (<integrator/radau.h>): slot k of
// IWORK is the C++ element IWORK[k - 1]. Use slotOffset() for the translation, e.g.
//
//   namespace slots = taviro::radau::slots;
//   IWORK[slots::slotOffset(slots::NMAX)] = 5000;             // IWORK(2)
//   int steps = IWORK[slots::slotOffset(slots::stepCount)];   // IWORK(16)
//
// Slots 1..13 of both arrays are options (a 0 takes the default; the options, their defaults and
// checks are the rows of <integrator/radau_options.h>), slots 14..20 of IWORK receive the statistics
// of a call, and everything from slot 21 on is the integrator's workspace.
#pragma once

#include <integrator/radau_options.h>

namespace taviro::radau {

namespace slots {

// The C++ index of slot `slot` of WORK or IWORK.
constexpr int slotOffset(int slot) {
  return slot - 1;
}

// The option slots, by the names of the option table: slots::NMAX = 2 (of IWORK), slots::UROUND = 1
// (of WORK).
#define TAVIRO_RADAU_OPTION_SLOT(name, array, slot, ...) inline constexpr int name = slot;
TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_SLOT)
#undef TAVIRO_RADAU_OPTION_SLOT

// clang-format off
// Statistics written into IWORK on return (each counts the last call only).
constexpr int stagesInUse         = 13;  // overwrites the option initialStages
constexpr int rhsCount            = 14;  // right-hand-side calls, without those of difference quotients
constexpr int jacobianCount       = 15;  // Jacobian evaluations
constexpr int stepCount           = 16;  // steps attempted
constexpr int acceptedCount       = 17;  // steps accepted
constexpr int rejectedCount       = 18;  // steps rejected by the error test after the first acceptance
constexpr int decompositionCount  = 19;  // sets of stage-matrix decompositions
constexpr int solveCount          = 20;  // sets of stage-system solves (one per Newton iteration)
// clang-format on

// The last slot any option of the table uses (13 today; WORK(14) .. WORK(20) are free for options,
// IWORK(14) .. IWORK(20) hold the statistics).
constexpr int lastOptionSlot = [] {
  int last = 0;
  for (const OptionRow& row : optionRows)
    last = row.slot > last ? row.slot : last;
  return last;
}();
constexpr int lastStatisticSlot = 20;
constexpr int firstWorkspaceSlot = 21;  // WORK(21) and IWORK(21) start the workspace

// Options live in the slots before the statistics (IWORK) and before the workspace (WORK).
constexpr bool optionSlotsFit() {
  for (const OptionRow& row : optionRows) {
    if (row.slot < 1 || row.slot >= (row.array == SlotArray::IWORK ? rhsCount : firstWorkspaceSlot))
      return false;
  }
  return true;
}
static_assert(optionSlotsFit(),
              "an option row of <integrator/radau_options.h> lies outside the option slots");

}  // namespace slots

// The values of RADAU's returnCode.
namespace codes {
constexpr int endReached = 1;           // xEnd reached
constexpr int stoppedByObserver = 2;    // the observer left stopRequest negative
constexpr int invalidInput = -1;        // an option or argument was refused; nothing integrated
constexpr int tooManySteps = -2;        // more than NMAX steps needed
constexpr int stepSizeTooSmall = -3;    // the step size fell below the rounding level of X
constexpr int repeatedlySingular = -4;  // the fifth singular stage matrix of the run
}  // namespace codes

// Minimum lengths LWORK and LIWORK that RADAU accepts for a problem, counted in 64 bits (RADAU refuses
// any requirement above the int range). The arguments mean what they mean for RADAU:
// jacLowerBandwidth >= n - secondOrderCount stands for a full Jacobian; with hasMassMatrix != 0 a
// massLowerBandwidth equal to n - secondOrderCount stands for a full mass matrix; maxStagesSlot is the
// content of IWORK(12) (0 for the default of 7 stages); borderCount that of RADAU_BORDERED. Bandwidths
// are assumed non-negative.
struct WorkSizes {
  long long LWORK = 0;
  long long LIWORK = 0;
};
WorkSizes minimumWorkSizes(int n, int jacLowerBandwidth, int jacUpperBandwidth, int hasMassMatrix,
                           int massLowerBandwidth, int massUpperBandwidth, int maxStagesSlot = 0,
                           int secondOrderCount = 0, int borderCount = 0);

}  // namespace taviro::radau
