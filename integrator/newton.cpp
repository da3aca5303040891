// The simplified Newton iteration on the collocation equations of one step,
//   Z_k = H * sum_j a_kj f(X + C(j) H, Y + Z_j),   k = 1 .. s,
// with the Jacobian and the stage-matrix factors of the last decomposition. In eigen-coordinates
// W = T^-1 Z the iteration matrix is block diagonal: one real block realShift*M - J and one complex
// block (ALPHN + i BETAN)*M - J per conjugate pair, so one iteration costs s evaluations of f, one real
// and (s - 1)/2 complex solves.
//
// The iteration stops when the next increment, estimated from the contraction rate, is below
// newtonTolerance; it gives up early when the rate predicts that the limit would be missed (the step
// is reduced and retried) and when the rate reaches 0.99 (divergence: the step is halved). An
// increment norm or a rate that is not finite also counts as divergence: without that test a NaN
// increment would pass the stopping test (every comparison with NaN is false) and the step would
// be accepted with NaN stage values.
//
// The seven-stage method without a mass matrix iterates in residual form instead (see
// residualToEigen7 below): the transformation to eigen-coordinates is badly conditioned there, and
// the classical form leaves a round-off in the stage values that breaks linear invariants of f.
#include <algorithm>
#include <cmath>
#include <limits>

#include <integrator/internal/coefficients.h>
#include <integrator/internal/shared_state.h>
#include <integrator/internal/step_machine.h>

namespace taviro::radau::internal {
using taviro::linalg::VectorView;
using taviro::stage::completeThreeStageSolve;
using taviro::stage::ComplexStageSolve;
using taviro::stage::solveRealStage;
using taviro::stage::solveStageSet;
using taviro::stage::solveThreeStage;

namespace {

// base^exponent by repeated multiplication, exponent >= 0.
double integerPower(double base, int exponent) {
  double result = 1.0;
  for (int k = 0; k < exponent; ++k)
    result *= base;
  return result;
}

// The three-stage starting values of setStartingValues from the coefficients c1, c2, c3 into z1, z2, z3
// and their transformation T^-1 Z into f1, f2, f3, entry by entry. The nine blocks of the workspace
// do not overlap, as __restrict says, so that the loop is vectorised.
void threeStageStartingValues(int n, double r1, double r2, double r3, const double (&ti)[3][3],
                              const double* __restrict c1, const double* __restrict c2,
                              const double* __restrict c3, double* __restrict z1, double* __restrict z2,
                              double* __restrict z3, double* __restrict f1, double* __restrict f2,
                              double* __restrict f3) {
  for (int i = 0; i < n; ++i) {
    const double ak1 = c1[i];
    const double ak2 = c2[i];
    const double ak3 = c3[i];
    const double v1 = r1 * (ak1 + (r1 - ThreeStage::C2minus1) * (ak2 + (r1 - ThreeStage::C1minus1) * ak3));
    const double v2 = r2 * (ak1 + (r2 - ThreeStage::C2minus1) * (ak2 + (r2 - ThreeStage::C1minus1) * ak3));
    const double v3 = r3 * (ak1 + (r3 - ThreeStage::C2minus1) * (ak2 + (r3 - ThreeStage::C1minus1) * ak3));
    z1[i] = v1;
    z2[i] = v2;
    z3[i] = v3;
    f1[i] = ti[0][0] * v1 + ti[0][1] * v2 + ti[0][2] * v3;
    f2[i] = ti[1][0] * v1 + ti[1][1] * v2 + ti[1][2] * v3;
    f3[i] = ti[2][0] * v1 + ti[2][1] * v2 + ti[2][2] * v3;
  }
}

}  // namespace

// Starting values: the collocation polynomial of the last accepted step, extrapolated to the new
// stage points X + C(k) H, minus its value at X. Zero on the first step, on request, and right after
// a change of the stage count (the coefficients in CONT belong to another method then).
void StepMachine::setStartingValues() {
  const int s = stageCount;
  if (s_.firstStep || options_.zeroStartValues || s_.stageCountChanged) {
    const long count = static_cast<long>(s) * n_;
    for (long offset = 0; offset < count; ++offset) {
      work_.ZZ[offset] = 0.0;
      work_.FF[offset] = 0.0;
    }
    return;
  }
  const double q = H / s_.previousStep;
  if (s == 3) {
    const double r1 = ThreeStage::C1 * q;
    const double r2 = ThreeStage::C2 * q;
    const double r3 = q;
    // FF = T^-1 ZZ in the same pass, each sum formed as transformToEigen forms it.
    const TransformPair& T = transformMatrices.forStages(3);
    double ti[3][3];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k)
        ti[j][k] = T.ti(j + 1, k + 1);
    }
    threeStageStartingValues(n_, r1, r2, r3, ti, CONT_.block(1), CONT_.block(2), CONT_.block(3), ZZ_.block(1),
                             ZZ_.block(2), ZZ_.block(3), FF_.block(1), FF_.block(2), FF_.block(3));
    return;
  }
  const double* C = dense_.C;  // C(k) at C[k]
  for (int k = 1; k <= s; ++k) {
    const double r = C[k] * q;
    for (int i = 1; i <= n_; ++i) {
      // r*[CONT1 + (r - C(s-1) + 1)*[CONT2 + ... + (r - C(1) + 1)*CONT_s]], innermost first
      double inner = CONT_(s, i);
      for (int j = s - 1; j >= 1; --j)
        inner = CONT_(j, i) + (r - C[s - j] + 1.0) * inner;
      ZZ_(k, i) = r * inner;
    }
  }
  if (s == 1) {
    for (int i = 1; i <= n_; ++i)
      FF_(1, i) = ZZ_(1, i);
  } else if (!usesResidualForm()) {
    for (int i = 1; i <= n_; ++i) {
      for (int k = 1; k <= s; ++k)
        FF_(k, i) = ZZ_(k, i);
    }
    transformToEigen(work_.FF);
  }
}

namespace {

// blocks = T^-1 * blocks: block j of the result = sum_k T^-1(j, k) * block k. With the stage count
// fixed at compile time the sums are written out and the entries of T^-1 stay in registers.
template <int S>
void transformToEigenFor(const TransformPair& T, double* blocks, int n) {
  double* block[S];
  for (int k = 0; k < S; ++k)
    block[k] = blocks + static_cast<long>(k) * n;
  double ti[S][S];
  for (int j = 0; j < S; ++j) {
    for (int k = 0; k < S; ++k)
      ti[j][k] = T.ti(j + 1, k + 1);
  }
  for (int offset = 0; offset < n; ++offset) {
    double z[S];
    for (int k = 0; k < S; ++k)
      z[k] = block[k][offset];
    for (int j = 0; j < S; ++j) {
      double sum = ti[j][0] * z[0];
      for (int k = 1; k < S; ++k)
        sum += ti[j][k] * z[k];
      block[j][offset] = sum;
    }
  }
}

// FF += ZZ, then ZZ = T * FF, entry by entry in one pass. The last row of T is
// (T(s,1), 1, 0, 1, 0, ..., 1, 0): block s is T(s,1)*W_1 + W_2 + W_4 + ... + W_(s-1).
template <int S>
void updateAndTransformFromEigenFor(const TransformPair& T, double* FF, double* ZZ, int n) {
  double* w[S];
  double* z[S];
  for (int k = 0; k < S; ++k) {
    w[k] = FF + static_cast<long>(k) * n;
    z[k] = ZZ + static_cast<long>(k) * n;
  }
  double t[S][S];
  for (int j = 0; j < S; ++j) {
    for (int k = 0; k < S; ++k)
      t[j][k] = T.t(j + 1, k + 1);
  }
  for (int offset = 0; offset < n; ++offset) {
    double v[S];
    for (int k = 0; k < S; ++k) {
      v[k] = w[k][offset] + z[k][offset];
      w[k][offset] = v[k];
    }
    for (int j = 0; j < S - 1; ++j) {
      double sum = t[j][0] * v[0];
      for (int k = 1; k < S; ++k)
        sum += t[j][k] * v[k];
      z[j][offset] = sum;
    }
    double last = t[S - 1][0] * v[0];
    for (int k = 1; k < S - 1; k += 2)
      last += v[k];
    z[S - 1][offset] = last;
  }
}

// The three-stage forms of the two above with each block's pointer declared not to overlap the others
// (__restrict), so that the loops are vectorised: the same sums in the same order.
void transformToEigen3(const double (&ti)[3][3], double* __restrict b1, double* __restrict b2,
                       double* __restrict b3, int n) {
  for (int offset = 0; offset < n; ++offset) {
    const double z1 = b1[offset];
    const double z2 = b2[offset];
    const double z3 = b3[offset];
    b1[offset] = ti[0][0] * z1 + ti[0][1] * z2 + ti[0][2] * z3;
    b2[offset] = ti[1][0] * z1 + ti[1][1] * z2 + ti[1][2] * z3;
    b3[offset] = ti[2][0] * z1 + ti[2][1] * z2 + ti[2][2] * z3;
  }
}

template <>
void transformToEigenFor<3>(const TransformPair& T, double* blocks, int n) {
  double ti[3][3];
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k)
      ti[j][k] = T.ti(j + 1, k + 1);
  }
  transformToEigen3(ti, blocks, blocks + n, blocks + 2 * static_cast<long>(n), n);
}

void updateAndTransformFromEigen3(const double (&t)[3][3], double* __restrict w1, double* __restrict w2,
                                  double* __restrict w3, double* __restrict z1, double* __restrict z2,
                                  double* __restrict z3, int n) {
  for (int offset = 0; offset < n; ++offset) {
    const double v1 = w1[offset] + z1[offset];
    const double v2 = w2[offset] + z2[offset];
    const double v3 = w3[offset] + z3[offset];
    w1[offset] = v1;
    w2[offset] = v2;
    w3[offset] = v3;
    z1[offset] = t[0][0] * v1 + t[0][1] * v2 + t[0][2] * v3;
    z2[offset] = t[1][0] * v1 + t[1][1] * v2 + t[1][2] * v3;
    z3[offset] = t[2][0] * v1 + v2;
  }
}

template <>
void updateAndTransformFromEigenFor<3>(const TransformPair& T, double* FF, double* ZZ, int n) {
  double t[3][3];
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k)
      t[j][k] = T.t(j + 1, k + 1);
  }
  const long block = n;
  updateAndTransformFromEigen3(t, FF, FF + block, FF + 2 * block, ZZ, ZZ + block, ZZ + 2 * block, n);
}

// The seven-stage method in residual form. T7^-1 has entries up to 300 while T7's are below 1, so
// W = T^-1 Z is some 500 times larger than Z, and every quantity formed in eigen-coordinates from
// the full stage values (T^-1 F, the solves' update T^-1 F - (gamma/H) W, Z = T W) carries a
// round-off of eps * 500 |Z| into the stage values. Component by component that round-off is
// independent, so it breaks the linear invariants of f (a conserved sum of concentrations) by that
// much at every step, and the break is never damped. In residual form the cancellation happens in
// stage coordinates, where the iteration is well conditioned:
//   rho = F - (1/H) A^-1 Z,    dW = (Lambda/H - J)^-1 T^-1 rho,    Z += T dW,
// with T^-1 rho = T^-1 F - (Lambda/H) T^-1 Z the classical right-hand side in exact arithmetic, so
// the iterates are the same; only the round-off differs. The rounding of rho is eps |A| |A^-1| |Z|
// (|A| |A^-1| <= 7.5 for seven stages), the transformations act on small residuals and increments.

// A^-1 / H for residualToEigen7, formed once per step attempt.
struct ScaledInverse7 {
  double entry[7][7];
  void set(double inverseStep) {
    for (int j = 0; j < 7; ++j) {
      for (int k = 0; k < 7; ++k)
        entry[j][k] = sevenStageInverse[j][k] * inverseStep;
    }
  }
};

// FF holds F_k = f(X + C(k) H, Y + Z_k); FF becomes T^-1 rho, rho_k = F_k - (1/H) sum_j A^-1(k, j) Z_j,
// entry by entry in one pass.
void residualToEigen7(const TransformPair& T, const ScaledInverse7& scaledInverse, const double* ZZ,
                      double* FF, int n) {
  constexpr int S = 7;
  const double* z[S];
  double* w[S];
  for (int k = 0; k < S; ++k) {
    z[k] = ZZ + static_cast<long>(k) * n;
    w[k] = FF + static_cast<long>(k) * n;
  }
  double ti[S][S];
  for (int j = 0; j < S; ++j) {
    for (int k = 0; k < S; ++k)
      ti[j][k] = T.ti(j + 1, k + 1);
  }
  const double(&aInverse)[S][S] = scaledInverse.entry;
  for (int offset = 0; offset < n; ++offset) {
    double zk[S];
    for (int k = 0; k < S; ++k)
      zk[k] = z[k][offset];
    double rho[S];
    for (int k = 0; k < S; ++k) {
      double sum = aInverse[k][0] * zk[0];
      for (int j = 1; j < S; ++j)
        sum += aInverse[k][j] * zk[j];
      rho[k] = w[k][offset] - sum;
    }
    for (int j = 0; j < S; ++j) {
      double sum = ti[j][0] * rho[0];
      for (int k = 1; k < S; ++k)
        sum += ti[j][k] * rho[k];
      w[j][offset] = sum;
    }
  }
}

// ZZ += T * FF (FF: the increments dW), entry by entry in one pass; the last row of T is
// (T(7,1), 1, 0, 1, 0, 1, 0).
void updateFromIncrement7(const TransformPair& T, const double* FF, double* ZZ, int n) {
  constexpr int S = 7;
  const double* dw[S];
  double* z[S];
  for (int k = 0; k < S; ++k) {
    dw[k] = FF + static_cast<long>(k) * n;
    z[k] = ZZ + static_cast<long>(k) * n;
  }
  double t[S][S];
  for (int j = 0; j < S; ++j) {
    for (int k = 0; k < S; ++k)
      t[j][k] = T.t(j + 1, k + 1);
  }
  for (int offset = 0; offset < n; ++offset) {
    double v[S];
    for (int k = 0; k < S; ++k)
      v[k] = dw[k][offset];
    for (int j = 0; j < S - 1; ++j) {
      double sum = t[j][0] * v[0];
      for (int k = 1; k < S; ++k)
        sum += t[j][k] * v[k];
      z[j][offset] += sum;
    }
    double last = t[S - 1][0] * v[0];
    for (int k = 1; k < S - 1; k += 2)
      last += v[k];
    z[S - 1][offset] += last;
  }
}

}  // namespace

// The residual form needs the identity as mass matrix and every component in the stage systems.
bool StepMachine::usesResidualForm() const {
  return stageCount == 7 && !problem_.hasMassMatrix && options_.secondOrderCount == 0;
}

void StepMachine::transformToEigen(double* blocks) const {
  const TransformPair& T = transformMatrices.forStages(stageCount);
  switch (stageCount) {
    case 3:
      transformToEigenFor<3>(T, blocks, n_);
      return;
    case 5:
      transformToEigenFor<5>(T, blocks, n_);
      return;
    case 7:
      transformToEigenFor<7>(T, blocks, n_);
      return;
    default:
      return;
  }
}

// W += dW, Z = T W: FF += ZZ and ZZ = T * FF.
void StepMachine::updateAndTransformFromEigen() {
  const int s = stageCount;
  if (s == 1) {
    for (int i = 1; i <= n_; ++i) {
      FF_(1, i) += ZZ_(1, i);
      ZZ_(1, i) = FF_(1, i);
    }
    return;
  }
  const TransformPair& T = transformMatrices.forStages(s);
  switch (s) {
    case 3:
      updateAndTransformFromEigenFor<3>(T, work_.FF, work_.ZZ, n_);
      return;
    case 5:
      updateAndTransformFromEigenFor<5>(T, work_.FF, work_.ZZ, n_);
      return;
    default:
      updateAndTransformFromEigenFor<7>(T, work_.FF, work_.ZZ, n_);
      return;
  }
}

// One set of stage solves: ZZ (transformed right-hand sides) becomes the increments of W.
void StepMachine::solveStages() {
  const int s = stageCount;
  const int ldE = layout_.ldE;
  if (s == 1) {
    solveRealStage(structure_, s_.realShift, work_.E1, ldE, ZZ_.block(1), FF_.block(1), work_.realPivots);
    return;
  }
  if (s == 3) {
    const ComplexStagePieces& pair = work_.complexStage[0];
    solveThreeStage(structure_, s_.realShift, s_.ALPHN[0], s_.BETAN[0], work_.E1, pair.E2R, pair.E2I, ldE,
                    ZZ_.block(1), ZZ_.block(2), ZZ_.block(3), FF_.block(1), FF_.block(2), FF_.block(3),
                    work_.realPivots, pair.pivots);
    return;
  }
  // The real block with every pair in one call (side by side where the kernels allow it, the same
  // results as one after the other).
  ComplexStageSolve pairs[kMostComplexPairs];
  for (int pair = 1; pair <= (s - 1) / 2; ++pair) {
    const ComplexStagePieces& pieces = work_.complexStage[pair - 1];
    pairs[pair - 1] = {s_.ALPHN[pair - 1],  s_.BETAN[pair - 1],      pieces.E2R,
                       pieces.E2I,          ZZ_.block(2 * pair),     ZZ_.block(2 * pair + 1),
                       FF_.block(2 * pair), FF_.block(2 * pair + 1), pieces.pivots};
  }
  solveStageSet(structure_, s_.realShift, work_.E1, ldE, ZZ_.block(1), FF_.block(1), work_.realPivots, pairs,
                (s - 1) / 2);
}

// The stage solves of the residual form: FF (T^-1 rho) becomes the increments dW. The solves subtract
// (shift) * W from their right-hand side; W is zero here, in block 0 of CONT (the scratch of the stage
// values, free once f has been evaluated).
void StepMachine::solveStagesFromResidual() {
  const int s = stageCount;
  const int ldE = layout_.ldE;
  double* zero = CONT_.block(0);
  for (int i = 1; i <= n_; ++i)
    CONT_(0, i) = 0.0;
  ComplexStageSolve pairs[kMostComplexPairs];
  for (int pair = 1; pair <= (s - 1) / 2; ++pair) {
    const ComplexStagePieces& pieces = work_.complexStage[pair - 1];
    pairs[pair - 1] = {s_.ALPHN[pair - 1],  s_.BETAN[pair - 1],      pieces.E2R, pieces.E2I,
                       FF_.block(2 * pair), FF_.block(2 * pair + 1), zero,       zero,
                       pieces.pivots};
  }
  solveStageSet(structure_, s_.realShift, work_.E1, ldE, FF_.block(1), zero, work_.realPivots, pairs,
                (s - 1) / 2);
}

// The contraction factor the stopping test multiplies the last increment with. Classically the current
// estimate (carried over from the previous attempt until this one has two increments). Under the
// robust rule for index-2/3 systems the iteration never stops after one iteration, and its first
// judgment, made on the rate of the first two increments, floors that rate: with the algebraic
// components weighted by 1/H or 1/H^2 the first increment is dominated by the error of the
// extrapolated start of the multipliers, so the first ratio is far smaller than the true rate, and
// an iteration stopped on it leaves a constraint residual that every later error estimate amplifies
// by (gamma/H) and (gamma/H)^2 into an error floor no step size removes. The rate that drives the
// Jacobian reuse and the stage selection is left as estimated.
double StepMachine::stoppingContraction() const {
  if (!usesRobustDaeRule(options_))
    return s_.contraction;
  if (s_.newtonCount == 1)
    return std::numeric_limits<double>::infinity();
  if (s_.newtonCount == 2) {
    const double rate = std::max(s_.convergenceRate, options_.robustDaeRateFloor);
    return rate / (1.0 - rate);
  }
  return s_.contraction;
}

// f at the stage values Y + Z_k, into block k of `into`; the last stage point is stepEnd = X + H.
void StepMachine::evaluateStageFunctions(double stepEnd, const StageBlocks& into) {
  const int s = stageCount;
  const double* C = dense_.C;
  for (int k = 1; k <= s; ++k) {
    for (int i = 1; i <= n_; ++i)
      CONT_(0, i) = y_(i) + ZZ_(k, i);
    const double x = (k == s) ? stepEnd : X + C[k] * H;
    evaluateRhs(x, work_.CONT, into.block(k));
  }
}

// The first iteration of the three- and five-stage methods (the seven-stage one iterates on residuals)
// with the unsplit plain band kind can form its
// right-hand sides before the decompositions (they depend on the step size, not on the factors), so
// that decompose() eliminates them forward inside the decompositions. Not when attempt() would stop
// before its f evaluations (they would be made in vain), and no longer once a decomposition that
// started so was singular: its f evaluations were made in vain, uncounted (the statistics are those
// of evaluating after the decompositions), and f is called s times more than counted only there.
bool StepMachine::eliminatesFirstSolve() const {
  return !singularAfterStart_ && (stageCount == 3 || stageCount == 5) && !usesResidualForm() &&
         stage::eliminatesInsideDecomposition(structure_, layout_.ldE) &&
         statistics_.stepCount + 1 <= options_.NMAX && !isStepTooSmall(H, X, options_.UROUND) &&
         newtonLimitFor(stageCount, options_.maxNewtonIterations) >= 1;
}

// The starting values, f at the stages (counted where the iteration counts them, so that a singular
// decomposition counts none), T^-1 F and the right-hand sides T^-1 F - (shift) W of the first solve, as
// newton() and its first iteration form them.
void StepMachine::startFirstSolve() {
  setStartingValues();
  evaluateStageFunctions(X + H, ZZ_);
  transformToEigen(work_.ZZ);
  if (stageCount == 3) {
    stage::updateThreeStageRightHandSides(structure_, s_.realShift, s_.ALPHN[0], s_.BETAN[0], ZZ_.block(1),
                                          ZZ_.block(2), ZZ_.block(3), FF_.block(1), FF_.block(2),
                                          FF_.block(3));
    return;
  }
  stage::updateRealRightHandSide(structure_, s_.realShift, ZZ_.block(1), FF_.block(1));
  for (int pair = 1; pair <= (stageCount - 1) / 2; ++pair) {
    stage::updateComplexRightHandSide(structure_, s_.ALPHN[pair - 1], s_.BETAN[pair - 1], ZZ_.block(2 * pair),
                                      ZZ_.block(2 * pair + 1), FF_.block(2 * pair), FF_.block(2 * pair + 1));
  }
}

// The rest of the first solve: the back substitutions, as solveStages ends them.
void StepMachine::completeFirstSolve() {
  const int ldE = layout_.ldE;
  if (stageCount == 3) {
    completeThreeStageSolve(structure_, work_.E1, work_.complexStage[0].E2R, work_.complexStage[0].E2I, ldE,
                            ZZ_.block(1), ZZ_.block(2), ZZ_.block(3));
    return;
  }
  stage::completeRealStageSolve(structure_, work_.E1, ldE, ZZ_.block(1));
  for (int pair = 1; pair <= (stageCount - 1) / 2; ++pair) {
    const ComplexStagePieces& pieces = work_.complexStage[pair - 1];
    stage::completeComplexStageSolve(structure_, pieces.E2R, pieces.E2I, ldE, ZZ_.block(2 * pair),
                                     ZZ_.block(2 * pair + 1));
  }
}

NewtonResult StepMachine::newton() {
  if (!firstSolveStarted_)
    setStartingValues();
  s_.newtonTolerance = newtonToleranceFor(stageCount, options_.UROUND, s_.workRelTol, s_.tolExponent);
  s_.newtonLimit = newtonLimitFor(stageCount, options_.maxNewtonIterations);
  s_.contraction = startingContraction(s_.contraction, options_.UROUND);
  s_.convergenceRate = std::fabs(options_.jacobianRecomputeThreshold);
  s_.newtonCount = 0;
  const NewtonResult result = usesResidualForm() ? iterate<true>() : iterate<false>();
  firstSolveStarted_ = false;
  return result;
}

// The iterations, in residual form or in the classical one (a template, so that the classical
// iteration's loop carries no test of the form).
template <bool residualForm>
NewtonResult StepMachine::iterate() {
  const int s = stageCount;
  const double stageCountTimesN = static_cast<double>(s) * n_;
  // Where the solves leave the increments of W: ZZ in the classical form, FF in residual form.
  const StageBlocks& increments = residualForm ? FF_ : ZZ_;
  ScaledInverse7 scaledInverse;
  if constexpr (residualForm)
    scaledInverse.set(1.0 / H);
  for (;;) {
    if (s_.newtonCount >= s_.newtonLimit)
      return NewtonResult::diverged;
    // f at the stage values Y + Z_k, into block k of ZZ (of FF in residual form, which keeps Z); for
    // the first iteration after decompose() started it, f, the right-hand sides and the forward half
    // of the solve are made already.
    const bool started = firstSolveStarted_;
    firstSolveStarted_ = false;
    if (!started)
      evaluateStageFunctions(s_.stepEnd, increments);
    statistics_.rhsCount += s;
    if constexpr (residualForm) {
      residualToEigen7(transformMatrices.forStages(7), scaledInverse, work_.ZZ, work_.FF, n_);
      solveStagesFromResidual();
    } else if (started) {
      completeFirstSolve();
    } else {
      transformToEigen(work_.ZZ);
      solveStages();
    }
    statistics_.solveCount += 1;
    s_.newtonCount += 1;

    // RMS norm of the increments of W, weighted by SCAL.
    const VectorView<const double> weights(work_.SCAL, n_);
    double sum = 0.0;
    for (int i = 1; i <= n_; ++i) {
      const double scale = weights(i);
      for (int k = 1; k <= s; ++k) {
        const double scaled = increments(k, i) / scale;
        sum += scaled * scaled;
      }
    }
    const double incrementNorm = std::sqrt(sum / stageCountTimesN);
    // An increment that is not a finite number (f returned NaN or overflowed at a stage value) can
    // never converge: treat it as divergence, so the step is halved instead of accepted.
    if (!std::isfinite(incrementNorm))
      return NewtonResult::diverged;

    if (s_.newtonCount >= 2 && s_.newtonCount < s_.newtonLimit) {
      const double rateRatio = incrementNorm / s_.previousIncrementNorm;
      s_.convergenceRate = (s_.newtonCount == 2) ? rateRatio : std::sqrt(rateRatio * s_.previousRateRatio);
      s_.previousRateRatio = rateRatio;
      if (isDivergentRate(s_.convergenceRate))
        return NewtonResult::diverged;
      s_.contraction = s_.convergenceRate / (1.0 - s_.convergenceRate);
      // Predicted size of the increment at the limit, relative to the tolerance.
      const double predicted = s_.contraction * incrementNorm *
                               integerPower(s_.convergenceRate, s_.newtonLimit - 1 - s_.newtonCount) /
                               s_.newtonTolerance;
      if (predicted >= 1.0) {
        const SlowNewtonStep slow = slowNewtonStep(predicted, s_.newtonLimit, s_.newtonCount);
        s_.stepFactor = slow.stepFactor;
        H = s_.stepFactor * H;
        if (slow.slowConvergence)
          s_.slowConvergence = true;
        s_.lastRejected = true;
        s_.lastStep = false;
        return NewtonResult::tooSlow;
      }
    }
    s_.previousIncrementNorm = std::max(incrementNorm, options_.UROUND);

    if constexpr (residualForm)
      updateFromIncrement7(transformMatrices.forStages(7), work_.FF, work_.ZZ, n_);
    else
      updateAndTransformFromEigen();
    if (!(stoppingContraction() * incrementNorm > s_.newtonTolerance))
      return NewtonResult::converged;
  }
}

}  // namespace taviro::radau::internal
