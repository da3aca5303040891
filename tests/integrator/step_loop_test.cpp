// Behaviour of the step loop through the public RADAU: exits with their console lines and states,
// singular stage matrices, observer stops, backward integration, first-step rejection, stage-count
// changes, and the statistics of standard runs as golden counters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <integrator/internal/exit_messages.h>
#include <integrator/internal/step_loop.h>
#include <radau_runner.h>
#include <stiff_problems.h>

namespace {

using radau_test::RunSetup;

std::string exitLine(double X) {
  char field[kExitFieldWidth + 1];
  formatExitField(X, field);
  return std::string(kExitAt) + field + "\n";
}

// Installs a trace hook for the lifetime of the guard.
class TraceGuard {
 public:
  TraceGuard(radau_core::StepTraceHook hook, void* context) { radau_core::stepTracer = {hook, context}; }
  ~TraceGuard() { radau_core::stepTracer = {}; }
};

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
  setup.iwork = {{radau_slots::NMAX, 1}};
  const radau_test::Result r = radau_test::run(setup);
  EXPECT_EQ(r.returnCode, -2);
  EXPECT_EQ(r.statistics.stepCount, 2);
  EXPECT_EQ(r.output, exitLine(r.X) + " MORE THAN NMAX = 1 STEPS ARE NEEDED\n");
  // X and Y at the last accepted point
  if (r.statistics.acceptedCount == 0) {
    EXPECT_EQ(r.X, 0.0);
    EXPECT_EQ(r.Y, setup.y);
  } else {
    EXPECT_GT(r.X, 0.0);
    EXPECT_NE(r.Y, setup.y);
  }
}

TEST(StepLoopExits, StepSizeTooSmallWithItsLines) {
  // A maximal step of 1e-17 at X = 1 is below the rounding level of X at once.
  RunSetup setup = vanDerPol(1e-6);
  setup.x0 = 1.0;
  setup.xEnd = 2.0;
  setup.work = {{radau_slots::maxStepSize, 1e-17}};
  const radau_test::Result r = radau_test::run(setup);
  EXPECT_EQ(r.returnCode, -3);
  EXPECT_EQ(r.output, exitLine(1.0) + " STEP SIZE T0O SMALL, H= 1e-17\n");
  EXPECT_EQ(r.output.substr(0, 39), " EXIT OF RADAU AT X=        0.1000E+01\n");
  EXPECT_EQ(r.X, 1.0);
  EXPECT_EQ(r.H, 1e-17);
  EXPECT_EQ(r.statistics.stepCount, 1);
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
    setup.work = {{radau_slots::maxStepRatio, 3.0}};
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
  struct Seen {
    int attempts = 0;
    int positive = 0;
  } seen;
  TraceGuard guard(
      [](const radau_core::StepTrace& t, void* context) {
        auto* s = static_cast<Seen*>(context);
        if (t.to == radau_core::StepState::attempt) {
          ++s->attempts;
          if (t.H >= 0.0)
            ++s->positive;
        }
      },
      &seen);
  const radau_test::Result r = radau_test::run(setup);
  ASSERT_EQ(r.returnCode, 1);
  EXPECT_EQ(r.X, -3.0);
  EXPECT_GT(seen.attempts, 5);
  EXPECT_EQ(seen.positive, 0);
  EXPECT_LT(r.H, 0.0);
  double exact[2];
  stiff::protheroRobinson::exact(-3.0, exact);
  EXPECT_NEAR(r.Y[0], exact[0], 1e-7);
  EXPECT_NEAR(r.Y[1], exact[1], 1e-7);
}

TEST(StepLoop, FirstRejectionCutsTheStepToATenth) {
  // A first step of 1 on a problem that needs about 0.05 fails the error test.
  double lambda = -10.0;
  RunSetup setup;
  setup.n = 2;
  setup.rhs = stiff::protheroRobinson::rhs;
  setup.y = {0.0, 0.0};
  setup.xEnd = 10.0;
  setup.H = 1.0;
  setup.rtol = setup.atol = 1e-9;
  setup.realParams = &lambda;
  struct Seen {
    std::vector<double> rejectedH, nextH;
    std::vector<bool> firstStep;
    double pending = 0.0;
    bool firstPending = false;
  } seen;
  TraceGuard guard(
      [](const radau_core::StepTrace& t, void* context) {
        auto* s = static_cast<Seen*>(context);
        if (t.to == radau_core::StepState::reject) {
          s->pending = t.H;
          s->firstPending = t.loop->firstStep;
        }
        if (t.from == radau_core::StepState::reject) {
          s->rejectedH.push_back(s->pending);
          s->nextH.push_back(t.H);
          s->firstStep.push_back(s->firstPending);
        }
      },
      &seen);
  const radau_test::Result r = radau_test::run(setup);
  ASSERT_EQ(r.returnCode, 1);
  ASSERT_FALSE(seen.rejectedH.empty());
  EXPECT_TRUE(seen.firstStep[0]);
  EXPECT_EQ(seen.rejectedH[0], 1.0);
  EXPECT_EQ(seen.nextH[0], 0.1);
  // Rejections before the first accepted step are not counted.
  int counted = 0;
  for (bool first : seen.firstStep)
    counted += first ? 0 : 1;
  EXPECT_EQ(r.statistics.rejectedCount, counted);
}

TEST(StepLoop, StageCountStaysInItsBoundsAndRisesOnlyTenSelectionsAfterAChange) {
  struct Case {
    int minStages, maxStages;
    double tol;
  };
  for (const Case c : {Case{1, 7, 1e-4}, Case{1, 7, 1e-9}, Case{3, 5, 1e-7}, Case{3, 7, 1e-11}}) {
    struct Seen {
      int minStages = 0, maxStages = 0;
      int current = 0;
      int sinceChange = 0;  // selections and kept steps since the last change, counted here
      int changes = 0, raises = 0, violations = 0;
    } seen{c.minStages, c.maxStages, 0, 0, 0, 0, 0};
    TraceGuard guard(
        [](const radau_core::StepTrace& t, void* context) {
          auto* s = static_cast<Seen*>(context);
          if (t.from == radau_core::StepState::start)
            s->current = t.stageCount;
          if (t.from == radau_core::StepState::keptCheck)
            ++s->sinceChange;
          if (t.from != radau_core::StepState::selection)
            return;
          ++s->sinceChange;
          if (t.stageCount < s->minStages || t.stageCount > s->maxStages)
            ++s->violations;
          if (t.stageCount != s->current) {
            if (t.stageCount > s->current) {
              ++s->raises;
              if (s->sinceChange <= 10)
                ++s->violations;
            }
            ++s->changes;
            s->current = t.stageCount;
            s->sinceChange = 0;
          }
        },
        &seen);
    RunSetup setup = vanDerPol(c.tol);
    setup.iwork = {{radau_slots::minStages, c.minStages},
                   {radau_slots::maxStages, c.maxStages},
                   {radau_slots::initialStages, c.minStages}};
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << c.minStages << ".." << c.maxStages << " tol " << c.tol << " changes "
                                    << seen.changes << " raises " << seen.raises);
    ASSERT_EQ(r.returnCode, 1);
    EXPECT_EQ(seen.violations, 0);
    EXPECT_GT(seen.raises, 0);
    EXPECT_EQ(r.statistics.stagesInUse, seen.current);
  }
}

TEST(StepLoop, FixedStageCountNeverSelects) {
  int selections = 0;
  TraceGuard guard(
      [](const radau_core::StepTrace& t, void* context) {
        if (t.to == radau_core::StepState::selection)
          ++*static_cast<int*>(context);
      },
      &selections);
  RunSetup setup = vanDerPol(1e-6);
  setup.iwork = {{radau_slots::minStages, 5}, {radau_slots::maxStages, 5}, {radau_slots::initialStages, 5}};
  const radau_test::Result r = radau_test::run(setup);
  ASSERT_EQ(r.returnCode, 1);
  EXPECT_EQ(selections, 0);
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
  hessenberg.iwork = {{radau_slots::hessenbergRequest, 1}};
  RunSetup chain;
  chain.n = stiff::dampedChain::n;
  chain.rhs = stiff::dampedChain::rhs;
  chain.y = stiff::dampedChain::initial();
  chain.xEnd = stiff::dampedChain::xEnd;
  chain.rtol = chain.atol = 1e-10;
  chain.iwork = {{radau_slots::secondOrderCount, 10}, {radau_slots::secondOrderStride, 10}};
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
  };
  // clang-format on
  for (const Case& c : cases) {
    const radau_test::Result r = radau_test::run(c.setup);
    EXPECT_EQ(r.returnCode, 1) << c.name;
    EXPECT_EQ(r.statistics, c.expected) << c.name;
  }
}

}  // namespace
