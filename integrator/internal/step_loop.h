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

namespace radau_core {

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
  MatrixView<double> blocks_;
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

}  // namespace radau_core
