// The records that the integrator's entry hands to the step loop: the caller's problem, the decoded
// options, the derived layout of the stage systems, the named pieces of the work arrays and the
// statistics counters.
#pragma once

#include <integrator/radau.h>
#include <stage/stage.h>

// The caller's problem, as passed to RADAU (after the full-Jacobian overwrite of the bandwidths).
struct RadauProblem {
  int n = 0;
  RhsFunction rhs = nullptr;
  double xEnd = 0.0;
  double* RTOL = nullptr;  // scalar or n entries
  double* ATOL = nullptr;
  bool tolIsVector = false;
  JacobianFunction JAC = nullptr;
  bool jacIsAnalytic = false;
  int jacLowerBandwidth = 0;  // reducedSize when the Jacobian is full
  int jacUpperBandwidth = 0;
  MassFunction MAS = nullptr;
  bool hasMassMatrix = false;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  SolutionObserver observer = nullptr;
  bool callObserver = false;
  double* realParams = nullptr;
  int* intParams = nullptr;
};

// Options decoded from IWORK(1..13) and WORK(1..13), defaults applied.
struct RadauOptions {
  int NMAX = 100000;
  int maxNewtonIterations = 7;
  bool zeroStartValues = false;
  int index1Count = 0;  // n by default
  int index2Count = 0;
  int index3Count = 0;
  bool predictiveController = true;  // IWORK(8) <= 1
  int secondOrderCount = 0;
  int secondOrderStride = 0;  // n when secondOrderCount = 0
  int reducedSize = 0;        // n - secondOrderCount
  int minStages = 3;
  int maxStages = 7;
  int initialStages = 3;
  double UROUND = 1e-16;
  double safetyFactor = 0.9;
  double jacobianRecomputeThreshold = 0.001;
  double keepStepLow = 1.0;
  double keepStepHigh = 1.2;
  double maxStepSize = 0.0;            // WORK(7), default xEnd - X
  double minStepRatioInverse = 5.0;    // 1/WORK(8): bound of old step / new step from above
  double maxStepRatioInverse = 0.125;  // 1/WORK(9): bound of old step / new step from below
  double raiseStagesThreshold = 0.002;
  double lowerStagesThreshold = 0.8;
  double raiseStagesMaxRatio = 1.2;
  double raiseStagesMinRatio = 0.8;
  // WORK(4): 0 keeps the classical Newton stopping test for systems with index-2/3 components; a
  // value in (0, 1) asks for the robust rule with this floor on the first rate estimate (newton.cpp).
  double robustDaeRateFloor = 0.0;
};

// The robust rule applies to systems with index-2 or index-3 components when WORK(4) asks for it;
// ordinary differential equations and index-1 systems run the classical rule whatever WORK(4) holds.
inline bool usesRobustDaeRule(const RadauOptions& options) {
  return options.robustDaeRateFloor > 0.0 && options.index2Count + options.index3Count > 0;
}

// Structure of the stage systems, derived by the entry.
struct RadauLayout {
  taviro::stage::StageSystemKind stageKind =
      taviro::stage::StageSystemKind::fullJacobian;  // base kind; the core adds 10 itself
  bool isBanded = false;
  bool hasMass = false;
  int ldJac = 0;
  int ldE = 0;
  int ldMas = 1;  // max(1, ldMas)
};

// One complex stage matrix (shiftRe + i shiftIm)*M - J of the set: real and imaginary part, each
// ldE*r, and its r pivots.
struct ComplexStagePieces {
  double* E2R = nullptr;
  double* E2I = nullptr;
  int* pivots = nullptr;
};
inline constexpr int kMostComplexPairs = 3;  // the seven-stage method

// The pieces of WORK (from WORK(21)) and IWORK (from IWORK(21)), cut once by the entry.
// s = maxStages, n = problem size, r = reducedSize.
struct RadauWorkspace {
  double* ZZ = nullptr;    // s*n: stage increments, block k = stage k
  double* Y0 = nullptr;    // n: f(X, Y) at the start of the step
  double* SCAL = nullptr;  // n: error weights
  double* FF = nullptr;  // max(s, 2)*n: transformed stage variables; blocks 1-2 scratch of the error estimate
  double* CONT = nullptr;     // (s + 1)*n: dense-output coefficients; block 0 also scratch
  double* FJAC = nullptr;     // ldJac*n: Jacobian
  double* FMAS = nullptr;     // ldMas*r: mass matrix
  double* E1 = nullptr;       // ldE*r: real stage matrix
  int* realPivots = nullptr;  // r
  int* IPHES = nullptr;       // r
  // Complex matrix k = 1 .. (s - 1)/2 at complexStage[k - 1]: its two parts one after the other in
  // the EE2 piece of WORK, its pivots in the IP2 piece of IWORK.
  ComplexStagePieces complexStage[kMostComplexPairs];
};

struct RadauStatistics {
  int rhsCount = 0;
  int jacobianCount = 0;
  int stepCount = 0;
  int acceptedCount = 0;
  int rejectedCount = 0;
  int decompositionCount = 0;
  int solveCount = 0;
};

namespace radau_core {
struct StepTracer;  // internal/step_loop.h
}

// The step loop: integrates from X to problem.xEnd. On return X, Y, H hold the point reached, the
// solution there and a step proposal; stageCount the stage count in use; returnCode the outcome.
// Everything the loop changes lives in the arguments and in records of this call, so calls may run
// on several threads at once and one may run inside another's observer. tracer (null for none) sees
// every transition of this call's loop.
void radauCore(const RadauProblem& problem, const RadauOptions& options, const RadauLayout& layout,
               const RadauWorkspace& work, double& X, double* Y, double& H, int& stageCount,
               RadauStatistics& statistics, int& returnCode, const radau_core::StepTracer* tracer = nullptr);
