// The pure rules of the step loop: transitions, step-size proposal and rejection, the next step and the
// end of the interval, keep window, stage selection, Newton limits and too slow a Newton iteration; and
// the field of the exit line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <integrator/internal/exit_messages.h>
#include <integrator/internal/step_loop.h>

namespace {

using namespace taviro::radau::internal;

RadauOptions defaults() {
  RadauOptions options;
  options.minStages = 1;
  options.maxStages = 7;
  return options;
}

TEST(StepTransitions, SharedRules) {
  // A rejection reuses a Jacobian evaluated after the last accepted step.
  EXPECT_EQ(nextAfterRejection(false, true), StepState::jacobian);
  EXPECT_EQ(nextAfterRejection(false, false), StepState::jacobian);
  EXPECT_EQ(nextAfterRejection(true, true), StepState::selection);
  EXPECT_EQ(nextAfterRejection(true, false), StepState::decompose);
  EXPECT_EQ(nextAfterJacobian(true), StepState::selection);
  EXPECT_EQ(nextAfterJacobian(false), StepState::decompose);
  // errorNorm = 1 exactly is a rejection.
  EXPECT_EQ(nextAfterEstimate(1.0), StepState::reject);
  EXPECT_EQ(nextAfterEstimate(std::nextafter(1.0, 0.0)), StepState::accept);
  EXPECT_EQ(nextAfterEstimate(std::numeric_limits<double>::infinity()), StepState::reject);
  // Kept steps: the selection once ten have passed and a raise is possible.
  EXPECT_EQ(nextAfterKeptCheck(9, 3, 7), StepState::attempt);
  EXPECT_EQ(nextAfterKeptCheck(10, 3, 7), StepState::selection);
  EXPECT_EQ(nextAfterKeptCheck(10, 7, 7), StepState::attempt);
}

TEST(StepTransitions, NamesForTraces) {
  EXPECT_STREQ(toString(StepState::keptCheck), "keptCheck");
  EXPECT_STREQ(toString(StepState::unexpected), "unexpected");
  EXPECT_STREQ(toString(NewtonResult::tooSlow), "tooSlow");
}

TEST(StepProposal, ClampedToTheRatioBounds) {
  const RadauOptions options = defaults();
  struct Case {
    const char* name;
    double errorNorm;
    int newtonCount;
    double expectedRatio;
  };
  // clang-format off
  const Case cases[] = {
      {"tiny error: growth capped at 8",  1e-10, 1, 0.125},
      {"huge error: shrink capped at 5",  1e30,  1, 5.0},
      {"error 1, one iteration",          1.0,   1, 1.0 / 0.9},
      // sf = 0.9*(2*7 + 1)/(7 + 14) = 0.642857...: many iterations shrink the safety factor
      {"error 1, seven iterations",       1.0,   7, 1.0 / (0.9 * 15 / 21)},
  };
  // clang-format on
  for (const Case& c : cases) {
    const StepProposal p = proposeStep(0.5, c.errorNorm, 0.25, c.newtonCount, 7, options);
    EXPECT_DOUBLE_EQ(p.ratio, c.expectedRatio) << c.name;
    EXPECT_DOUBLE_EQ(p.proposedStep, 0.5 / c.expectedRatio) << c.name;
  }
  // The ratio is old/new, so a negative step keeps its sign.
  EXPECT_LT(proposeStep(-0.5, 0.3, 0.25, 1, 7, options).proposedStep, 0.0);
}

TEST(StepProposal, PredictiveCorrectionOnlyShrinks) {
  const RadauOptions options = defaults();
  // g = (H_ref/H) * (err^2/err_ref)^e / safety
  const double g = (0.2 / 0.4) * std::pow(0.25 * 0.25 / 0.1, 0.25) / 0.9;
  EXPECT_DOUBLE_EQ(predictiveRatio(0.1, 0.4, 0.25, 0.2, 0.1, 0.25, options), g);
  EXPECT_DOUBLE_EQ(predictiveRatio(2.0, 0.4, 0.25, 0.2, 0.1, 0.25, options), 2.0);
  EXPECT_DOUBLE_EQ(predictiveRatio(0.1, 0.4, 1e6, 0.2, 0.01, 0.25, options), 5.0);  // clamped
}

TEST(StepRejection, FirstStepToATenthOtherwiseTheProposal) {
  const RejectedStep first = rejectedStepSize(true, 0.4, 0.3);
  EXPECT_DOUBLE_EQ(first.H, 0.04);
  EXPECT_DOUBLE_EQ(first.stepFactor, 0.1);
  const RejectedStep later = rejectedStepSize(false, 0.4, 0.3);
  EXPECT_DOUBLE_EQ(later.H, 0.3);
  EXPECT_DOUBLE_EQ(later.stepFactor, 0.75);
}

// After an accepted step the proposal is bounded by the largest step, and right after a rejection by
// the step just accepted (no growth); the value held for the final return is min(H, bounded proposal)
// as signed numbers, taken before the rejection bound.
TEST(NextStep, BoundedByTheLargestStepAndByHAfterARejection) {
  struct Case {
    const char* name;
    double H, proposedStep, maxStepAbs, direction;
    bool lastRejected;
    double proposed, optimalStep;
  };
  // clang-format off
  const Case cases[] = {
      {"growth",                       0.5,  2.0, 10.0,  1.0, false,  2.0,  0.5},
      {"growth after a rejection",     0.5,  2.0, 10.0,  1.0, true,   0.5,  0.5},
      {"shrink after a rejection",     0.5,  0.3, 10.0,  1.0, true,   0.3,  0.3},
      {"largest step",                 0.5,  2.0,  1.5,  1.0, false,  1.5,  0.5},
      {"backwards: larger magnitude", -0.5, -2.0, 10.0, -1.0, false, -2.0, -2.0},
      {"backwards after a rejection", -0.5, -2.0, 10.0, -1.0, true,  -0.5, -2.0},
  };
  // clang-format on
  for (const Case& c : cases) {
    const NextStep next = nextStepSize(c.H, c.proposedStep, c.maxStepAbs, c.direction, c.lastRejected);
    EXPECT_EQ(next.proposed, c.proposed) << c.name;
    EXPECT_EQ(next.optimalStep, c.optimalStep) << c.name;
  }
}

// The step ends at xEnd when it reaches it, exactly reaching included: the first step with the margin
// 1.0001, a later one when X + proposal/keepStepLow reaches it.
TEST(NextStep, ReachesTheEnd) {
  EXPECT_TRUE(firstStepReachesEnd(0.0, 1.0, 1.0, 1.0));
  EXPECT_TRUE(firstStepReachesEnd(0.0, 1.0 / 1.00005, 1.0, 1.0));
  EXPECT_FALSE(firstStepReachesEnd(0.0, 1.0 / 1.0002, 1.0, 1.0));
  EXPECT_TRUE(firstStepReachesEnd(0.0, -1.0 / 1.00005, -1.0, -1.0));
  EXPECT_FALSE(firstStepReachesEnd(0.0, -1.0 / 1.0002, -1.0, -1.0));
  EXPECT_TRUE(nextStepReachesEnd(0.5, 2.5, 1.0, 3.0, 1.0));
  EXPECT_FALSE(nextStepReachesEnd(0.5, std::nextafter(2.5, 0.0), 1.0, 3.0, 1.0));
  EXPECT_TRUE(nextStepReachesEnd(2.0, 0.5, 0.5, 3.0, 1.0));
  EXPECT_FALSE(nextStepReachesEnd(2.0, 0.4, 0.5, 3.0, 1.0));
  EXPECT_TRUE(nextStepReachesEnd(-2.0, -0.5, 0.5, -3.0, -1.0));
}

// Too slow a Newton iteration: the step shrinks by 0.8*q^(-1/(limit + 3 - count)) with q clamped to
// [1e-4, 20], and a cut to half or less counts as slow convergence (the stage count is lowered next).
TEST(NewtonTooSlow, CutAndSlowConvergenceFlag) {
  struct Case {
    const char* name;
    double predicted;
    int newtonLimit, newtonCount;
    double stepFactor;
    bool slow;
  };
  // clang-format off
  const Case cases[] = {
      {"just too slow",       1.0,   7, 2, 0.8,                               false},
      {"clamped at 20",       1e6,   7, 2, 0.8 * std::pow(20.0, -1.0 / 8),   false},
      {"halving: flagged",    1e6,   3, 2, 0.8 * std::pow(20.0, -1.0 / 4),   true},
      {"late in the limit",   16.0,  7, 6, 0.8 * std::pow(16.0, -1.0 / 4),   true},
  };
  // clang-format on
  for (const Case& c : cases) {
    const SlowNewtonStep step = slowNewtonStep(c.predicted, c.newtonLimit, c.newtonCount);
    EXPECT_EQ(step.stepFactor, c.stepFactor) << c.name;
    EXPECT_EQ(step.slowConvergence, c.slow) << c.name;
    EXPECT_EQ(step.slowConvergence, step.stepFactor <= 0.5) << c.name;
  }
  EXPECT_TRUE(isDivergentRate(0.99));
  EXPECT_FALSE(isDivergentRate(std::nextafter(0.99, 0.0)));
  EXPECT_TRUE(isDivergentRate(std::nan("")));
}

TEST(KeepWindow, BothEndsIncluded) {
  const RadauOptions options = defaults();  // window [1.0, 1.2], threshold 0.001
  struct Case {
    double q;
    double rate;
    bool kept;
  };
  // clang-format off
  const Case cases[] = {
      {1.0,                        0.0,    true},
      {1.2,                        0.0,    true},
      {1.2,                        0.001,  true},
      {std::nextafter(1.2, 2.0),   0.0,    false},
      {std::nextafter(1.0, 0.0),   0.0,    false},
      {1.1,                        0.0011, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(keepsStepAndMatrices(c.q, c.rate, options), c.kept) << "q " << c.q << " rate " << c.rate;
  }
}

TEST(StageSelection, RaisesLowersAndRespectsTheBounds) {
  RadauOptions options = defaults();
  options.minStages = 3;
  options.maxStages = 5;
  struct Case {
    const char* name;
    StageSelectionInput input;
    int expected;
  };
  // input: stageCount, stepsSinceChange, smoothedRate, convergenceRate, newtonCount, H/previousStep,
  //        unexpectedRejection, slowConvergence
  // clang-format off
  const Case cases[] = {
      {"raise after ten selections",        {3, 10, 0.0, 0.001, 2, 1.0, false, false}, 5},
      {"no raise within ten selections",    {3, 9,  0.0, 0.001, 2, 1.0, false, false}, 3},
      {"no raise above maxStages",          {5, 20, 0.0, 0.001, 2, 1.0, false, false}, 5},
      {"no raise after one iteration",      {3, 20, 0.0, 0.001, 1, 1.0, false, false}, 3},
      {"no raise at the ratio 1.2",         {3, 20, 0.0, 0.001, 2, 1.2, false, false}, 3},
      {"no raise at the ratio 0.8",         {3, 20, 0.0, 0.001, 2, 0.8, false, false}, 3},
      {"no raise when the rate is slow",    {3, 20, 0.0, 0.0021, 2, 1.0, false, false}, 3},
      {"lower on a slow rate",              {5, 0,  0.0, 0.8,   2, 1.0, false, false}, 3},
      {"lower after an unexpected reject",  {5, 20, 0.0, 0.001, 2, 1.0, true,  false}, 3},
      {"lower after slow convergence",      {5, 20, 0.0, 0.001, 2, 1.0, false, true},  3},
      {"never below minStages",             {3, 20, 0.0, 0.9,   2, 1.0, true,  true},  3},
      {"smoothed rate keeps half the past", {5, 20, 1.7, 0.001, 2, 1.0, false, false}, 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    const StageSelection chosen = selectStageCount(c.input, options);
    EXPECT_EQ(chosen.stageCount, c.expected) << c.name;
    EXPECT_EQ(chosen.changed, c.expected != c.input.stageCount) << c.name;
    EXPECT_EQ(chosen.stepsSinceChange, chosen.changed ? 1 : c.input.stepsSinceChange + 1) << c.name;
  }
  // smoothedRate = min(10, max(rate, rate_old/2))
  EXPECT_DOUBLE_EQ(selectStageCount({3, 0, 1.0, 0.1, 1, 1.0, false, false}, options).smoothedRate, 0.5);
  EXPECT_DOUBLE_EQ(selectStageCount({3, 0, 30.0, 50.0, 1, 1.0, false, false}, options).smoothedRate, 10.0);
}

TEST(NewtonSettings, LimitsAndTolerancesPerStageCount) {
  EXPECT_EQ(newtonLimitFor(1, 7), 4);
  EXPECT_EQ(newtonLimitFor(3, 7), 7);
  EXPECT_EQ(newtonLimitFor(5, 7), 12);
  EXPECT_EQ(newtonLimitFor(7, 7), 17);
  EXPECT_EQ(newtonLimitFor(1, 3), 0);  // every one-stage attempt ends at once as a divergence
  // one stage: max(10 UROUND/rtol, 0.03); more: max(10 UROUND/rtol, min(0.03, rtol^(1/e - 1)))
  EXPECT_DOUBLE_EQ(newtonToleranceFor(1, 1e-16, 1e-5, 1.0), 0.03);
  EXPECT_DOUBLE_EQ(newtonToleranceFor(3, 1e-16, 1e-5, 2.0 / 3.0), std::pow(1e-5, 0.5));
  EXPECT_DOUBLE_EQ(newtonToleranceFor(3, 1e-16, 1e-1, 2.0 / 3.0), 0.03);
  EXPECT_DOUBLE_EQ(newtonToleranceFor(7, 1e-10, 1e-9, 4.0 / 7.0), 1.0);  // rounding bound wins
}

TEST(ExitLine, FieldOfEighteenCharacters) {
  struct Case {
    double value;
    const char* field;
  };
  // clang-format off
  const Case cases[] = {
      {1.23456,         "        0.1235E+01"},
      {0.0,             "        0.0000E+00"},
      {-2.5,            "       -0.2500E+01"},
      {0.99999,         "        0.1000E+01"},  // rounding carries into the exponent
      {1.0,             "        0.1000E+01"},
      {9.99995e-5,      "        0.1000E-03"},
      {123456.0,        "        0.1235E+06"},
      {1234.5,          "        0.1234E+04"},  // an exact tie goes to the even digit
      {1e100,           "        0.1000+101"},  // three-digit exponent drops the E
      {-1e-200,         "       -0.1000-199"},
      {std::numeric_limits<double>::quiet_NaN(), "               NaN"},
  };
  // clang-format on
  for (const Case& c : cases) {
    char field[kExitFieldWidth + 1];
    formatExitField(c.value, field);
    EXPECT_STREQ(field, c.field) << c.value;
    EXPECT_EQ(std::strlen(field), 18u);
  }
}

}  // namespace
