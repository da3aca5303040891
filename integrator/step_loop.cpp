// The step loop of the Radau IIA integrator: a small state machine over the states of StepState.
// Each state does one piece of work and names the next state; the order of the work inside a state
// follows the description of the step loop exactly, because the counters, the observer calls and the
// step sizes of a run depend on it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <integrator/internal/coefficients.h>
#include <integrator/internal/console.h>
#include <integrator/internal/error_estimate.h>
#include <integrator/internal/exit_messages.h>
#include <integrator/internal/shared_state.h>
#include <integrator/internal/step_machine.h>
#include <integrator/radau_slots.h>
#include <stage/stage_set.h>

namespace taviro::radau::internal {
using taviro::linalg::VectorView;
using taviro::stage::ComplexStageTarget;
using taviro::stage::decomposeStageSet;
using taviro::stage::makeBandLayout;
using taviro::stage::secondOrderOffset;
using taviro::stage::StageRightHandSides;
using taviro::stage::StageSystemKind;

// Integrates from X to xEnd: start() prepares the run, and run() calls one state method after
// another until done. The usual path is jacobian, selection if the stage number may vary,
// decompose, attempt, estimate and accept. A failed try passes through reject, slow or unexpected
// with a smaller H and re-enters at jacobian, selection or decompose. The states share s_ and the
// work arrays, while X, Y, H and stageCount are the caller's own variables and change in place.
// The matrices belong to one H and one stage number, so a change of either must lead through
// decompose() before the next attempt.
StepMachine::StepMachine(const RadauProblem& problem, const RadauOptions& options, const RadauLayout& layout,
                         const RadauWorkspace& work, double& X_, double* Y_, double& H_, int& stageCount_,
                         RadauStatistics& statistics, int& returnCode, const StepTracer* tracer)
    : problem_(problem),
      options_(options),
      layout_(layout),
      work_(work),
      X(X_),
      Y(Y_),
      H(H_),
      stageCount(stageCount_),
      statistics_(statistics),
      returnCode_(returnCode),
      tracer_(tracer),
      n_(problem.n),
      y_(Y_, problem.n),
      ZZ_(work.ZZ, n_, 1, options.maxStages),
      FF_(work.FF, n_, 1, std::max(options.maxStages, 2)),
      CONT_(work.CONT, n_, 0, options.maxStages + 1) {}

// The hook runs after each transition, the one into done included, and sees the values the
// finished state has left behind. The done state itself returns before the hook.
void StepMachine::run() {
  const CurrentDenseOutput current(dense_);
  StepState state = StepState::start;
  for (;;) {
    const StepState from = state;
    switch (state) {
      case StepState::start:
        state = start();
        break;
      case StepState::jacobian:
        state = jacobian();
        break;
      case StepState::selection:
        state = selection();
        break;
      case StepState::decompose:
        state = decompose();
        break;
      case StepState::attempt:
        state = attempt();
        break;
      case StepState::slow:
        state = slow();
        break;
      case StepState::estimate:
        state = estimate();
        break;
      case StepState::reject:
        state = reject();
        break;
      case StepState::accept:
        state = accept();
        break;
      case StepState::keptCheck:
        state = keptCheck();
        break;
      case StepState::unexpected:
        state = unexpected();
        break;
      case StepState::done:
        return;
    }
    if (tracer_ != nullptr && tracer_->hook != nullptr) {
      tracer_->hook(StepTrace{from, state, X, H, stageCount, &s_, &statistics_}, tracer_->context);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Helpers

void StepMachine::evaluateRhs(double x, double* y, double* f) {
  // The callback takes its scalars by address, so it gets copies and cannot move n_ or X.
  int nArg = n_;
  double xArg = x;
  problem_.rhs(&nArg, &xArg, y, f, problem_.realParams, problem_.intParams);
}

// Must follow each change of stageCount, because the dense output reads the number of nodes from
// dense_.
void StepMachine::publishStageCount() {
  dense_.n = n_;
  dense_.stageCount = stageCount;
}

// SCAL(i) = workAbsTol + workRelTol*|Y(i)| with workRelTol = 0.1*RTOL^tolExponent: the Newton
// iteration and the error estimate of an s-stage method of order 2s - 1 work on a tolerance that
// makes the global error follow RTOL.
void StepMachine::setWorkingTolerances() {
  const VectorView<double> scale(work_.SCAL, n_);
  const VectorView<double>& y = y_;
  if (!problem_.tolIsVector) {
    s_.workRelTol = 0.1 * std::pow(problem_.RTOL[0], s_.tolExponent);
    // Keeps the proportion of ATOL to RTOL. With three stages, tolExponent is 2/3, so RTOL = 1e-6
    // gives workRelTol = 0.1 * 1e-4 = 1e-5, and ATOL = 1e-9 gives workAbsTol = 1e-8.
    s_.workAbsTol = s_.workRelTol * problem_.ATOL[0] / problem_.RTOL[0];
    for (int i = 1; i <= n_; ++i)
      scale(i) = s_.workAbsTol + s_.workRelTol * std::fabs(y(i));
    return;
  }
  const VectorView<const double> RTOL(problem_.RTOL, n_);
  const VectorView<const double> ATOL(problem_.ATOL, n_);
  for (int i = 1; i <= n_; ++i) {
    s_.workRelTol = 0.1 * std::pow(RTOL(i), s_.tolExponent);
    s_.workAbsTol = s_.workRelTol * ATOL(i) / RTOL(i);
    scale(i) = s_.workAbsTol + s_.workRelTol * std::fabs(y(i));
  }
}

namespace {

// The three-stage coefficients of formDenseCoefficients from the increments z1, z2, z3 into c1, c2,
// c3 (six blocks of the workspace that do not overlap, as __restrict says, so that the loop is
// vectorised).
void threeStageDenseCoefficients(int n, const double* __restrict z1, const double* __restrict z2,
                                 const double* __restrict z3, double* __restrict c1, double* __restrict c2,
                                 double* __restrict c3) {
  for (int i = 0; i < n; ++i) {
    const double first = (z2[i] - z3[i]) / ThreeStage::C2minus1;
    const double a = (z1[i] - z2[i]) / ThreeStage::C1minusC2;
    const double b = (a - z1[i] / ThreeStage::C1) / ThreeStage::C2;
    const double second = (a - first) / ThreeStage::C1minus1;
    c1[i] = first;
    c2[i] = second;
    c3[i] = second - b;
  }
}

}  // namespace

// Divided differences of the stage increments over the nodes C(s), C(s-1), ..., C(0) (increment 0
// at C(0) = 0): the Newton form of the collocation polynomial that the dense output evaluates. Each
// difference is formed over the whole of a block before the next (the same operations on each entry
// as entry by entry, in an order the compiler can vectorise).
void StepMachine::formDenseCoefficients() {
  const int s = stageCount;
  const int n = n_;
  if (s == 3) {
    threeStageDenseCoefficients(n, ZZ_.block(1), ZZ_.block(2), ZZ_.block(3), CONT_.block(1), CONT_.block(2),
                                CONT_.block(3));
    return;
  }
  const double* C = dense_.C;  // C(k) at C[k]
  {
    const double* z1 = ZZ_.block(1);
    double* cs = CONT_.block(s);
    const double c = C[1];
    for (int i = 0; i < n; ++i)
      cs[i] = z1[i] / c;
  }
  for (int k = 1; k <= s - 1; ++k) {
    const double* left = ZZ_.block(s - k);
    const double* right = ZZ_.block(s - k + 1);
    double* out = CONT_.block(k);
    const double width = C[s - k] - C[s - k + 1];
    for (int i = 0; i < n; ++i)
      out[i] = (left[i] - right[i]) / width;
  }
  for (int j = 2; j <= s; ++j) {
    for (int k = s; k >= j; --k) {
      double* out = CONT_.block(k);
      const double* below = CONT_.block(k - 1);
      const double width = C[s - k] - C[s - k + j];
      for (int i = 0; i < n; ++i)
        out[i] = (out[i] - below[i]) / width;
    }
  }
}

// The observer with copies of the scalars (it may not move the loop's own values); Y and CONT are
// handed over as they are, and the loop continues from what the observer leaves in them.
bool StepMachine::callObserver(int callNumber, double stepStart) {
  int callArg = callNumber;
  double startArg = stepStart;
  double xArg = dense_.denseX;
  // Rows 0 to stageCount of CONT: the solution and one coefficient row per stage.
  int contLength = n_ * (stageCount + 1);
  int nArg = n_;
  problem_.observer(&callArg, &startArg, &xArg, Y, work_.CONT, &contLength, &nArg, problem_.realParams,
                    problem_.intParams, &s_.stopRequest);
  return s_.stopRequest < 0;
}

void StepMachine::exitLine() const {
  char field[kExitFieldWidth + 1];
  formatExitField(X, field);
  writeConsoleLine("%s%s", kExitAt, field);
}

// ---------------------------------------------------------------------------------------------
// States

StepState StepMachine::start() {
  if (problem_.hasMassMatrix) {
    int order = options_.reducedSize;
    int ldMas = layout_.ldMas;
    problem_.MAS(&order, work_.FMAS, &ldMas, problem_.realParams, problem_.intParams);
  }
  // The workspace is cut for maxStages; never run with more (nor outside the allowed range).
  assert(stageCount == 1 || stageCount == 3 || stageCount == 5 || stageCount == 7);
  stageCount = std::min(std::max(stageCount, options_.minStages), options_.maxStages);
  s_.variableStages = options_.minStages < options_.maxStages;
  publishStageCount();
  s_.errExponent = 1.0 / (stageCount + 1);
  setStageCoefficients(stageCount, dense_.C, s_.DD, s_.realEigenvalue, s_.ALPH, s_.BETA);

  StageSystemKind kind = layout_.stageKind;
  if (options_.secondOrderCount > 0) {
    kind = static_cast<StageSystemKind>(static_cast<int>(kind) + secondOrderOffset);
  }

  s_.direction = (problem_.xEnd - X) >= 0.0 ? 1.0 : -1.0;
  s_.maxStepAbs = std::min(std::fabs(options_.maxStepSize), std::fabs(problem_.xEnd - X));
  H = firstStepSize(H, options_.UROUND, s_.maxStepAbs, s_.direction);
  const double firstStepSize = H;
  s_.firstStep = true;
  s_.lastRejected = false;
  if (firstStepReachesEnd(X, H, problem_.xEnd, s_.direction)) {
    H = problem_.xEnd - X;
    s_.lastStep = true;
  } else {
    s_.lastStep = false;
  }
  s_.optimalStep = H;
  s_.previousStep = H;  // read by the stage selection before the first acceptance

  if (problem_.callObserver) {
    for (int i = 1; i <= n_; ++i)
      CONT_(0, i) = y_(i);
    dense_.denseX = X;
    dense_.denseH = firstStepSize;
    s_.stopRequest = 1;
    if (callObserver(1, X)) {
      exitLine();
      returnCode_ = codes::stoppedByObserver;
      return StepState::done;
    }
  }

  structure_.n = n_;
  structure_.FJAC = work_.FJAC;
  structure_.ldJac = layout_.ldJac;
  structure_.jacLowerBandwidth = problem_.jacLowerBandwidth;
  structure_.jacUpperBandwidth = problem_.jacUpperBandwidth;
  structure_.FMAS = work_.FMAS;
  structure_.ldMas = layout_.ldMas;
  structure_.massLowerBandwidth = problem_.massLowerBandwidth;
  structure_.massUpperBandwidth = problem_.massUpperBandwidth;
  structure_.secondOrderCount = options_.secondOrderCount;
  structure_.secondOrderStride = options_.secondOrderStride;
  structure_.reducedSize = options_.reducedSize;
  structure_.stageKind = kind;
  structure_.band = makeBandLayout(problem_.jacLowerBandwidth, problem_.jacUpperBandwidth,
                                   problem_.massLowerBandwidth, problem_.massUpperBandwidth);
  structure_.IPHES = work_.IPHES;
  structure_.borderCount = layout_.borderCount;

  s_.tolExponent = (stageCount + 1.0) / (2.0 * stageCount);
  setWorkingTolerances();
  s_.stepFactor = H;
  evaluateRhs(X, Y, work_.Y0);
  statistics_.rhsCount += 1;
  return StepState::jacobian;
}

StepState StepMachine::jacobian() {
  statistics_.jacobianCount += 1;
  if (problem_.jacIsAnalytic) {
    int nArg = n_;
    double xArg = X;
    int ldJac = layout_.ldJac;
    problem_.JAC(&nArg, &xArg, Y, work_.FJAC, &ldJac, problem_.realParams, problem_.intParams);
  } else {
    // No counter is passed along, so evaluations made for the differences are not added to
    // rhsCount.
    jacobianByDifferences(problem_, options_, X, Y, work_.Y0, work_.CONT, work_.FF, work_.FJAC,
                          layout_.ldJac);
  }
  // While this flag is set, a rejection goes back without coming through here again, because the
  // point has not moved.
  s_.jacobianFresh = true;
  s_.hessReductionDue = true;
  return nextAfterJacobian(s_.variableStages);
}

StepState StepMachine::selection() {
  StageSelectionInput input;
  input.stageCount = stageCount;
  input.stepsSinceChange = s_.stepsSinceChange;
  input.smoothedRate = s_.smoothedRate;
  input.convergenceRate = s_.convergenceRate;
  input.newtonCount = s_.newtonCount;
  // New step over last accepted step, the inverse sense of proposal.ratio. Before the first
  // acceptance previousStep holds the starting H.
  input.stepRatio = H / s_.previousStep;
  input.unexpectedRejection = s_.unexpectedRejection;
  input.slowConvergence = s_.slowConvergence;
  const StageSelection chosen = selectStageCount(input, options_);
  s_.smoothedRate = chosen.smoothedRate;
  s_.stepsSinceChange = chosen.stepsSinceChange;
  // Both flags are used up by this selection; left set, they would push the stage number down
  // again at the next one.
  s_.unexpectedRejection = false;
  s_.slowConvergence = false;
  s_.stageCountChanged = chosen.changed;
  // The order matters: the coefficients and exponents follow the new stage number, and the
  // tolerances follow tolExponent. Going from 3 to 5 stages moves errExponent from 1/4 to 1/6 and
  // tolExponent from 2/3 to 0.6.
  if (chosen.changed) {
    stageCount = chosen.stageCount;
    publishStageCount();
    setStageCoefficients(stageCount, dense_.C, s_.DD, s_.realEigenvalue, s_.ALPH, s_.BETA);
    s_.errExponent = 1.0 / (stageCount + 1);
    s_.tolExponent = (stageCount + 1.0) / (2.0 * stageCount);
    setWorkingTolerances();
    // The weights are fresh now: the next attempt must divide them by the powers of H itself, not by
    // the ratio of a rejection that the old weights had already been divided by.
    if (usesRobustDaeRule(options_))
      s_.stepFactor = H;
  }
  return StepState::decompose;
}

StepState StepMachine::decompose() {
  s_.keepMatrices = false;
  s_.realShift = s_.realEigenvalue / H;
  // The real matrix and the complex ones of the set are independent and are factored together (at the
  // same time where there are cores for it); their IERs are then examined in the order of the
  // decompositions, real first, and the first nonzero one counts, as if they had run one by one.
  const int pairCount = (stageCount - 1) / 2;
  ComplexStageTarget pairs[kMostComplexPairs];
  for (int pair = 1; pair <= pairCount; ++pair) {
    s_.ALPHN[pair - 1] = s_.ALPH[pair - 1] / H;
    s_.BETAN[pair - 1] = s_.BETA[pair - 1] / H;
    ComplexStageTarget& target = pairs[pair - 1];
    target.shiftRe = s_.ALPHN[pair - 1];
    target.shiftIm = s_.BETAN[pair - 1];
    const ComplexStagePieces& pieces = work_.complexStage[pair - 1];
    target.E2R = pieces.E2R;
    target.E2I = pieces.E2I;
    target.complexPivots = pieces.pivots;
    target.IER = s_.IER;
  }
  // Where the first Newton iteration's right-hand sides can be formed first, each is eliminated
  // forward inside the decomposition of its matrix: one pass over the factors less.
  const bool eliminating = eliminatesFirstSolve();
  StageRightHandSides rightHandSides;
  if (eliminating) {
    startFirstSolve();
    rightHandSides.real = ZZ_.block(1);
    for (int pair = 1; pair <= pairCount; ++pair) {
      rightHandSides.complexRe[pair - 1] = ZZ_.block(2 * pair);
      rightHandSides.complexIm[pair - 1] = ZZ_.block(2 * pair + 1);
    }
  }
  int realIER = s_.IER;
  decomposeStageSet(structure_, s_.realShift, work_.E1, layout_.ldE, work_.realPivots, realIER,
                    s_.hessReductionDue, pairs, pairCount, eliminating ? &rightHandSides : nullptr);
  s_.IER = realIER;
  for (int pair = 1; pair <= pairCount && s_.IER == 0; ++pair) {
    s_.IER = pairs[pair - 1].IER;
  }
  if (s_.IER != 0) {
    s_.singularDecomposition = true;
    singularAfterStart_ = singularAfterStart_ || eliminating;
    return StepState::unexpected;
  }
  statistics_.decompositionCount += 1;
  firstSolveStarted_ = eliminating;
  return StepState::attempt;
}

StepState StepMachine::attempt() {
  statistics_.stepCount += 1;
  if (statistics_.stepCount > options_.NMAX) {
    exitLine();
    writeConsoleLine("%s %d %s", kMoreThanNmax, options_.NMAX, kStepsAreNeeded);
    returnCode_ = codes::tooManySteps;
    return StepState::done;
  }
  if (isStepTooSmall(H, X, options_.UROUND)) {
    exitLine();
    writeConsoleLine("%s %.15g", kStepSizeTooSmall, H);
    returnCode_ = codes::stepSizeTooSmall;
    return StepState::done;
  }
  // Index-2 components are measured in H*y, index-3 components in H^2*y.
  const VectorView<double> scale(work_.SCAL, n_);
  if (options_.index2Count != 0) {
    for (int i = options_.index1Count + 1; i <= options_.index1Count + options_.index2Count; ++i) {
      scale(i) = scale(i) / s_.stepFactor;
    }
  }
  if (options_.index3Count != 0) {
    const int first = options_.index1Count + options_.index2Count + 1;
    for (int i = first; i < first + options_.index3Count; ++i) {
      scale(i) = scale(i) / (s_.stepFactor * s_.stepFactor);
    }
  }
  s_.stepEnd = X + H;
  switch (newton()) {
    case NewtonResult::converged:
      return StepState::estimate;
    case NewtonResult::tooSlow:
      return StepState::slow;
    case NewtonResult::diverged:
      break;
  }
  s_.singularDecomposition = false;
  return StepState::unexpected;
}

StepState StepMachine::slow() {
  // The Newton iteration has reduced H and set lastRejected, lastStep and slowConvergence.
  return nextAfterRejection(s_.jacobianFresh, s_.variableStages);
}

StepState StepMachine::estimate() {
  ErrorEstimateInput input;
  input.structure = &structure_;
  input.X = X;
  input.H = H;
  input.Y = Y;
  input.Y0 = work_.Y0;
  input.E1 = work_.E1;
  input.ldE = layout_.ldE;
  input.realPivots = work_.realPivots;
  input.realShift = s_.realShift;
  input.SCAL = work_.SCAL;
  input.CONT = work_.CONT;
  input.firstStep = s_.firstStep;
  input.lastRejected = s_.lastRejected;
  input.rhs = problem_.rhs;
  input.rhsCount = &statistics_.rhsCount;
  input.realParams = problem_.realParams;
  input.intParams = problem_.intParams;
  if (stageCount == 3) {
    estimateErrorThreeStage(input, ZZ_.block(1), ZZ_.block(2), ZZ_.block(3), FF_.block(1), FF_.block(2),
                            s_.errorNorm);
  } else {
    estimateErrorMultiStage(input, s_.DD, stageCount, work_.ZZ, work_.FF, s_.errorNorm);
  }
  const StepProposal proposal =
      proposeStep(H, s_.errorNorm, s_.errExponent, s_.newtonCount, s_.newtonLimit, options_);
  s_.stepRatio = proposal.ratio;
  s_.proposedStep = proposal.proposedStep;
  return nextAfterEstimate(s_.errorNorm);
}

StepState StepMachine::reject() {
  s_.lastRejected = true;
  // The shorter step no longer ends at xEnd, so a success must not finish the run.
  s_.lastStep = false;
  const RejectedStep reduced = rejectedStepSize(s_.firstStep, H, s_.proposedStep);
  H = reduced.H;
  // The ratio of new step to old, not H, because SCAL already carries the division for the old
  // step.
  s_.stepFactor = reduced.stepFactor;
  // Rejections while the starting step is still being searched for are left out of the statistics.
  if (statistics_.acceptedCount >= 1)
    statistics_.rejectedCount += 1;
  return nextAfterRejection(s_.jacobianFresh, s_.variableStages);
}

StepState StepMachine::accept() {
  // New solution and the dense output of the step just taken.
  for (int i = 1; i <= n_; ++i)
    y_(i) += ZZ_(stageCount, i);
  formDenseCoefficients();

  statistics_.acceptedCount += 1;
  s_.firstStep = false;
  if (options_.predictiveController && !s_.stageCountChanged) {
    if (statistics_.acceptedCount > 1) {
      s_.stepRatio = predictiveRatio(s_.stepRatio, H, s_.errorNorm, s_.acceptedStepRef, s_.acceptedErrRef,
                                     s_.errExponent, options_);
      s_.proposedStep = H / s_.stepRatio;
    }
    s_.acceptedStepRef = H;
    s_.acceptedErrRef = acceptedErrorReference(s_.errorNorm);
  }

  s_.previousX = X;
  s_.previousStep = H;
  X = s_.stepEnd;
  setWorkingTolerances();
  if (problem_.callObserver) {
    dense_.denseX = X;
    for (int i = 1; i <= n_; ++i)
      CONT_(0, i) = y_(i);
    dense_.denseH = s_.previousStep;
    if (callObserver(statistics_.acceptedCount + 1, s_.previousX)) {
      exitLine();
      returnCode_ = codes::stoppedByObserver;
      return StepState::done;
    }
  }
  if (s_.lastStep) {
    H = s_.optimalStep;
    returnCode_ = codes::endReached;
    return StepState::done;
  }
  evaluateRhs(X, Y, work_.Y0);
  statistics_.rhsCount += 1;

  // The next step size.
  const NextStep next = nextStepSize(H, s_.proposedStep, s_.maxStepAbs, s_.direction, s_.lastRejected);
  const double proposed = next.proposed;
  s_.optimalStep = next.optimalStep;
  s_.lastRejected = false;
  if (nextStepReachesEnd(X, proposed, options_.keepStepLow, problem_.xEnd, s_.direction)) {
    H = problem_.xEnd - X;
    s_.lastStep = true;
  } else if (keepsStepAndMatrices(proposed / H, s_.convergenceRate, options_)) {
    s_.stepFactor = H;
    s_.jacobianFresh = false;
    if (!s_.variableStages) {
      s_.keepMatrices = true;
      return StepState::attempt;
    }
    return StepState::keptCheck;
  } else {
    H = proposed;
  }
  s_.stepFactor = H;
  if (s_.convergenceRate > options_.jacobianRecomputeThreshold)
    return StepState::jacobian;
  s_.jacobianFresh = false;
  return s_.variableStages ? StepState::selection : StepState::decompose;
}

StepState StepMachine::keptCheck() {
  s_.keepMatrices = true;
  // Steps with kept matrices bypass selection(), so they are counted here; otherwise a long run of
  // them would never qualify for a raise. If selection is chosen, decompose() clears keepMatrices
  // again.
  s_.stepsSinceChange += 1;
  return nextAfterKeptCheck(s_.stepsSinceChange, stageCount, options_.maxStages);
}

StepState StepMachine::unexpected() {
  if (s_.singularDecomposition) {
    s_.singularCount += 1;
    if (s_.singularCount >= kMostSingularMatrices) {
      exitLine();
      writeConsoleLine("%s %d", kRepeatedlySingular, s_.IER);
      returnCode_ = codes::repeatedlySingular;
      return StepState::done;
    }
  }
  s_.singularDecomposition = false;
  H = kUnexpectedRejectionFactor * H;
  s_.stepFactor = kUnexpectedRejectionFactor;
  s_.lastRejected = true;
  s_.lastStep = false;
  s_.unexpectedRejection = true;
  return nextAfterRejection(s_.jacobianFresh, s_.variableStages);
}

void radauCore(const RadauProblem& problem, const RadauOptions& options, const RadauLayout& layout,
               const RadauWorkspace& work, double& X, double* Y, double& H, int& stageCount,
               RadauStatistics& statistics, int& returnCode, const StepTracer* tracer) {
  StepMachine machine(problem, options, layout, work, X, Y, H, stageCount, statistics, returnCode, tracer);
  machine.run();
}

}  // namespace taviro::radau::internal
