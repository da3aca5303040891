// Local error estimate of a converged step (see error_estimate.h for the formula).
//
// The estimate of the collocation error, sum_k DD(k) Z_k / H, is not small for stiff components; the
// application of E1^-1 = (realShift*M - J)^-1 damps it there (it behaves like (H*J)^-1 for large
// H*J) and leaves it nearly unchanged for non-stiff components. On the first step and after a
// rejection the first estimate can be far too pessimistic for very stiff problems; one more
// application with a fresh f(X, Y + e) in place of f(X, Y) corrects that.
#include <integrator/internal/coefficients.h>
#include <integrator/internal/error_estimate.h>

#include <cmath>
#include <limits>

namespace taviro::radau::internal {
using taviro::stage::applyRealStageInverse;
using taviro::stage::massTimesVector;
using taviro::stage::StageStructure;
using taviro::stage::StageSystemKind;

namespace {

// Kinds for which the stage routines do nothing: the estimate returns at once as well.
bool isUnsupportedKind(int kind) {
  return kind == 6 || kind == 8 || kind == 9 || kind == 10;
}

int effectiveKind(StageSystemKind stageKind) {
  const int kind = static_cast<int>(stageKind);
  return (kind < 1 || kind > 15) ? 1 : kind;
}

// g = M*c by kind (u = c where a product is formed); c, g, u have n entries.
void massTimesCombination(const StageStructure& structure, const double* c, double* g, double* u) {
  const int n = structure.n;
  const int kind = effectiveKind(structure.stageKind);
  if (kind == 3 || kind == 4 || kind == 5) {
    for (int offset = 0; offset < n; ++offset)
      u[offset] = c[offset];
    massTimesVector(structure, n, u, g);
  } else if (kind == 13 || kind == 14 || kind == 15) {
    // The second-order rows carry the identity; only the reduced rows see the mass matrix.
    const int m1 = structure.secondOrderCount;
    for (int offset = 0; offset < m1; ++offset)
      g[offset] = c[offset];
    for (int offset = m1; offset < n; ++offset)
      u[offset] = c[offset];
    massTimesVector(structure, structure.reducedSize, u + m1, g + m1);
  } else {
    for (int offset = 0; offset < n; ++offset)
      g[offset] = c[offset];
  }
}

// sqrt(sum (e(i)/SCAL(i))^2 / n) with the floor for small finite values. A root that is not finite
// counts as an infinite error: the step is rejected and shrinks by the largest allowed factor. (A
// NaN taking the floor instead would accept a step whose error vector is NaN.)
double scaledNorm(int n, const double* e, const double* SCAL) {
  double sum = 0.0;
  for (int offset = 0; offset < n; ++offset) {
    const double scaled = e[offset] / SCAL[offset];
    sum += scaled * scaled;
  }
  const double root = std::sqrt(sum / n);
  if (!std::isfinite(root))
    return std::numeric_limits<double>::infinity();
  return root > kErrorNormFloor ? root : kErrorNormFloor;
}

// The common part of both estimates, once the weighted combination c is in g: the mass product, the
// first application of E1^-1, and the refinement with a fresh f when the flags ask for it. u is scratch.
void finishEstimate(const ErrorEstimateInput& input, double* u, double* g, double& errorNorm) {
  const StageStructure& structure = *input.structure;
  const int n = structure.n;
  double* CONT = input.CONT;
  // With a mass matrix, c is parked in CONT (scratch until the first application), copied to u and
  // multiplied into g.
  const int kind = effectiveKind(structure.stageKind);
  if (kind % 10 == 3 || kind % 10 == 4 || kind % 10 == 5) {
    for (int offset = 0; offset < n; ++offset)
      CONT[offset] = g[offset];
    massTimesCombination(structure, CONT, g, u);
  }
  // e = E1^-1 (f(X, Y) + M c)
  for (int offset = 0; offset < n; ++offset)
    CONT[offset] = input.Y0[offset] + g[offset];
  applyRealStageInverse(structure, input.realShift, input.E1, input.ldE, CONT, input.realPivots);
  errorNorm = scaledNorm(n, CONT, input.SCAL);
  if (errorNorm < 1.0)
    return;
  if (!input.firstStep && !input.lastRejected)
    return;

  // Refinement: f at Y + e in place of f(X, Y); M c is reused unchanged.
  for (int offset = 0; offset < n; ++offset)
    CONT[offset] = input.Y[offset] + CONT[offset];
  int nArg = n;
  double xArg = input.X;
  input.rhs(&nArg, &xArg, CONT, u, input.realParams, input.intParams);
  ++*input.rhsCount;
  for (int offset = 0; offset < n; ++offset)
    CONT[offset] = u[offset] + g[offset];
  applyRealStageInverse(structure, input.realShift, input.E1, input.ldE, CONT, input.realPivots);
  errorNorm = scaledNorm(n, CONT, input.SCAL);
}

}  // namespace

void estimateErrorMultiStage(const ErrorEstimateInput& input, const double* DD, int stageCount,
                             const double* ZZ, double* FF, double& errorNorm) {
  if (isUnsupportedKind(static_cast<int>(input.structure->stageKind)))
    return;
  const int n = input.structure->n;
  double* u = FF;      // FF(1..n)
  double* g = FF + n;  // FF(n+1..2n)
  // c(i) = (sum_k DD(k) * Z_k(i)) / H, summed in increasing k
  for (int offset = 0; offset < n; ++offset) {
    double sum = 0.0;
    for (int stage = 1; stage <= stageCount; ++stage) {
      sum += DD[stage - 1] * ZZ[offset + static_cast<long>(stage - 1) * n];
    }
    g[offset] = sum / input.H;
  }
  finishEstimate(input, u, g, errorNorm);
}

void estimateErrorThreeStage(const ErrorEstimateInput& input, const double* Z1, const double* Z2,
                             const double* Z3, double* F1, double* F2, double& errorNorm) {
  if (isUnsupportedKind(static_cast<int>(input.structure->stageKind)))
    return;
  const int n = input.structure->n;
  // Each weight divided by H once.
  const double w1 = ThreeStage::errCoeff1 / input.H;
  const double w2 = ThreeStage::errCoeff2 / input.H;
  const double w3 = ThreeStage::errCoeff3 / input.H;
  for (int offset = 0; offset < n; ++offset) {
    F2[offset] = w1 * Z1[offset] + w2 * Z2[offset] + w3 * Z3[offset];
  }
  finishEstimate(input, F1, F2, errorNorm);
}

}  // namespace taviro::radau::internal
