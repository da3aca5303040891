// Step-size and stage-number control: the pure rules the step loop applies after each error estimate
// and before each decomposition, and the names of the loop's states for traces.
#include <algorithm>
#include <cmath>

#include <integrator/internal/step_loop.h>

namespace taviro::radau::internal {

// Turns the measured error, the Newton convergence and the current step into the next step size,
// stage number and loop state. The functions hold no state: StepMachine passes in its counters and
// rates and stores what comes back. After an estimate, proposeStep supplies the step that
// nextAfterEstimate then sends to acceptance or rejection. Step ratios here are old step over new,
// so a ratio above 1 shrinks the step, while step factors are new over old.
const char* toString(StepState state) {
  switch (state) {
    case StepState::start:
      return "start";
    case StepState::jacobian:
      return "jacobian";
    case StepState::selection:
      return "selection";
    case StepState::decompose:
      return "decompose";
    case StepState::attempt:
      return "attempt";
    case StepState::slow:
      return "slow";
    case StepState::estimate:
      return "estimate";
    case StepState::reject:
      return "reject";
    case StepState::accept:
      return "accept";
    case StepState::keptCheck:
      return "keptCheck";
    case StepState::unexpected:
      return "unexpected";
    case StepState::done:
      return "done";
  }
  return "?";
}

const char* toString(NewtonResult result) {
  switch (result) {
    case NewtonResult::converged:
      return "converged";
    case NewtonResult::tooSlow:
      return "tooSlow";
    case NewtonResult::diverged:
      return "diverged";
  }
  return "?";
}

// A rejection leaves X and Y unmoved, so a fresh Jacobian stays valid and only the matrices, which
// depend on H, must be rebuilt.
StepState nextAfterRejection(bool jacobianFresh, bool variableStages) {
  if (!jacobianFresh)
    return StepState::jacobian;
  return variableStages ? StepState::selection : StepState::decompose;
}

StepState nextAfterJacobian(bool variableStages) {
  return variableStages ? StepState::selection : StepState::decompose;
}

// A NaN norm fails the comparison and is therefore rejected, as is a norm of exactly 1.
StepState nextAfterEstimate(double errorNorm) {
  return errorNorm < 1.0 ? StepState::accept : StepState::reject;
}

// Selection leads on to a new decomposition even if the stage number stays, so the kept matrices
// are given up only when a raise is possible.
StepState nextAfterKeptCheck(int stepsSinceChange, int stageCount, int maxStages) {
  return (stepsSinceChange >= kSelectionsBeforeRaise && stageCount < maxStages) ? StepState::selection
                                                                                : StepState::attempt;
}

StepProposal proposeStep(double H, double errorNorm, double errExponent, int newtonCount, int newtonLimit,
                         const RadauOptions& options) {
  const double safety = options.safetyFactor;
  // More Newton iterations lower the factor: with limit 7, one iteration gives safety * 15/15,
  // seven give safety * 15/21.
  const double sf = std::min(safety, safety * (2 * newtonLimit + 1) / (newtonCount + 2 * newtonLimit));
  StepProposal proposal;
  // The inverse limits swap roles: maxStepRatioInverse bounds growth, minStepRatioInverse bounds
  // shrinking. With errorNorm 0.0625, errExponent 1/4 and sf 0.9 the ratio is 0.5/0.9, so H grows
  // 1.8 times if the limits allow.
  proposal.ratio = std::max(options.maxStepRatioInverse,
                            std::min(options.minStepRatioInverse, std::pow(errorNorm, errExponent) / sf));
  proposal.proposedStep = H / proposal.ratio;
  return proposal;
}

// Extrapolates the error trend from the previous accepted step; the final max means it can only
// shorten the proposed step. With equal steps, errorNorm 0.5 and reference 0.25, g is
// 1/safetyFactor before clamping.
double predictiveRatio(double ratio, double H, double errorNorm, double acceptedStepRef,
                       double acceptedErrRef, double errExponent, const RadauOptions& options) {
  double g = (acceptedStepRef / H) * std::pow(errorNorm * errorNorm / acceptedErrRef, errExponent) /
             options.safetyFactor;
  g = std::max(options.maxStepRatioInverse, std::min(options.minStepRatioInverse, g));
  return std::max(ratio, g);
}

// Here q is new step over old; true means H stays exactly as it was, since the factored matrices
// contain it.
bool keepsStepAndMatrices(double q, double convergenceRate, const RadauOptions& options) {
  return convergenceRate <= options.jacobianRecomputeThreshold && q >= options.keepStepLow &&
         q <= options.keepStepHigh;
}

RejectedStep rejectedStepSize(bool firstStep, double H, double proposedStep) {
  if (firstStep)
    return RejectedStep{kFirstRejectionFactor * H, kFirstRejectionFactor};
  // The factor is relative because index-2 and index-3 weights already carry the old H: divided by
  // 0.1, then by 0.5, they match a step of 0.05.
  return RejectedStep{proposedStep, proposedStep / H};
}

StageSelection selectStageCount(const StageSelectionInput& input, const RadauOptions& options) {
  StageSelection result;
  const int m = input.stepsSinceChange + 1;
  // The old rate fades by kRateMemory per selection, so one fast step does not erase a slow
  // history.
  result.smoothedRate =
      std::min(kSmoothedRateCeiling, std::max(input.convergenceRate, kRateMemory * input.smoothedRate));
  int next = input.stageCount;
  // Raise while the iteration converges very fast and the step size stays nearly constant.
  if (input.newtonCount > 1 && result.smoothedRate <= options.raiseStagesThreshold &&
      input.stepRatio > options.raiseStagesMinRatio && input.stepRatio < options.raiseStagesMaxRatio) {
    next = std::min(options.maxStages, input.stageCount + kStageCountStep);
  }
  // Lowering overrides raising.
  if (result.smoothedRate >= options.lowerStagesThreshold || input.unexpectedRejection) {
    next = std::max(options.minStages, input.stageCount - kStageCountStep);
  }
  if (input.slowConvergence)
    next = std::max(options.minStages, input.stageCount - kStageCountStep);
  // The min blocks a raise but lets a lowering through.
  if (m <= kSelectionsBeforeRaise)
    next = std::min(input.stageCount, next);  // no raise soon after a change
  result.stageCount = next;
  result.changed = next != input.stageCount;
  result.stepsSinceChange = result.changed ? 1 : m;
  return result;
}

double firstStepSize(double H, double UROUND, double maxStepAbs, double direction) {
  // A zero or negligible H gets the default; the sign of H is dropped and direction supplies it.
  if (std::fabs(H) <= kNoFirstStepFactor * UROUND)
    H = kDefaultFirstStep;
  return direction * std::min(std::fabs(H), maxStepAbs);
}

bool firstStepReachesEnd(double X, double H, double xEnd, double direction) {
  // Multiplying by direction makes one test serve both forward and backward integration.
  return (X + kEndMargin * H - xEnd) * direction >= 0.0;
}

bool isStepTooSmall(double H, double X, double UROUND) {
  return kTooSmallFraction * std::fabs(H) <= std::fabs(X) * UROUND;
}

NextStep nextStepSize(double H, double proposedStep, double maxStepAbs, double direction, bool lastRejected) {
  NextStep next;
  next.proposed = direction * std::min(std::fabs(proposedStep), maxStepAbs);
  next.optimalStep = std::min(H, next.proposed);
  // The step after a rejection may not exceed the one just accepted.
  if (lastRejected)
    next.proposed = direction * std::min(std::fabs(next.proposed), std::fabs(H));
  return next;
}

bool nextStepReachesEnd(double X, double proposed, double keepStepLow, double xEnd, double direction) {
  // With keepStepLow 0.8, a proposal of 0.4 and 0.45 left, 0.5 passes the end, so the caller
  // stretches the step to 0.45 and leaves no tiny remainder.
  return (X + proposed / keepStepLow - xEnd) * direction >= 0.0;
}

double acceptedErrorReference(double errorNorm) {
  // The floor stops a tiny error from inflating the next predictive ratio, which divides by this
  // value.
  return std::max(kAcceptedErrorFloor, errorNorm);
}

SlowNewtonStep slowNewtonStep(double predicted, int newtonLimit, int newtonCount) {
  const double qn = std::max(kSlowLeast, std::min(kSlowMost, predicted));
  SlowNewtonStep step;
  // A worse prediction or fewer iterations left cuts harder: qn 16 with a divisor of 4 gives 0.5 *
  // kSlowSafety.
  step.stepFactor = kSlowSafety * std::pow(qn, -1.0 / (newtonLimit + kSlowLimitOffset - newtonCount));
  step.slowConvergence = step.stepFactor <= kSlowHalving;
  return step;
}

bool isDivergentRate(double convergenceRate) {
  // NaN compares false with the limit, so it needs the separate finiteness test.
  return convergenceRate >= kDivergentRate || !std::isfinite(convergenceRate);
}

double startingContraction(double contraction, double UROUND) {
  return std::pow(std::max(contraction, UROUND), kContractionDamping);
}

int newtonLimitFor(int stageCount, int maxNewtonIterations) {
  switch (stageCount) {
    case 1:
      return maxNewtonIterations - 3;
    case 3:
      return maxNewtonIterations;
    case 5:
      return maxNewtonIterations + 5;
    default:
      return maxNewtonIterations + 10;
  }
}

double newtonToleranceFor(int stageCount, double UROUND, double workRelTol, double tolExponent) {
  const double roundingBound = kNewtonRoundingFactor * UROUND / workRelTol;
  if (stageCount == 1)
    return std::max(roundingBound, kMostNewtonTolerance);
  // Three stages have tolExponent 2/3, so the power is the square root: workRelTol 1e-4 gives 0.01
  // before the bounds. The rounding bound wins last, as Newton cannot resolve less.
  return std::max(roundingBound,
                  std::min(kMostNewtonTolerance, std::pow(workRelTol, 1.0 / tolExponent - 1.0)));
}

}  // namespace taviro::radau::internal
