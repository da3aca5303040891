// RADAU is re-entrant: integrations on eight threads at once give exactly the results of the same
// integrations one after another (the solution, the step proposal, every statistic and the dense output
// that each observer evaluates), and an observer may run a second RADAU and then evaluate the dense
// output of its own call as if nothing had happened in between.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include <radau_runner.h>
#include <stiff_problems.h>

namespace {

using radau_test::RunSetup;

// The dense output at the start and the middle of every accepted step, component by component, for
// the observer of the run in progress on this thread.
thread_local std::vector<double>* samples = nullptr;

void sample(double* stepStart, double* x, double* cont, int* contLength, int* n, std::vector<double>& into) {
  for (int i = 1; i <= *n; ++i) {
    double at = *stepStart;
    into.push_back(interpolateDense(&i, &at, cont, contLength));
    at = *stepStart + 0.5 * (*x - *stepStart);
    into.push_back(interpolateDense(&i, &at, cont, contLength));
  }
}

void samplingObserver(int* callNumber, double* stepStart, double* x, double*, double* cont, int* contLength,
                      int* n, double*, int*, int*) {
  if (*callNumber > 1)
    sample(stepStart, x, cont, contLength, n, *samples);
}

struct Outcome {
  radau_test::Result result;
  std::vector<double> samples;
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSame(const Outcome& alone, const Outcome& other, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(other.result.returnCode, alone.result.returnCode);
  EXPECT_EQ(other.result.statistics, alone.result.statistics);
  EXPECT_TRUE(sameBits(other.result.X, alone.result.X));
  EXPECT_TRUE(sameBits(other.result.H, alone.result.H));
  EXPECT_TRUE(sameBits(other.result.Y, alone.result.Y));
  EXPECT_TRUE(sameBits(other.samples, alone.samples))
      << other.samples.size() << " samples against " << alone.samples.size();
}

Outcome runSampled(RunSetup setup) {
  Outcome outcome;
  std::vector<double>* const saved = samples;
  samples = &outcome.samples;
  setup.observer = samplingObserver;
  setup.captureOutput = false;
  outcome.result = radau_test::run(setup);
  samples = saved;
  return outcome;
}

struct Problem {
  const char* name;
  RunSetup setup;
};

// Eight problems of different structure; the three Brusselators of order 64 factor their stage
// matrices on the worker pool, so the threads also meet there.
std::vector<Problem> problems() {
  RunSetup vanDerPol;
  vanDerPol.n = 2;
  vanDerPol.rhs = stiff::vanDerPol::rhs;
  vanDerPol.y = {stiff::vanDerPol::start[0], stiff::vanDerPol::start[1]};
  vanDerPol.xEnd = stiff::vanDerPol::xEnd;
  RunSetup vanDerPolAllStages = vanDerPol;
  vanDerPolAllStages.rtol = vanDerPolAllStages.atol = 1e-10;
  vanDerPolAllStages.iwork = {{taviro::radau::slots::minStages, 1}, {taviro::radau::slots::initialStages, 1}};
  RunSetup robertson;
  robertson.n = 3;
  robertson.rhs = stiff::robertson::rhs;
  robertson.y = {1.0, 0.0, 0.0};
  robertson.xEnd = 1e5;
  RunSetup robertsonDae = robertson;
  robertsonDae.rhs = stiff::robertson::daeRhs;
  robertsonDae.jac = stiff::robertson::daeJac;
  robertsonDae.mas = stiff::robertson::fullMass;
  robertsonDae.massLowerBandwidth = robertsonDae.massUpperBandwidth = 3;
  RunSetup brusselatorFull;
  brusselatorFull.n = stiff::brusselator::n;
  brusselatorFull.rhs = stiff::brusselator::rhs;
  brusselatorFull.y = stiff::brusselator::initial();
  brusselatorFull.xEnd = stiff::brusselator::xEnd;
  brusselatorFull.rtol = brusselatorFull.atol = 1e-8;
  brusselatorFull.jac = stiff::brusselator::fullJac;
  RunSetup brusselatorBand = brusselatorFull;
  brusselatorBand.jac = stiff::brusselator::bandJac;
  brusselatorBand.jacLowerBandwidth = brusselatorBand.jacUpperBandwidth = stiff::brusselator::bandwidth;
  RunSetup brusselatorHessenberg = brusselatorFull;
  brusselatorHessenberg.jac = nullptr;
  brusselatorHessenberg.iwork = {{taviro::radau::slots::hessenbergRequest, 1}};
  RunSetup index3;
  index3.n = 3;
  index3.rhs = stiff::forcedDae::rhs;
  index3.jac = stiff::forcedDae::jac;
  index3.mas = stiff::forcedDae::mass;
  index3.y = {0.0, 1.0, 0.0};
  index3.xEnd = 3.0;
  index3.iwork = {{taviro::radau::slots::index1Count, 1},
                  {taviro::radau::slots::index2Count, 1},
                  {taviro::radau::slots::index3Count, 1}};
  return {{"VanDerPol 3..7 stages", vanDerPol},
          {"VanDerPol 1..7 stages", vanDerPolAllStages},
          {"Robertson", robertson},
          {"Robertson DAE", robertsonDae},
          {"Brusselator full", brusselatorFull},
          {"Brusselator band", brusselatorBand},
          {"Brusselator Hessenberg", brusselatorHessenberg},
          {"Index-3 DAE", index3}};
}

TEST(Reentrancy, EightThreadsAtOnceEqualTheRunsOneAfterAnother) {
  const std::vector<Problem> cases = problems();
  const int count = static_cast<int>(cases.size());
  std::vector<Outcome> alone;
  for (const Problem& p : cases) {
    alone.push_back(runSampled(p.setup));
    ASSERT_EQ(alone.back().result.returnCode, 1) << p.name;
    ASSERT_FALSE(alone.back().samples.empty()) << p.name;
  }
  // Three rounds, each thread on another problem in each, all starting together.
  for (int round = 0; round < 3; ++round) {
    std::vector<Outcome> together(cases.size());
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
      const int which = (t + round) % count;
      threads.emplace_back([&, which] {
        start.arrive_and_wait();
        together[static_cast<std::size_t>(which)] = runSampled(cases[static_cast<std::size_t>(which)].setup);
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (int k = 0; k < count; ++k)
      expectSame(alone[static_cast<std::size_t>(k)], together[static_cast<std::size_t>(k)], cases[k].name);
  }
}

// An observer that runs a whole integration of another problem (with its own dense output) before it
// evaluates the dense output of its own step.
RunSetup innerProblem() {
  static double lambda = -1e3;
  RunSetup setup;
  setup.n = 2;
  setup.rhs = stiff::protheroRobinson::rhs;
  setup.realParams = &lambda;
  setup.y = {0.0, 0.0};
  setup.xEnd = 2.0;
  setup.rtol = setup.atol = 1e-8;
  setup.iwork = {{taviro::radau::slots::minStages, 1}, {taviro::radau::slots::initialStages, 5}};
  return setup;
}

thread_local std::vector<Outcome>* innerOutcomes = nullptr;

void nestingObserver(int* callNumber, double* stepStart, double* x, double*, double* cont, int* contLength,
                     int* n, double*, int*, int*) {
  if (*callNumber % 5 == 0)
    innerOutcomes->push_back(runSampled(innerProblem()));
  if (*callNumber > 1)
    sample(stepStart, x, cont, contLength, n, *samples);
}

TEST(Reentrancy, AnObserverRunsASecondIntegrationAndThenInterpolatesItsOwn) {
  RunSetup outer;
  outer.n = 2;
  outer.rhs = stiff::vanDerPol::rhs;
  outer.y = {stiff::vanDerPol::start[0], stiff::vanDerPol::start[1]};
  outer.xEnd = stiff::vanDerPol::xEnd;
  const Outcome plain = runSampled(outer);
  const Outcome innerAlone = runSampled(innerProblem());
  ASSERT_EQ(plain.result.returnCode, 1);
  ASSERT_EQ(innerAlone.result.returnCode, 1);

  std::vector<Outcome> inner;
  innerOutcomes = &inner;
  Outcome nested;
  samples = &nested.samples;
  outer.observer = nestingObserver;
  nested.result = radau_test::run(outer);
  samples = nullptr;
  innerOutcomes = nullptr;

  expectSame(plain, nested, "the outer integration");
  ASSERT_GT(inner.size(), 10u);
  for (const Outcome& o : inner)
    expectSame(innerAlone, o, "an inner integration");
}

}  // namespace
