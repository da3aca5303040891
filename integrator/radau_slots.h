// Named slot numbers of the Radau IIA integrator's two work arrays, its return codes, and the minimum
// lengths of the work arrays for a given problem.
//
// Slot numbers are counted from 1, as in the documentation of RADAU (<integrator/radau.h>): slot k of
// IWORK is the C++ element IWORK[k - 1]. Use slotOffset() for the translation, e.g.
//
//   IWORK[radau_slots::slotOffset(radau_slots::NMAX)] = 5000;             // IWORK(2)
//   int steps = IWORK[radau_slots::slotOffset(radau_slots::stepCount)];   // IWORK(16)
//
// Slots 1..13 of both arrays are options (a 0 takes the default), slots 14..20 of IWORK receive the
// statistics of a call, and everything from slot 21 on is the integrator's workspace.
#pragma once

namespace radau_slots {

// The C++ index of slot `slot` of WORK or IWORK.
constexpr int slotOffset(int slot) {
  return slot - 1;
}

// clang-format off
// Option slots of IWORK.
constexpr int hessenbergRequest   = 1;   // != 0: reduce a full Jacobian to Hessenberg form
constexpr int NMAX                = 2;   // maximum number of steps
constexpr int maxNewtonIterations = 3;   // Newton iterations per step
constexpr int zeroStartValues     = 4;   // != 0: Newton starts from zero
constexpr int index1Count         = 5;   // components of index 1 (differential-algebraic systems)
constexpr int index2Count         = 6;   // components of index 2
constexpr int index3Count         = 7;   // components of index 3
constexpr int stepControlMode     = 8;   // <= 1 predictive, >= 2 classical step-size controller
constexpr int secondOrderCount    = 9;   // leading components of second-order structure
constexpr int secondOrderStride   = 10;  // offset from a component to its derivative
constexpr int minStages           = 11;  // smallest stage count (rounded up to 1, 3, 5, 7)
constexpr int maxStages           = 12;  // largest stage count (rounded down to 1, 3, 5, 7)
constexpr int initialStages       = 13;  // stage count of the first step; on return: in use at the end

// Statistics written into IWORK on return (each counts the last call only).
constexpr int stagesInUse         = 13;  // overwrites the option initialStages
constexpr int rhsCount            = 14;  // right-hand-side calls, without those of difference quotients
constexpr int jacobianCount       = 15;  // Jacobian evaluations
constexpr int stepCount           = 16;  // steps attempted
constexpr int acceptedCount       = 17;  // steps accepted
constexpr int rejectedCount       = 18;  // steps rejected by the error test after the first acceptance
constexpr int decompositionCount  = 19;  // sets of stage-matrix decompositions
constexpr int solveCount          = 20;  // sets of stage-system solves (one per Newton iteration)

// Option slots of WORK.
constexpr int UROUND                     = 1;   // rounding unit
constexpr int safetyFactor               = 2;   // safety factor of the step-size prediction
constexpr int jacobianRecomputeThreshold = 3;   // Newton rate above which the Jacobian is renewed
constexpr int robustDaeRateFloor         = 4;   // 0: classical; (0, 1): robust rule for index 2/3
constexpr int keepStepLow                = 5;   // step ratios in [low, high] keep the old matrices
constexpr int keepStepHigh               = 6;
constexpr int maxStepSize                = 7;   // largest step magnitude
constexpr int minStepRatio               = 8;   // lower bound of new step / old step
constexpr int maxStepRatio               = 9;   // upper bound of new step / old step
constexpr int raiseStagesThreshold       = 10;  // Newton rate below which more stages are tried
constexpr int lowerStagesThreshold       = 11;  // Newton rate above which fewer stages are tried
constexpr int raiseStagesMaxRatio        = 12;  // step ratios that allow raising the stage count
constexpr int raiseStagesMinRatio        = 13;
// clang-format on

constexpr int lastOptionSlot = 13;
constexpr int lastStatisticSlot = 20;
constexpr int firstWorkspaceSlot = 21;  // WORK(21) and IWORK(21) start the workspace

}  // namespace radau_slots

// The values of RADAU's returnCode.
namespace radau_codes {
constexpr int endReached = 1;           // xEnd reached
constexpr int stoppedByObserver = 2;    // the observer left stopRequest negative
constexpr int invalidInput = -1;        // an option or argument was refused; nothing integrated
constexpr int tooManySteps = -2;        // more than NMAX steps needed
constexpr int stepSizeTooSmall = -3;    // the step size fell below the rounding level of X
constexpr int repeatedlySingular = -4;  // the fifth singular stage matrix of the run
}  // namespace radau_codes

// Minimum lengths LWORK and LIWORK that RADAU accepts for a problem, counted in 64 bits (RADAU refuses
// any requirement above the int range). The arguments mean what they mean for RADAU:
// jacLowerBandwidth >= n - secondOrderCount stands for a full Jacobian; with hasMassMatrix != 0 a
// massLowerBandwidth equal to n - secondOrderCount stands for a full mass matrix; maxStagesSlot is the
// content of IWORK(12) (0 for the default of 7 stages). Bandwidths are assumed non-negative.
struct RadauWorkSizes {
  long long LWORK = 0;
  long long LIWORK = 0;
};
RadauWorkSizes minimumWorkSizes(int n, int jacLowerBandwidth, int jacUpperBandwidth, int hasMassMatrix,
                                int massLowerBandwidth, int massUpperBandwidth, int maxStagesSlot = 0,
                                int secondOrderCount = 0);
