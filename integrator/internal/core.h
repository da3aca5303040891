// The records that the integrator's entry hands to the step loop: the caller's problem, the decoded
// options, the derived layout of the stage systems, the named pieces of the work arrays and the
// statistics counters.
#pragma once

#include <integrator/radau.h>
#include <integrator/radau_options.h>
#include <stage/stage.h>

namespace taviro::radau::internal {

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

// Options decoded from IWORK(1..13) and WORK(1..13), defaults applied: one field per row of the
// option table (<integrator/radau_options.h>), of its slot's type, then what the entry derives from them.
struct RadauOptions {
#define TAVIRO_RADAU_OPTION_FIELD(name, array, slot, value, ...) TAVIRO_RADAU_SLOT_TYPE(array) name = value;
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_OPTION_FIELD)
#undef TAVIRO_RADAU_OPTION_FIELD
  // (index1Count is n, secondOrderStride n without second-order structure, maxStepSize xEnd - X once
  // decoded.)
  bool predictiveController = true;  // stepControlMode <= 1
  int reducedSize = 0;               // n - secondOrderCount
  // The step ratio bounds as the step loop uses them: it bounds old step / new step by them.
  double minStepRatioInverse = 1.0 / defaults::minStepRatio;  // from above
  double maxStepRatioInverse = 1.0 / defaults::maxStepRatio;  // from below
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
  int ldMas = 1;        // max(1, ldMas)
  int borderCount = 0;  // leading components of a bordered band (<stage/stage.h>)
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
  double* FJAC = nullptr;     // ldJac*n: Jacobian (+ 2*borderCount*n: its border)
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

struct StepTracer;  // internal/step_loop.h

// The step loop: integrates from X to problem.xEnd. On return X, Y, H hold the point reached, the
// solution there and a step proposal; stageCount the stage count in use; returnCode the outcome.
// Everything the loop changes lives in the arguments and in records of this call, so calls may run
// on several threads at once and one may run inside another's observer. tracer (null for none) sees
// every transition of this call's loop.
void radauCore(const RadauProblem& problem, const RadauOptions& options, const RadauLayout& layout,
               const RadauWorkspace& work, double& X, double* Y, double& H, int& stageCount,
               RadauStatistics& statistics, int& returnCode, const StepTracer* tracer = nullptr);

}  // namespace taviro::radau::internal
