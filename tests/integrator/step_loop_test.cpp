// Behaviour of the step loop through the public RADAU: exits with their console lines and states,
// singular stage matrices, observer stops, backward integration, first-step rejection, stage-count
// changes, and the statistics of standard runs as golden counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <integrator/internal/exit_messages.h>
#include <integrator/internal/step_loop.h>
#include <radau_runner.h>
#include <stiff_problems.h>

namespace {

using namespace taviro::radau::internal;

using radau_test::RunSetup;

std::string exitLine(double X) {
  char field[kExitFieldWidth + 1];
  formatExitField(X, field);
  return std::string(kExitAt) + field + "\n";
}

// The run with the step tracer handed to its loop.
RunSetup traced(RunSetup setup, const taviro::radau::internal::StepTracer& tracer) {
  setup.tracer = &tracer;
  return setup;
}

RunSetup vanDerPol(double tol) {
  RunSetup setup;
  setup.n = 2;
  setup.rhs = stiff::vanDerPol::rhs;
  setup.y = {stiff::vanDerPol::start[0], stiff::vanDerPol::start[1]};
  setup.xEnd = stiff::vanDerPol::xEnd;
  setup.rtol = setup.atol = tol;
  return setup;
}

TEST(StepLoopExits, NmaxOfOneEndsOnTheSecondAttempt) {
  RunSetup setup = vanDerPol(1e-6);
  setup.iwork = {{taviro::radau::slots::NMAX, 1}};
  const radau_test::Result r = radau_test::run(setup);
  EXPECT_EQ(r.returnCode, -2);
  EXPECT_EQ(r.statistics.stepCount, 2);
  EXPECT_EQ(r.output, exitLine(r.X) + " MORE THAN NMAX = 1 STEPS ARE NEEDED\n");
  // The first attempt (1e-6, the default) fails its error test on this very stiff problem: the second
  // attempt, with a tenth of the step, is the one NMAX refuses. X and Y are still the start, exactly.
  EXPECT_EQ(r.statistics.acceptedCount, 0);
  EXPECT_EQ(r.X, 0.0);
  EXPECT_EQ(r.Y, setup.y);
  EXPECT_EQ(r.H, 0.1 * 1e-6);
}

TEST(StepLoopExits, StepSizeTooSmallWithItsLines) {
  // A maximal step of 1e-17 at X = 1 is below the rounding level of X at once.
  RunSetup setup = vanDerPol(1e-6);
  setup.x0 = 1.0;
  setup.xEnd = 2.0;
  setup.work = {{taviro::radau::slots::maxStepSize, 1e-17}};
  const radau_test::Result r = radau_test::run(setup);
  EXPECT_EQ(r.returnCode, -3);
  EXPECT_EQ(r.output, exitLine(1.0) + " STEP SIZE T0O SMALL, H= 1e-17\n");
  EXPECT_EQ(r.output.substr(0, 39), " EXIT OF RADAU AT X=        0.1000E+01\n");
  EXPECT_EQ(r.X, 1.0);
  EXPECT_EQ(r.H, 1e-17);
  EXPECT_EQ(r.statistics.stepCount, 1);
}

// The step is too small when a tenth of it is lost in X: 0.1*|H| <= |X|*UROUND, at X = 1 with the
// default UROUND 1e-16 for |H| up to 1e-15.
TEST(StepLoopExits, StepSizeTooSmallIsATenthOfHAgainstTheRoundingOfX) {
  struct Case {
    const char* name;
    double maxStepSize;
    int NMAX;
    int returnCode;
    int stepCount;
  };
  // clang-format off
  const Case cases[] = {
      {"a tenth below the rounding of X", 5e-16, 0, -3, 1},
      {"a tenth above: the step is tried", 2e-15, 1, -2, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunSetup setup = vanDerPol(1e-6);
    setup.x0 = 1.0;
    setup.xEnd = 2.0;
    setup.work = {{taviro::radau::slots::maxStepSize, c.maxStepSize}};
    setup.iwork = {{taviro::radau::slots::NMAX, c.NMAX}};
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << c.name << "\n" << r.output);
    EXPECT_EQ(r.returnCode, c.returnCode);
    EXPECT_EQ(r.statistics.stepCount, c.stepCount);
  }
}

// y' = J y, y(0) = 0, J = diag(realEigenvalue/(H0/2^k)), k = 0 .. count-1: the real stage matrix
// realShift - J of the k-th attempt (H = H0/2^k) has an exactly zero pivot in row k + 1.
constexpr double kFirstStep = 1.0 / 1024.0;
constexpr double kThreeStageEigenvalue = 3.6378342527444962;
double singularDiagonal(int k) {
  return kThreeStageEigenvalue / (kFirstStep / std::pow(2.0, k));
}
void diagonalRhs(int* n, double*, double* y, double* f, double*, int*) {
  for (int i = 0; i < *n; ++i)
    f[i] = singularDiagonal(i) * y[i];
}
void diagonalJac(int* n, double*, double*, double* J, int* ld, double*, int*) {
  for (int j = 0; j < *n; ++j) {
    for (int i = 0; i < *n; ++i)
      J[i + j * *ld] = i == j ? singularDiagonal(i) : 0.0;
  }
}

TEST(StepLoopExits, FourSingularMatricesSurvivedTheFifthEnds) {
  for (int count : {4, 5}) {
    RunSetup setup;
    setup.n = count;
    setup.rhs = diagonalRhs;
    setup.jac = diagonalJac;
    setup.y.assign(count, 0.0);
    setup.H = kFirstStep;
    // Growth by at most 3 keeps later step sizes off the powers of two that make E1 singular.
    setup.work = {{taviro::radau::slots::maxStepRatio, 3.0}};
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << count << " " << r.statistics << "\n" << r.output);
    if (count == 4) {
      EXPECT_EQ(r.returnCode, 1);
      EXPECT_TRUE(r.output.empty());
      EXPECT_EQ(r.X, 1.0);
    } else {
      EXPECT_EQ(r.returnCode, -4);
      EXPECT_EQ(r.output, exitLine(0.0) + " MATRIX IS REPEATEDLY SINGULAR, IER= 5\n");
      EXPECT_EQ(r.X, 0.0);
      EXPECT_EQ(r.H, kFirstStep / 16.0);  // four halvings; the fifth failure does not halve
      EXPECT_EQ(r.statistics.decompositionCount, 0);
      EXPECT_EQ(r.statistics.stepCount, 0);
      EXPECT_EQ(r.statistics.jacobianCount, 1);  // the Jacobian stays fresh for every retry
    }
  }
}

int stopAtCall = 0;
std::vector<double> reportedX;
void stoppingObserver(int* callNumber, double*, double* x, double*, double*, int*, int*, double*, int*,
                      int* stopRequest) {
  reportedX.push_back(*x);
  if (*callNumber == stopAtCall)
    *stopRequest = -1;
}

TEST(StepLoopExits, ObserverStops) {
  for (int call : {1, 3}) {
    stopAtCall = call;
    reportedX.clear();
    RunSetup setup = vanDerPol(1e-6);
    setup.observer = stoppingObserver;
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(call);
    EXPECT_EQ(r.returnCode, 2);
    EXPECT_EQ(r.output, exitLine(r.X));  // no reason line
    ASSERT_EQ(static_cast<int>(reportedX.size()), call);
    EXPECT_EQ(r.X, reportedX.back());
    EXPECT_EQ(r.statistics.acceptedCount, call - 1);
    if (call == 1) {
      EXPECT_EQ(r.statistics.rhsCount, 0);  // stopped before f was evaluated
      EXPECT_EQ(r.H, 1e-6);                 // the first step size
    }
  }
}

// The steps of an integration, as its observer sees them: (start, end) of every accepted step and the
// stage count of its dense output (cont holds n*(s + 1) values).
struct ObservedStep {
  double start = 0.0;
  double end = 0.0;
  int stageCount = 0;
};
std::vector<ObservedStep> observedSteps;
void stepObserver(int* callNumber, double* stepStart, double* x, double*, double*, int* contLength, int* n,
                  double*, int*, int*) {
  if (*callNumber > 1)
    observedSteps.push_back({*stepStart, *x, *contLength / *n - 1});
}
RunSetup observed(RunSetup setup) {
  observedSteps.clear();
  setup.observer = stepObserver;
  return setup;
}

// y' = 0: every error estimate is (nearly) zero, so every step is accepted and the next one is as
// large as the growth bound allows, eight times the last.
void stillRhs(int* n, double*, double*, double* f, double*, int*) {
  for (int i = 0; i < *n; ++i)
    f[i] = 0.0;
}
RunSetup still(double xEnd) {
  RunSetup setup;
  setup.n = 1;
  setup.rhs = stillRhs;
  setup.y = {1.0};
  setup.xEnd = xEnd;
  return setup;
}

TEST(StepLoop, BackwardIntegration) {
  // Prothero-Robinson from 0 down to -3: y = (sin x, 1 - cos x). With lambda > 0 the problem is
  // stiff and stable in the direction of integration.
  double lambda = 1e4;
  RunSetup setup;
  setup.n = 2;
  setup.rhs = stiff::protheroRobinson::rhs;
  setup.y = {0.0, 0.0};
  setup.xEnd = -3.0;
  setup.rtol = setup.atol = 1e-8;
  setup.realParams = &lambda;
  const radau_test::Result r = radau_test::run(observed(setup));
  ASSERT_EQ(r.returnCode, 1);
  EXPECT_EQ(r.X, -3.0);
  EXPECT_LT(r.H, 0.0);
  ASSERT_GT(observedSteps.size(), 5u);
  double x = 0.0;
  for (const ObservedStep& step : observedSteps) {
    EXPECT_EQ(step.start, x);  // each step starts where the last ended
    EXPECT_LT(step.end, step.start);
    x = step.end;
  }
  EXPECT_EQ(x, -3.0);
  double exact[2];
  stiff::protheroRobinson::exact(-3.0, exact);
  EXPECT_NEAR(r.Y[0], exact[0], 1e-7);
  EXPECT_NEAR(r.Y[1], exact[1], 1e-7);
}

TEST(StepLoop, FirstRejectionCutsTheStepToATenth) {
  // A first step of 1 on a problem that needs about 0.01 fails the error test twice: 1, then 0.1,
  // then 0.01 is accepted.
  double lambda = -10.0;
  RunSetup setup;
  setup.n = 2;
  setup.rhs = stiff::protheroRobinson::rhs;
  setup.y = {0.0, 0.0};
  setup.xEnd = 10.0;
  setup.H = 1.0;
  setup.rtol = setup.atol = 1e-9;
  setup.realParams = &lambda;
  const radau_test::Result r = radau_test::run(observed(setup));
  ASSERT_EQ(r.returnCode, 1);
  ASSERT_FALSE(observedSteps.empty());
  EXPECT_EQ(observedSteps[0].start, 0.0);
  EXPECT_EQ(observedSteps[0].end, 0.1 * (0.1 * 1.0));
  // The two rejections before the first accepted step are attempts but not counted as rejections.
  EXPECT_EQ(r.statistics.stepCount - r.statistics.acceptedCount, 2);
  EXPECT_EQ(r.statistics.rejectedCount, 0);
}

// The stage count of every accepted step lies in [minStages, maxStages], it rises at some point, and
// the count returned in IWORK(13) is that of the last step. (When a raise may come is a rule of the
// stage selection, tested on its own in step_control_test.)
TEST(StepLoop, StageCountStaysInItsBoundsAndRises) {
  struct Case {
    int minStages, maxStages;
    double tol;
  };
  for (const Case c : {Case{1, 7, 1e-4}, Case{1, 7, 1e-9}, Case{3, 5, 1e-7}, Case{3, 7, 1e-11}}) {
    RunSetup setup = vanDerPol(c.tol);
    setup.iwork = {{taviro::radau::slots::minStages, c.minStages},
                   {taviro::radau::slots::maxStages, c.maxStages},
                   {taviro::radau::slots::initialStages, c.minStages}};
    const radau_test::Result r = radau_test::run(observed(setup));
    ASSERT_EQ(r.returnCode, 1);
    ASSERT_FALSE(observedSteps.empty());
    int outside = 0, raises = 0;
    int previous = c.minStages;
    for (const ObservedStep& step : observedSteps) {
      if (step.stageCount < c.minStages || step.stageCount > c.maxStages)
        ++outside;
      if (step.stageCount > previous)
        ++raises;
      previous = step.stageCount;
    }
    SCOPED_TRACE(testing::Message() << c.minStages << ".." << c.maxStages << " tol " << c.tol << " raises "
                                    << raises);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(raises, 0);
    EXPECT_EQ(r.statistics.stagesInUse, observedSteps.back().stageCount);
  }
}

TEST(StepLoop, FixedStageCountStaysFixed) {
  RunSetup setup = vanDerPol(1e-6);
  setup.iwork = {{taviro::radau::slots::minStages, 5},
                 {taviro::radau::slots::maxStages, 5},
                 {taviro::radau::slots::initialStages, 5}};
  const radau_test::Result r = radau_test::run(observed(setup));
  ASSERT_EQ(r.returnCode, 1);
  ASSERT_FALSE(observedSteps.empty());
  for (const ObservedStep& step : observedSteps)
    EXPECT_EQ(step.stageCount, 5);
  EXPECT_EQ(r.statistics.stagesInUse, 5);
}

TEST(StepLoop, VectorTolerancesWithEqualComponentsActAsScalars) {
  RunSetup scalar = vanDerPol(1e-7);
  RunSetup vector = scalar;
  vector.rtolVector = {1e-7, 1e-7};
  vector.atolVector = {1e-7, 1e-7};
  const radau_test::Result a = radau_test::run(scalar);
  const radau_test::Result b = radau_test::run(vector);
  ASSERT_EQ(a.returnCode, 1);
  EXPECT_EQ(b.returnCode, 1);
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(a.statistics, b.statistics);
}

// The first step ends at xEnd when X + 1.0001*H reaches it: a step that would stop short of xEnd by
// less than a ten-thousandth of itself is stretched to end there and is the last.
TEST(StepLoop, FirstStepWithinTheMarginOfTheEndIsTheLast) {
  struct Case {
    const char* name;
    double xEnd;
    double H;  // the caller's first step size
    double firstEnd;
    int steps;
  };
  // clang-format off
  const Case cases[] = {
      {"exactly the interval",            1.0,  1.0,            1.0,           1},
      {"short by less than the margin",   1.0,  1.0 / 1.00005,  1.0,           1},
      {"short by more than the margin",   1.0,  1.0 / 1.0002,   1.0 / 1.0002,  2},
      {"longer: cut to the interval",     1.0,  3.0,            1.0,           1},
      {"backwards, within the margin",   -1.0, -1.0 / 1.00005, -1.0,           1},
      {"backwards, outside the margin",  -1.0, -1.0 / 1.0002,  -1.0 / 1.0002,  2},
  };
  // clang-format on
  for (const Case& c : cases) {
    RunSetup setup = still(c.xEnd);
    setup.H = c.H;
    const radau_test::Result r = radau_test::run(observed(setup));
    SCOPED_TRACE(c.name);
    ASSERT_EQ(r.returnCode, 1);
    ASSERT_EQ(static_cast<int>(observedSteps.size()), c.steps);
    EXPECT_EQ(observedSteps[0].end, c.firstEnd);
    EXPECT_EQ(r.X, c.xEnd);
  }
}

// On reaching xEnd, H is the step proposal held from the acceptance before the last step,
// min(H, proposal) as signed numbers, not the size of the last step. Without any error every proposal
// is eight times the step just taken, up to the whole interval: forwards that makes the held value the
// step before the last, backwards the larger magnitude, the proposal itself.
TEST(StepLoop, ReturnsTheProposalHeldBeforeTheLastStep) {
  for (double xEnd : {3.0, -3.0}) {
    const radau_test::Result r = radau_test::run(observed(still(xEnd)));
    SCOPED_TRACE(xEnd);
    ASSERT_EQ(r.returnCode, 1);
    ASSERT_GE(observedSteps.size(), 3u);
    for (std::size_t k = 1; k + 1 < observedSteps.size(); ++k) {
      const double size = observedSteps[k].end - observedSteps[k].start;
      const double before = observedSteps[k - 1].end - observedSteps[k - 1].start;
      EXPECT_NEAR(size, 8.0 * before, 1e-12 * std::fabs(size)) << "step " << k + 1;
    }
    const ObservedStep& beforeLast = observedSteps[observedSteps.size() - 2];
    const double held = beforeLast.end - beforeLast.start;
    const double proposal = std::copysign(std::min(8.0 * std::fabs(held), std::fabs(xEnd)), xEnd);
    const double expected = std::min(held, proposal);  // the sizes seen are differences of X: rounded
    EXPECT_NEAR(r.H, expected, 1e-12 * std::fabs(expected));
    EXPECT_NE(r.H, observedSteps.back().end - observedSteps.back().start);
  }
}

// The observer's stopRequest is 1 before the first call and never reset: a positive or zero value
// the observer leaves is what the next call sees, and lets the run go on.
std::vector<int> stopRequestOnEntry;
int stopRequestToLeave = 0;
void stopRequestObserver(int* callNumber, double*, double*, double*, double*, int*, int*, double*, int*,
                         int* stopRequest) {
  stopRequestOnEntry.push_back(*stopRequest);
  if (*callNumber == 2)
    *stopRequest = stopRequestToLeave;
}

TEST(StepLoop, ObserverStopRequestIsSetOnceAndNotReset) {
  for (int left : {0, 5}) {
    stopRequestOnEntry.clear();
    stopRequestToLeave = left;
    RunSetup setup = vanDerPol(1e-4);
    setup.observer = stopRequestObserver;
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(left);
    ASSERT_EQ(r.returnCode, 1);
    ASSERT_EQ(static_cast<int>(stopRequestOnEntry.size()), r.statistics.acceptedCount + 1);
    ASSERT_GE(stopRequestOnEntry.size(), 3u);
    EXPECT_EQ(stopRequestOnEntry[0], 1);
    EXPECT_EQ(stopRequestOnEntry[1], 1);
    for (size_t call = 3; call <= stopRequestOnEntry.size(); ++call)
      EXPECT_EQ(stopRequestOnEntry[call - 1], left) << "call " << call;
  }
}

// The Newton iteration starts from zero on the first step, on request, and right after a change of
// the stage count; otherwise from the last step's collocation polynomial. The first s evaluations of
// f in an attempt are at the starting stage values Y + Z_k, so zero starting values show as Y itself.
struct StartValueCheck {
  std::vector<double> Y;  // the solution at the start of the current step
  int pendingEvaluations = 0;
  bool expectZero = false;
  bool allAtY = true;
  int zeroAttempts = 0, extrapolatedAttempts = 0, mismatches = 0;
  int changedAttempts = 0;  // attempts right after a change of the stage count
};
StartValueCheck startCheck;

void finishStartValueAttempt() {
  if (startCheck.pendingEvaluations != 0)
    return;
  if (startCheck.allAtY != startCheck.expectZero)
    ++startCheck.mismatches;
  ++(startCheck.expectZero ? startCheck.zeroAttempts : startCheck.extrapolatedAttempts);
  startCheck.pendingEvaluations = -1;
}

void startValueRhs(int* n, double* x, double* y, double* f, double* rp, int* ip) {
  if (startCheck.pendingEvaluations > 0) {
    for (int i = 0; i < *n; ++i)
      startCheck.allAtY = startCheck.allAtY && y[i] == startCheck.Y[i];
    --startCheck.pendingEvaluations;
    finishStartValueAttempt();
  }
  stiff::vanDerPol::rhs(n, x, y, f, rp, ip);
}

void startValueObserver(int*, double*, double*, double* y, double*, int*, int* n, double*, int*, int*) {
  startCheck.Y.assign(y, y + *n);
}

TEST(StepLoop, NewtonStartsFromZeroOnlyOnTheFirstStepOnRequestOrAfterAStageChange) {
  for (bool zeroStartValues : {false, true}) {
    startCheck = StartValueCheck{};
    const taviro::radau::internal::StepTracer tracer{
        [](const taviro::radau::internal::StepTrace& t, void* context) {
          if (t.to != taviro::radau::internal::StepState::attempt)
            return;
          const bool zeroRequested = *static_cast<bool*>(context);
          startCheck.pendingEvaluations = t.stageCount;
          startCheck.allAtY = true;
          startCheck.expectZero = zeroRequested || t.loop->firstStep || t.loop->stageCountChanged;
          if (t.loop->stageCountChanged)
            ++startCheck.changedAttempts;
        },
        &zeroStartValues};
    RunSetup setup = vanDerPol(1e-6);
    setup.rhs = startValueRhs;
    setup.observer = startValueObserver;
    setup.iwork = {{taviro::radau::slots::minStages, 1}, {taviro::radau::slots::initialStages, 1}};
    if (zeroStartValues)
      setup.iwork.push_back({taviro::radau::slots::zeroStartValues, 1});
    const radau_test::Result r = radau_test::run(traced(setup, tracer));
    SCOPED_TRACE(testing::Message() << "zeroStartValues " << zeroStartValues << " zero "
                                    << startCheck.zeroAttempts << " extrapolated "
                                    << startCheck.extrapolatedAttempts << " after a change "
                                    << startCheck.changedAttempts);
    ASSERT_EQ(r.returnCode, 1);
    EXPECT_EQ(startCheck.mismatches, 0);
    EXPECT_EQ(startCheck.zeroAttempts + startCheck.extrapolatedAttempts, r.statistics.stepCount);
    EXPECT_GT(startCheck.changedAttempts, 0);
    if (zeroStartValues) {
      EXPECT_EQ(startCheck.extrapolatedAttempts, 0);
    } else {
      EXPECT_GT(startCheck.extrapolatedAttempts, 0);
    }
  }
}

// Nothing of the workspace is read before the integration has written it: a run on WORK and IWORK
// left full of an earlier run's values (here NaN and ones) is the same run, bit for bit. Caught: the
// first step extrapolating its Newton starting values from whatever CONT held on entry.
TEST(StepLoop, StaleWorkspaceOnEntryChangesNothing) {
  struct Case {
    const char* name;
    RunSetup setup;
  };
  RunSetup stages = vanDerPol(1e-6);
  stages.iwork = {{taviro::radau::slots::minStages, 1}, {taviro::radau::slots::initialStages, 1}};
  // A first step of 1 fails the error test (as in FirstRejectionCutsTheStepToATenth).
  double lambda = -10.0;
  RunSetup rejectedFirst;
  rejectedFirst.n = 2;
  rejectedFirst.rhs = stiff::protheroRobinson::rhs;
  rejectedFirst.y = {0.0, 0.0};
  rejectedFirst.xEnd = 10.0;
  rejectedFirst.H = 1.0;
  rejectedFirst.rtol = rejectedFirst.atol = 1e-9;
  rejectedFirst.realParams = &lambda;
  RunSetup bandDifferences;
  bandDifferences.n = stiff::brusselator::n;
  bandDifferences.rhs = stiff::brusselator::rhs;
  bandDifferences.y = stiff::brusselator::initial();
  bandDifferences.xEnd = stiff::brusselator::xEnd;
  bandDifferences.jacLowerBandwidth = bandDifferences.jacUpperBandwidth = stiff::brusselator::bandwidth;
  RunSetup hessenberg = bandDifferences;
  hessenberg.jacLowerBandwidth = -1;
  hessenberg.iwork = {{taviro::radau::slots::hessenbergRequest, 1}};
  RunSetup dae;
  dae.n = 3;
  dae.rhs = stiff::robertson::daeRhs;
  dae.jac = stiff::robertson::daeJac;
  dae.mas = stiff::robertson::bandMass;
  dae.y = {1.0, 0.0, 0.0};
  dae.xEnd = 1e5;
  RunSetup chain;
  chain.n = stiff::dampedChain::n;
  chain.rhs = stiff::dampedChain::rhs;
  chain.y = stiff::dampedChain::initial();
  chain.xEnd = stiff::dampedChain::xEnd;
  chain.jacLowerBandwidth = chain.jacUpperBandwidth = 1;
  chain.iwork = {{taviro::radau::slots::secondOrderCount, stiff::dampedChain::m},
                 {taviro::radau::slots::secondOrderStride, stiff::dampedChain::m}};
  const Case cases[] = {
      {"VanDerPol 1..7 stages", stages},
      {"Prothero-Robinson first step rejected", rejectedFirst},
      {"Brusselator band differences", bandDifferences},
      {"Brusselator Hessenberg", hessenberg},
      {"Robertson DAE band mass", dae},
      {"Chain second order band", chain},
  };
  for (const Case& c : cases) {
    RunSetup stale = c.setup;
    stale.workspaceFill = std::nan("");
    stale.integerWorkspaceFill = 1;
    const radau_test::Result clean = radau_test::run(c.setup);
    const radau_test::Result r = radau_test::run(stale);
    SCOPED_TRACE(testing::Message() << c.name << ": clean " << clean.statistics << ", stale "
                                    << r.statistics);
    ASSERT_EQ(clean.returnCode, 1);
    EXPECT_EQ(r.returnCode, 1);
    EXPECT_EQ(r.statistics, clean.statistics);
    EXPECT_EQ(r.Y, clean.Y);
    EXPECT_EQ(r.H, clean.H);
  }
}

// With keepStepLow < 1 the step before xEnd is stretched: the last step is taken as soon as
// X + proposal/keepStepLow reaches xEnd. Without any error every proposal is eight times the last
// step, so a stretched last step is the only one that grows by more than that.
TEST(StepLoop, LastStepStretchedByKeepStepLow) {
  for (double keepStepLow : {1.0, 0.5, 0.2}) {
    RunSetup setup = still(3.0);
    setup.work = {{taviro::radau::slots::keepStepLow, keepStepLow}};
    const radau_test::Result r = radau_test::run(observed(setup));
    SCOPED_TRACE(testing::Message() << "keepStepLow " << keepStepLow);
    ASSERT_EQ(r.returnCode, 1);
    EXPECT_EQ(r.X, 3.0);
    ASSERT_GE(observedSteps.size(), 3u);
    double largestGrowth = 0.0;
    for (std::size_t k = 1; k < observedSteps.size(); ++k) {
      const double growth = (observedSteps[k].end - observedSteps[k].start) /
                            (observedSteps[k - 1].end - observedSteps[k - 1].start);
      if (k + 1 < observedSteps.size()) {
        EXPECT_NEAR(growth, 8.0, 1e-12) << "step " << k + 1;
      }
      largestGrowth = std::max(largestGrowth, growth);
    }
    if (keepStepLow < 1.0) {
      EXPECT_GT(largestGrowth, 9.0);
    } else {
      EXPECT_LT(largestGrowth, 8.0 + 1e-12);
    }
  }
}

// A negative jacobianRecomputeThreshold: every Newton solve leaves a rate above it (after one
// iteration the rate is |threshold|), so each accepted step but the last is followed by a new
// Jacobian and a new decomposition, never by the keep window.
TEST(StepLoop, NegativeJacobianThresholdEvaluatesAfterEveryAcceptedStep) {
  for (double threshold : {-1.0, -1e-3}) {
    RunSetup setup = vanDerPol(1e-6);
    setup.work = {{taviro::radau::slots::jacobianRecomputeThreshold, threshold}};
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << "threshold " << threshold << " " << r.statistics);
    ASSERT_EQ(r.returnCode, 1);
    // the start's Jacobian and one after every accepted step but the last
    EXPECT_EQ(r.statistics.jacobianCount, r.statistics.acceptedCount);
    EXPECT_EQ(r.statistics.decompositionCount, r.statistics.stepCount);
  }
}

// newtonLimit = maxNewtonIterations - 3 for one stage: with IWORK(3) = 3 it is 0, every attempt ends
// at once as a divergence and halves H, without a stage evaluation or a solve; at X = 1 the run ends
// when 0.1*H <= 1e-16, i.e. on the attempt after thirty halvings of 1e-6.
TEST(StepLoop, NewtonLimitZeroHalvesEveryAttempt) {
  RunSetup setup = vanDerPol(1e-6);
  setup.x0 = 1.0;
  setup.xEnd = 3.0;
  setup.iwork = {{taviro::radau::slots::maxNewtonIterations, 3},
                 {taviro::radau::slots::minStages, 1},
                 {taviro::radau::slots::maxStages, 1},
                 {taviro::radau::slots::initialStages, 1}};
  const radau_test::Result r = radau_test::run(setup);
  EXPECT_EQ(r.returnCode, -3);
  EXPECT_EQ(r.X, 1.0);
  EXPECT_EQ(r.H, std::ldexp(1e-6, -30));
  // {stages, fcn, jac, step, accpt, rejct, dec, sol}: f only at the start, one Jacobian that stays
  // fresh, one decomposition per attempt
  EXPECT_EQ(r.statistics, (radau_test::Statistics{1, 1, 1, 31, 0, 0, 31, 0}));
}

// The rate needs two increments and is estimated only while newtonCount < newtonLimit: with three
// stages and IWORK(3) = 2 no rate is ever estimated, so no attempt is given up as too slow; an
// iteration that has not met its tolerance after two solves diverges and halves the step. Never more
// than two solves per attempt, no error-test rejection on this problem, and the counters as recorded.
TEST(StepLoop, NewtonLimitTwoNeverEstimatesARate) {
  RunSetup setup = vanDerPol(1e-6);
  setup.iwork = {{taviro::radau::slots::maxNewtonIterations, 2},
                 {taviro::radau::slots::minStages, 3},
                 {taviro::radau::slots::maxStages, 3},
                 {taviro::radau::slots::initialStages, 3}};
  const radau_test::Result r = radau_test::run(setup);
  ASSERT_EQ(r.returnCode, 1);
  EXPECT_LE(r.statistics.solveCount, 2 * r.statistics.stepCount);
  // {stages, fcn, jac, step, accpt, rejct, dec, sol}
  EXPECT_EQ(r.statistics, (radau_test::Statistics{3, 13876, 557, 2110, 1224, 0, 1420, 4217}));
}

// Components of index 2 and 3 are measured in units of H and H^2: SCAL is divided by stepFactor
// (squared for index 3) at every attempt. Without that the index-3 system does not integrate at all.
// The algebraic components of higher index converge at a lower order; the bounds are as measured.
TEST(StepLoop, IndexTwoAndThreeComponentsOfADae) {
  for (int n : {2, 3}) {
    for (double tol : {1e-4, 1e-6, 1e-8, 1e-10}) {
      RunSetup setup;
      setup.n = n;
      setup.rhs = stiff::forcedDae::rhs;
      setup.jac = stiff::forcedDae::jac;
      setup.mas = stiff::forcedDae::mass;
      setup.y.assign(n, 0.0);
      stiff::forcedDae::exact(n, 0.0, setup.y.data());
      setup.xEnd = 3.0;
      setup.rtol = setup.atol = tol;
      setup.iwork = {{taviro::radau::slots::index1Count, 1}, {taviro::radau::slots::index2Count, 1}};
      if (n == 3)
        setup.iwork.push_back({taviro::radau::slots::index3Count, 1});
      const radau_test::Result r = radau_test::run(setup);
      double exact[3];
      stiff::forcedDae::exact(n, 3.0, exact);
      const double bound[3] = {tol, 100.0 * tol, std::sqrt(tol)};  // index 1, 2, 3
      SCOPED_TRACE(testing::Message() << "index " << n << " tol " << tol << " " << r.statistics << "\n"
                                      << r.output);
      ASSERT_EQ(r.returnCode, 1);
      for (int i = 0; i < n; ++i)
        EXPECT_LT(std::fabs(r.Y[i] - exact[i]), bound[i]) << "component " << i + 1;
    }
  }
}

// The statistics of standard runs. They pin down every decision of the loop: a change that moves
// one counter has changed the numerics or a transition.
TEST(StepLoop, GoldenCounters) {
  using radau_test::Statistics;
  struct Case {
    const char* name;
    RunSetup setup;
    Statistics expected;
  };
  RunSetup robertson;
  robertson.n = 3;
  robertson.rhs = stiff::robertson::rhs;
  robertson.y = {1.0, 0.0, 0.0};
  robertson.xEnd = 1e5;
  robertson.rtol = robertson.atol = 1e-6;
  RunSetup robertsonLong = robertson;
  robertsonLong.xEnd = 1e11;
  robertsonLong.atol = 1e-12;
  RunSetup dae = robertson;
  dae.rhs = stiff::robertson::daeRhs;
  dae.jac = stiff::robertson::daeJac;
  dae.mas = stiff::robertson::fullMass;
  dae.massLowerBandwidth = dae.massUpperBandwidth = 3;
  RunSetup brusselator;
  brusselator.n = stiff::brusselator::n;
  brusselator.rhs = stiff::brusselator::rhs;
  brusselator.y = stiff::brusselator::initial();
  brusselator.xEnd = stiff::brusselator::xEnd;
  brusselator.rtol = brusselator.atol = 1e-8;
  brusselator.jac = stiff::brusselator::bandJac;
  brusselator.jacLowerBandwidth = brusselator.jacUpperBandwidth = 2;
  RunSetup hessenberg = brusselator;
  hessenberg.jac = nullptr;
  hessenberg.jacLowerBandwidth = -1;
  hessenberg.rtol = hessenberg.atol = 1e-10;
  hessenberg.iwork = {{taviro::radau::slots::hessenbergRequest, 1}};
  RunSetup chain;
  chain.n = stiff::dampedChain::n;
  chain.rhs = stiff::dampedChain::rhs;
  chain.y = stiff::dampedChain::initial();
  chain.xEnd = stiff::dampedChain::xEnd;
  chain.rtol = chain.atol = 1e-10;
  chain.iwork = {{taviro::radau::slots::secondOrderCount, 10}, {taviro::radau::slots::secondOrderStride, 10}};
  RunSetup index2;
  index2.n = 2;
  index2.rhs = stiff::forcedDae::rhs;
  index2.jac = stiff::forcedDae::jac;
  index2.mas = stiff::forcedDae::mass;
  index2.y = {0.0, 1.0};
  index2.xEnd = 3.0;
  index2.iwork = {{taviro::radau::slots::index1Count, 1}, {taviro::radau::slots::index2Count, 1}};
  RunSetup index3 = index2;
  index3.n = 3;
  index3.y = {0.0, 1.0, 0.0};
  index3.iwork.push_back({taviro::radau::slots::index3Count, 1});
  // {stages, fcn, jac, step, accpt, rejct, dec, sol}
  // clang-format off
  const Case cases[] = {
      {"VanDerPol 1e-6",        vanDerPol(1e-6),  {7, 4076, 186, 242, 223, 4, 235, 824}},
      {"VanDerPol 1e-10",       vanDerPol(1e-10), {7, 7464, 150, 231, 203, 6, 214, 1181}},
      {"Robertson 1e5",         robertson,        {3, 503, 61, 68, 65, 0, 68, 146}},
      {"Robertson 1e11",        robertsonLong,    {3, 4078, 166, 304, 169, 1, 304, 1035}},
      {"Robertson DAE",         dae,              {3, 503, 61, 68, 65, 0, 68, 146}},
      {"Brusselator band",      brusselator,      {5, 738, 36, 45, 43, 2, 44, 145}},
      {"Brusselator Hessenberg", hessenberg,      {7, 1113, 51, 64, 61, 3, 61, 214}},
      {"Chain second order",    chain,            {5, 155, 1, 24, 24, 0, 20, 33}},
      {"Index-2 DAE",           index2,           {5, 113, 4, 24, 21, 3, 23, 28}},
      {"Index-3 DAE",           index3,           {5, 147, 6, 28, 23, 5, 26, 33}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const radau_test::Result r = radau_test::run(c.setup);
    EXPECT_EQ(r.returnCode, 1) << c.name;
    EXPECT_EQ(r.statistics, c.expected) << c.name;
  }
}

}  // namespace
