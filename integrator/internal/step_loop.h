// Inside of the step loop: the named states of the loop, its state record, the 1-based views on the
// pieces of WORK it works with, and the pure rules of step-size and stage-number control that the
// loop applies (kept free of the loop so that a table test can check each rule on its own).
//
// Conventions: positions (`i`, `k`, `row`, `col`, `stage`) count from 1 as in the formulas; a stage
// array of s blocks of n values has block k at entries (k - 1)*n + 1 .. k*n, CONT also has block 0.
// Nothing here allocates: every view points into WORK or IWORK.
#pragma once

#include <cassert>

#include <integrator/internal/core.h>
#include <linalg/matrix_view.h>

namespace taviro::radau::internal {

// ---------------------------------------------------------------------------------------------
// 1-based views: those of <linalg/matrix_view.h>, and the stage arrays seen through them

// A stage array of `blockCount` blocks of n values, numbered from `firstBlock` (0 for CONT, 1 else):
// the n x blockCount matrix whose columns are the blocks.
class StageBlocks {
 public:
  StageBlocks(double* data, int n, int firstBlock, int blockCount)
      : blocks_(data, n, n, blockCount), firstBlock_(firstBlock) {}
  // Start of block k.
  double* block(int k) const { return blocks_.column(k - firstBlock_ + 1); }
  // Entry i of block k.
  double& operator()(int k, int i) const { return blocks_(i, k - firstBlock_ + 1); }

 private:
  taviro::linalg::MatrixView<double> blocks_;
  int firstBlock_;
};

// ---------------------------------------------------------------------------------------------
// States of the loop and outcomes of its helpers

enum class StepState {
  start,       // start steps: mass matrix, coefficients, first step size, observer, f(X, Y)
  jacobian,    // evaluate FJAC
  selection,   // choose the stage count for the next decomposition
  decompose,   // factor E1 and the complex stage matrices
  attempt,     // one step attempt: Newton iteration on the collocation equations
  slow,        // Newton contracted too slowly: the step was reduced
  estimate,    // local error estimate and step-size proposal
  reject,      // error test failed
  accept,      // error test passed: new Y, dense output, observer, next step size
  keptCheck,   // step size and matrices kept: count towards the next stage selection
  unexpected,  // Newton diverged or a decomposition was singular: halve the step
  done,        // xEnd reached
};
const char* toString(StepState state);

enum class NewtonResult { converged, tooSlow, diverged };
const char* toString(NewtonResult result);

// ---------------------------------------------------------------------------------------------
// The loop state of one integration (names as in the description of the step loop)

struct LoopState {
  double direction = 1.0;     // +1 forwards, -1 backwards
  double maxStepAbs = 0.0;    // largest step magnitude
  double optimalStep = 0.0;   // step proposal held for the final return
  double previousStep = 0.0;  // size of the last accepted step (the first step size before one)
  double previousX = 0.0;     // start of the last accepted step
  double stepEnd = 0.0;       // X + H of the current attempt

  bool firstStep = true;          // no step accepted yet
  bool lastRejected = false;      // the previous attempt was rejected
  bool lastStep = false;          // the current attempt ends at xEnd
  bool jacobianFresh = false;     // FJAC was evaluated after the last accepted step
  bool hessReductionDue = false;  // FJAC not yet reduced to Hessenberg form (kind 7)
  bool stageCountChanged = false;
  bool unexpectedRejection = false;
  bool slowConvergence = false;
  bool keepMatrices = false;    // the next attempt reuses E1, EE2 and the pivots
  bool variableStages = false;  // minStages < maxStages

  int singularCount = 0;     // singular decompositions so far
  int stepsSinceChange = 0;  // selections and kept steps since the last change of the stage count
  int newtonCount = 0;       // iterations of the last Newton solve
  int newtonLimit = 0;       // iteration limit of the current stage count
  double newtonTolerance = 0.0;
  double convergenceRate = 0.0;  // last estimated contraction rate
  double smoothedRate = 0.0;
  double contraction = 1.0;
  double acceptedStepRef = 0.0;  // predictive controller: H and errorNorm of the last accepted step
  double acceptedErrRef = 0.0;
  double previousIncrementNorm = 0.0;
  double previousRateRatio = 0.0;
  double stepFactor = 0.0;  // next step size after an acceptance, reduction factor after a rejection

  double workRelTol = 0.0;  // working tolerances (of component n with vector tolerances)
  double workAbsTol = 0.0;
  double tolExponent = 0.0;  // (s + 1)/(2s)
  double errExponent = 0.0;  // 1/(s + 1)

  double realShift = 0.0;  // realEigenvalue/H of the last decomposition
  double ALPHN[3] = {};    // ALPH(k)/H, BETA(k)/H at ALPHN[k - 1], BETAN[k - 1]
  double BETAN[3] = {};

  // Coefficients of the current stage count; the nodes C live in the dense-output state.
  double DD[7] = {};  // DD(k) at DD[k - 1]
  double realEigenvalue = 0.0;
  double ALPH[3] = {};
  double BETA[3] = {};

  double errorNorm = 0.0;              // of the last estimate
  double stepRatio = 0.0;              // old step / proposed step of the last proposal
  double proposedStep = 0.0;           // H/stepRatio
  int IER = 0;                         // of the last decomposition
  bool singularDecomposition = false;  // the pending unexpected rejection is a singular matrix
  int stopRequest = 1;                 // the observer's stop flag, set once before its first call
};

// ---------------------------------------------------------------------------------------------
// Pure rules of the loop (step_control.cpp)

// The constants of every step-size decision of the loop and of the Newton iteration.
// The first step: a given |H| <= 10*UROUND counts as none and is replaced by 1e-6.
inline constexpr double kNoFirstStepFactor = 10.0;
inline constexpr double kDefaultFirstStep = 1.0e-6;
// A first step that would stop short of xEnd by less than a ten-thousandth of itself ends there.
inline constexpr double kEndMargin = 1.0001;
// A step is too small when a tenth of it is lost in the rounding of X.
inline constexpr double kTooSmallFraction = 0.1;
// The predictive controller never divides by an error norm below this.
inline constexpr double kAcceptedErrorFloor = 0.01;
// A failed error test on the very first step cuts the step to a tenth.
inline constexpr double kFirstRejectionFactor = 0.1;
// Newton diverged or a stage matrix was singular: the step is halved; the fifth singular matrix ends
// the integration.
inline constexpr double kUnexpectedRejectionFactor = 0.5;
inline constexpr int kMostSingularMatrices = 5;
// The Newton iteration diverges at a contraction rate of 0.99 or more.
inline constexpr double kDivergentRate = 0.99;
// Too slow a Newton iteration: the step shrinks by kSlowSafety*q^(-1/(newtonLimit + kSlowLimitOffset
// - newtonCount)), q the predicted final increment over the tolerance, clamped to [kSlowLeast,
// kSlowMost]; a cut to kSlowHalving or less also lowers the stage count at the next selection.
inline constexpr double kSlowSafety = 0.8;
inline constexpr double kSlowLeast = 1.0e-4;
inline constexpr double kSlowMost = 20.0;
inline constexpr int kSlowLimitOffset = 3;
inline constexpr double kSlowHalving = 0.5;
// The contraction estimate carried into a new Newton solve is damped: max(contraction, UROUND)^0.8.
inline constexpr double kContractionDamping = 0.8;
// Stage selection: the stage count moves by two; no raise within ten selections and kept steps of a
// change; the smoothed rate remembers half of its last value and stays below 10.
inline constexpr int kStageCountStep = 2;
inline constexpr int kSelectionsBeforeRaise = 10;
inline constexpr double kRateMemory = 0.5;
inline constexpr double kSmoothedRateCeiling = 10.0;
// Newton stopping tolerance: at most 0.03, at least ten times the rounding of the working tolerance.
inline constexpr double kMostNewtonTolerance = 0.03;
inline constexpr double kNewtonRoundingFactor = 10.0;

// The first step size from the caller's H: direction*min(|H|, maxStepAbs), 1e-6 for a zero H.
double firstStepSize(double H, double UROUND, double maxStepAbs, double direction);
// Whether the first step H from X is stretched to end at xEnd (and is the last).
bool firstStepReachesEnd(double X, double H, double xEnd, double direction);
// Whether H is lost in the rounding of X (the integration ends with "STEP SIZE T0O SMALL").
bool isStepTooSmall(double H, double X, double UROUND);
// After an accepted step: the proposal bounded by maxStepAbs (and by H right after a rejection), and the
// proposal held for the final return.
struct NextStep {
  double proposed = 0.0;
  double optimalStep = 0.0;
};
NextStep nextStepSize(double H, double proposedStep, double maxStepAbs, double direction, bool lastRejected);
// Whether the next step ends at xEnd: X + proposed/keepStepLow reaches it.
bool nextStepReachesEnd(double X, double proposed, double keepStepLow, double xEnd, double direction);
// The error norm the predictive controller keeps from an accepted step.
double acceptedErrorReference(double errorNorm);
// Newton too slow: the reduction factor of the step, and whether the cut counts as slow convergence.
struct SlowNewtonStep {
  double stepFactor = 0.0;
  bool slowConvergence = false;
};
SlowNewtonStep slowNewtonStep(double predicted, int newtonLimit, int newtonCount);
// Whether a contraction rate means divergence (a rate that is not finite does, too).
bool isDivergentRate(double convergenceRate);
// The contraction estimate a Newton solve starts from.
double startingContraction(double contraction, double UROUND);

// Where the loop goes after a rejection (error test, slow or diverged Newton, singular matrix): a new
// Jacobian unless the present one was evaluated after the last accepted step.
StepState nextAfterRejection(bool jacobianFresh, bool variableStages);
// After a Jacobian evaluation: the stage selection when the stage count may change.
StepState nextAfterJacobian(bool variableStages);
// After the error estimate: errorNorm = 1 exactly is a rejection.
StepState nextAfterEstimate(double errorNorm);
// Kept step: the selection once stepsSinceChange (already incremented) reaches 10 and a raise is
// possible, otherwise straight to the next attempt with the matrices retained.
StepState nextAfterKeptCheck(int stepsSinceChange, int stageCount, int maxStages);

struct StepProposal {
  double ratio = 0.0;         // r = old step / new step, clamped to [1/maxStepRatio, 1/minStepRatio]
  double proposedStep = 0.0;  // H/r
};
// The step size that the error estimate suggests; the safety factor shrinks when the Newton iteration
// used many of its allowed iterations.
StepProposal proposeStep(double H, double errorNorm, double errExponent, int newtonCount, int newtonLimit,
                         const RadauOptions& options);
// The predictive (Gustafsson) correction of an accepted step: the ratio r, possibly enlarged.
double predictiveRatio(double ratio, double H, double errorNorm, double acceptedStepRef,
                       double acceptedErrRef, double errExponent, const RadauOptions& options);
// The keep window: step size and decompositions stay when the Newton iteration contracted fast and
// q = proposedStep/H lies in [keepStepLow, keepStepHigh] (both ends included).
bool keepsStepAndMatrices(double q, double convergenceRate, const RadauOptions& options);
// The step size after a failed error test: a tenth on the first step, else the proposal.
struct RejectedStep {
  double H = 0.0;
  double stepFactor = 0.0;
};
RejectedStep rejectedStepSize(bool firstStep, double H, double proposedStep);

struct StageSelectionInput {
  int stageCount = 3;
  int stepsSinceChange = 0;
  double smoothedRate = 0.0;
  double convergenceRate = 0.0;
  int newtonCount = 0;
  double stepRatio = 1.0;  // H/previousStep, H the step about to be used
  bool unexpectedRejection = false;
  bool slowConvergence = false;
};
struct StageSelection {
  int stageCount = 3;  // the count for the next decomposition
  double smoothedRate = 0.0;
  int stepsSinceChange = 0;
  bool changed = false;
};
// Raise by two when the iteration converges very fast at a steady step size, lower by two when it
// is slow or failed; never a raise within ten selections of a change, never outside [min, max].
StageSelection selectStageCount(const StageSelectionInput& input, const RadauOptions& options);

// Iteration limit and stopping tolerance of the Newton iteration for a stage count.
int newtonLimitFor(int stageCount, int maxNewtonIterations);
double newtonToleranceFor(int stageCount, double UROUND, double workRelTol, double tolExponent);

// ---------------------------------------------------------------------------------------------
// Jacobian by finite differences (jacobian.cpp)

// FJAC of the equations secondOrderCount + 1 .. n at (X, Y), full or band by the problem's
// bandwidths, each column from one perturbed evaluation of f into CONT (block 0); a band Jacobian
// perturbs groups of columns at once, saving values and increments in the first two blocks of FF.
// Y is restored exactly; no counter is changed.
void jacobianByDifferences(const RadauProblem& problem, const RadauOptions& options, double X, double* Y,
                           const double* Y0, double* CONT, double* FF, double* FJAC, int ldJac);

// ---------------------------------------------------------------------------------------------
// Observation hook for tests and traces: called at every transition of the loop of the call it is
// handed to (radauCore's tracer argument); nothing process-wide.

struct StepTrace {
  StepState from = StepState::start;
  StepState to = StepState::start;
  double X = 0.0;
  double H = 0.0;
  int stageCount = 0;
  const LoopState* loop = nullptr;
  const RadauStatistics* statistics = nullptr;
};
using StepTraceHook = void (*)(const StepTrace& trace, void* context);
struct StepTracer {
  StepTraceHook hook = nullptr;
  void* context = nullptr;
};

}  // namespace taviro::radau::internal
