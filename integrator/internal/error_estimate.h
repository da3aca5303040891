// Local error estimate of a converged Radau IIA step: the scaled RMS norm of
//   e = E1^-1 (f(X, Y) + M * (sum_k DD(k) Z_k)/H),
// refined once by a second application with f(X, Y + e) on the first step and after a rejection when
// the first estimate would reject the step. The structural arguments (sizes, bandwidths, FJAC, FMAS,
// kind, IPHES) come in the StageStructure record of the stage routines.
#pragma once

#include <integrator/radau.h>
#include <stage/stage.h>

namespace taviro::radau::internal {

// Smallest errorNorm returned: keeps the step-size formula away from a zero error.
inline constexpr double kErrorNormFloor = 1.0e-10;

// What both estimates read besides the stage increments and their weights: the structure of the stage
// systems (sizes, bandwidths, FJAC, FMAS, kind, IPHES), the step, the decomposed E1 and the right-hand
// side for the refinement. rhsCount counts the refinement's call.
struct ErrorEstimateInput {
  const stage::StageStructure* structure = nullptr;
  double X = 0.0;              // start of the step
  double H = 0.0;              // its size
  const double* Y = nullptr;   // the solution at X (n)
  const double* Y0 = nullptr;  // f(X, Y) (n)
  const double* E1 = nullptr;  // the decomposed real stage matrix, realShift*M - J
  int ldE = 0;
  const int* realPivots = nullptr;
  double realShift = 0.0;        // realEigenvalue/H of the decomposition
  const double* SCAL = nullptr;  // error weights (n)
  double* CONT = nullptr;        // n values of scratch; holds the error vector on return
  bool firstStep = false;        // refine a rejecting estimate on the first step
  bool lastRejected = false;     // ... and after a rejection
  RhsFunction rhs = nullptr;
  int* rhsCount = nullptr;
  double* realParams = nullptr;
  int* intParams = nullptr;
};

// errorNorm is +infinity when the error vector is not finite (NaN or overflow), at least
// kErrorNormFloor otherwise; left as it was for a kind the stage routines do not support.

// One, five or seven stages: weights DD(1..stageCount) (DD(k) at DD[k - 1]), ZZ with stageCount
// blocks; FF provides two blocks of scratch.
void estimateErrorMultiStage(const ErrorEstimateInput& input, const double* DD, int stageCount,
                             const double* ZZ, double* FF, double& errorNorm);

// Three stages, with the weights of ThreeStage; F1, F2 are the two scratch vectors.
void estimateErrorThreeStage(const ErrorEstimateInput& input, const double* Z1, const double* Z2,
                             const double* Z3, double* F1, double* F2, double& errorNorm);

}  // namespace taviro::radau::internal
