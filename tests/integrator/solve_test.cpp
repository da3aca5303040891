// The C++ interface taviro::solve: the same integration as the raw RADAU entry (statistics and states
// bit for bit on the standard stiff problems), outputs and the dense solution, events, the robust
// rule on the index-3 pendulum, statuses with the integrator's messages, and every invalid use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <integrator/solve.h>
#include <radau_runner.h>
#include <reference_solver.h>
#include <stiff_problems.h>

namespace {

using radau_test::RunSetup;

// ---------------------------------------------------------------------------------------------------
// A raw run setup as a Problem and Options: the RADAU-style callbacks behind callables.

taviro::RhsCallable wrapRhs(RhsFunction f, double* realParams = nullptr) {
  // realParams is kept as a bare pointer, so the array behind it must outlive the returned
  // callable. The raw signature wants addresses: n and t are the lambda's own locals, and the
  // const_cast relies on f reading y without writing to it.
  return [f, realParams](double t, std::span<const double> y, std::span<double> dydt) {
    int n = static_cast<int>(y.size());
    f(&n, &t, const_cast<double*>(y.data()), dydt.data(), realParams, nullptr);
  };
}

// Linear search through the (slot, value) pairs of the setup; the first match wins. A slot that
// was not listed reads as 0, which convert() then takes as "no such components".
int slotValue(const RunSetup& setup, int slot) {
  for (auto [s, value] : setup.iwork) {
    if (s == slot)
      return value;
  }
  return 0;
}

// What taviro::solve needs for one raw setup, kept together so that a test can still change the
// options after the conversion.
struct Converted {
  taviro::Problem problem;
  taviro::Options options;
};

Converted convert(const RunSetup& setup) {
  Converted c;
  taviro::Problem& p = c.problem;
  p.rhs = wrapRhs(setup.rhs, setup.realParams);
  p.t0 = setup.x0;
  p.tEnd = setup.xEnd;
  p.y0 = setup.y;
  if (setup.jac != nullptr) {
    p.jacobian = [jac = setup.jac](double t, std::span<const double> y, taviro::MatrixRef m) {
      int n = static_cast<int>(y.size()), ld = m.leadingDimension();
      jac(&n, &t, const_cast<double*>(y.data()), m.storage().data(), &ld, nullptr, nullptr);
    };
  }
  if (setup.jacLowerBandwidth >= 0)
    p.jacobianBand = taviro::Band{setup.jacLowerBandwidth, setup.jacUpperBandwidth};
  p.secondOrderCount = slotValue(setup, taviro::radau::slots::secondOrderCount);
  p.secondOrderStride = slotValue(setup, taviro::radau::slots::secondOrderStride);
  if (setup.mas != nullptr) {
    p.mass = [mas = setup.mas](taviro::MatrixRef m) {
      int order = m.rows(), ld = m.leadingDimension();
      mas(&order, m.storage().data(), &ld, nullptr, nullptr);
    };
    if (setup.massLowerBandwidth < setup.n - p.secondOrderCount)
      p.massBand = taviro::Band{setup.massLowerBandwidth, setup.massUpperBandwidth};
  }
  if (slotValue(setup, taviro::radau::slots::index1Count) != 0)
    p.index1Count = slotValue(setup, taviro::radau::slots::index1Count);
  p.index2Count = slotValue(setup, taviro::radau::slots::index2Count);
  p.index3Count = slotValue(setup, taviro::radau::slots::index3Count);
  c.options.rtol = setup.rtol;
  c.options.atol = setup.atol;
  return c;
}

// The standard problems in the forms of the accuracy tables.
std::vector<std::pair<const char*, RunSetup>> standardRuns() {
  using namespace stiff;
  std::vector<std::pair<const char*, RunSetup>> runs;
  RunSetup vdp;
  vdp.n = 2;
  vdp.rhs = vanDerPol::rhs;
  vdp.y = {vanDerPol::start[0], vanDerPol::start[1]};
  vdp.xEnd = vanDerPol::xEnd;
  runs.push_back({"VanDerPol differences", vdp});
  vdp.jac = vanDerPol::jac;
  vdp.rtol = vdp.atol = 1e-10;
  runs.push_back({"VanDerPol analytic 1e-10", vdp});
  RunSetup rober;
  rober.n = 3;
  rober.rhs = robertson::rhs;
  rober.jac = robertson::jac;
  rober.y = {1.0, 0.0, 0.0};
  rober.xEnd = 1e5;
  runs.push_back({"Robertson", rober});
  RunSetup dae = rober;
  dae.rhs = robertson::daeRhs;
  dae.jac = robertson::daeJac;
  dae.mas = robertson::bandMass;
  runs.push_back({"Robertson DAE band mass", dae});
  dae.mas = robertson::fullMass;
  dae.massLowerBandwidth = dae.massUpperBandwidth = 3;
  runs.push_back({"Robertson DAE full mass", dae});
  RunSetup bruss;
  bruss.n = brusselator::n;
  bruss.rhs = brusselator::rhs;
  bruss.y = brusselator::initial();
  bruss.xEnd = brusselator::xEnd;
  bruss.rtol = bruss.atol = 1e-8;
  bruss.jacLowerBandwidth = bruss.jacUpperBandwidth = brusselator::bandwidth;
  runs.push_back({"Brusselator band differences", bruss});
  bruss.jac = brusselator::bandJac;
  runs.push_back({"Brusselator band analytic", bruss});
  RunSetup chain;
  chain.n = dampedChain::n;
  chain.rhs = dampedChain::rhs;
  chain.y = dampedChain::initial();
  chain.xEnd = dampedChain::xEnd;
  chain.iwork = {{taviro::radau::slots::secondOrderCount, dampedChain::m},
                 {taviro::radau::slots::secondOrderStride, dampedChain::m}};
  runs.push_back({"Chain second order", chain});
  chain.jac = dampedChain::jacReduced;
  runs.push_back({"Chain second order analytic", chain});
  chain.jac = nullptr;
  chain.jacLowerBandwidth = chain.jacUpperBandwidth = 1;
  runs.push_back({"Chain second order band", chain});
  for (int n : {2, 3}) {
    RunSetup forced;
    forced.n = n;
    forced.rhs = forcedDae::rhs;
    forced.jac = forcedDae::jac;
    forced.mas = forcedDae::mass;
    forced.y.assign(n, 0.0);
    forcedDae::exact(n, 0.0, forced.y.data());
    forced.xEnd = 3.0;
    forced.iwork = {{taviro::radau::slots::index1Count, 1}, {taviro::radau::slots::index2Count, 1}};
    if (n == 3)
      forced.iwork.push_back({taviro::radau::slots::index3Count, 1});
    runs.push_back({n == 2 ? "Forced DAE index 2" : "Forced DAE index 3", forced});
  }
  RunSetup pendulum;
  pendulum.n = stiff::pendulum::n;
  pendulum.rhs = stiff::pendulum::rhsIndex3;
  pendulum.mas = stiff::pendulum::mass;
  pendulum.y.assign(stiff::pendulum::start, stiff::pendulum::start + 5);
  pendulum.xEnd = stiff::pendulum::xEnd;
  pendulum.rtol = pendulum.atol = 1e-5;
  pendulum.iwork = {{taviro::radau::slots::index1Count, 2},
                    {taviro::radau::slots::index2Count, 2},
                    {taviro::radau::slots::index3Count, 1}};
  runs.push_back({"Pendulum index 3", pendulum});
  return runs;
}

// The values are matched to the fields of radau_test::Statistics by position, so their order here
// must follow the declaration there; two counters swapped would compile without complaint.
radau_test::Statistics statisticsOf(const taviro::Solution& s) {
  const taviro::Statistics& t = s.statistics;
  return {t.stagesAtEnd,   t.rhsEvaluations, t.jacobianEvaluations, t.steps,
          t.acceptedSteps, t.rejectedSteps,  t.decompositions,      t.solves};
}

// The interface adds no numerics: with robustDae on (WORK(4) = 0.1 in the raw call; without index-2/3
// components it changes nothing) and off (WORK(4) = 0), the same counters, point and state.
TEST(Solve, SameIntegrationAsTheRawEntry) {
  for (bool robust : {true, false}) {
    for (auto [name, setup] : standardRuns()) {
      Converted c = convert(setup);
      c.options.robustDae = robust;
      const taviro::Solution solution = taviro::solve(c.problem, c.options);
      setup.work = {{taviro::radau::slots::robustDaeRateFloor, robust ? 0.1 : 0.0}};
      const radau_test::Result raw = radau_test::run(setup);
      SCOPED_TRACE(testing::Message() << name << (robust ? " robust" : " classical") << ": raw "
                                      << raw.statistics << ", solve " << statisticsOf(solution));
      EXPECT_EQ(statisticsOf(solution), raw.statistics);
      EXPECT_EQ(solution.tFinal, raw.X);
      EXPECT_EQ(solution.yFinal, raw.Y);
      const bool rawSucceeded = raw.returnCode == taviro::radau::codes::endReached;
      EXPECT_EQ(solution.status == taviro::Status::success, rawSucceeded) << solution.message;
      int accepted = 0;
      for (int count : solution.statistics.acceptedByStages)
        accepted += count;
      EXPECT_EQ(accepted, solution.statistics.acceptedSteps);
    }
  }
}

// Options::tuning: each field, set by its name in the option table, integrates exactly as the raw
// entry with the same value in the row's slot (on Van der Pol at 1e-10, whose stage count moves);
// at their defaults the fields change nothing (the test above).
TEST(Solve, TuningFieldsReachTheirSlots) {
  struct Case {
    const char* option;
    double value;
  };
  constexpr Case cases[] = {
      {"hessenbergRequest", 1},     {"maxNewtonIterations", 3},     {"zeroStartValues", 1},
      {"stepControlMode", 2},       {"safetyFactor", 0.8},          {"jacobianRecomputeThreshold", -1.0},
      {"keepStepLow", 0.9},         {"keepStepHigh", 1.5},          {"minStepRatio", 0.95},
      {"maxStepRatio", 4.0},        {"raiseStagesThreshold", 0.01}, {"lowerStagesThreshold", 0.05},
      {"raiseStagesMaxRatio", 0.9}, {"raiseStagesMinRatio", 0.99},
  };
  const auto runs = standardRuns();
  const RunSetup& vdp = std::find_if(runs.begin(), runs.end(), [](const auto& run) {
                          return std::string(run.first) == "VanDerPol analytic 1e-10";
                        })->second;
  const radau_test::Result plain = radau_test::run(vdp);
  int changed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Converted converted = convert(vdp);
    converted.options.robustDae = false;
    ASSERT_TRUE(taviro::radau::setTuning(converted.options.tuning, c.option, c.value));
    const taviro::Solution solution = taviro::solve(converted.problem, converted.options);
    RunSetup raw = vdp;
    for (const taviro::radau::OptionRow& row : taviro::radau::optionRows) {
      if (std::string(row.name) != c.option)
        continue;
      if (row.array == taviro::radau::SlotArray::IWORK)
        raw.iwork.push_back({row.slot, static_cast<int>(c.value)});
      else
        raw.work.push_back({row.slot, c.value});
    }
    ASSERT_EQ(raw.iwork.size() + raw.work.size(), 1U);
    const radau_test::Result expected = radau_test::run(raw);
    EXPECT_EQ(statisticsOf(solution), expected.statistics);
    EXPECT_EQ(solution.yFinal, expected.Y);
    changed += expected.statistics == plain.statistics && expected.Y == plain.Y ? 0 : 1;
  }
  // Every field moved the integration away from the defaults, except the Hessenberg request, which a
  // system of two equations ignores.
  EXPECT_EQ(changed, std::ssize(cases) - 1);
  taviro::radau::Tuning tuning;
  EXPECT_FALSE(taviro::radau::setTuning(tuning, "NMAX", 5.0));  // an option of its own: Options::maxSteps
  EXPECT_FALSE(taviro::radau::setTuning(tuning, "safety", 0.5));
}

// ---------------------------------------------------------------------------------------------------
// Outputs and the dense solution, on the Prothero-Robinson problem (exact solution known).

taviro::Problem protheroRobinson(std::vector<double>& lambda) {
  // The problem holds a pointer to the data of lambda, so the caller's vector must stay alive and
  // keep its size for as long as the problem is used. The non-const reference also keeps a
  // temporary from being passed.
  taviro::Problem p;
  p.rhs = wrapRhs(stiff::protheroRobinson::rhs, lambda.data());
  p.t0 = 0.0;
  p.tEnd = 5.0;
  p.y0 = {0.0, 0.0};
  return p;
}

// The error in the maximum norm over the two components.
double exactError(double t, std::span<const double> y) {
  double exact[2];
  stiff::protheroRobinson::exact(t, exact);
  return std::fmax(std::fabs(y[0] - exact[0]), std::fabs(y[1] - exact[1]));
}

TEST(Solve, EveryStepByDefault) {
  std::vector<double> lambda = {-1e4};
  const taviro::Solution s = taviro::solve(protheroRobinson(lambda), {.rtol = 1e-8, .atol = 1e-8});
  ASSERT_EQ(s.status, taviro::Status::success);
  ASSERT_EQ(s.t.size(), static_cast<std::size_t>(s.statistics.acceptedSteps) + 1);
  ASSERT_EQ(s.y.size(), s.t.size() * 2);
  EXPECT_EQ(s.t.front(), 0.0);
  EXPECT_EQ(s.t.back(), 5.0);
  EXPECT_EQ(s.state(s.t.size() - 1)[0], s.yFinal[0]);
  EXPECT_THROW(s.state(s.t.size()), std::out_of_range);  // one past the last output time
  EXPECT_THROW(taviro::Solution().state(0), std::out_of_range);
  for (std::size_t k = 1; k < s.t.size(); ++k) {
    EXPECT_GT(s.t[k], s.t[k - 1]);
    EXPECT_LT(exactError(s.t[k], s.state(k)), 1e-7) << "t = " << s.t[k];
  }
  EXPECT_TRUE(s.dense.empty());
  EXPECT_THROW(s.dense(1.0), std::logic_error);
}

TEST(Solve, OutputTimesAndDenseSolutionForwardAndBackward) {
  std::vector<double> lambda = {-1e4};
  for (bool backward : {false, true}) {
    taviro::Problem p = protheroRobinson(lambda);
    taviro::Options o;
    o.rtol = o.atol = 1e-9;
    o.denseOutput = true;
    o.outputTimes = {0.0, 0.25, 1.0, 2.5, 4.0, 5.0};
    if (backward) {
      p.t0 = 5.0;
      p.tEnd = 0.0;
      stiff::protheroRobinson::exact(5.0, p.y0.data());
      std::reverse(o.outputTimes.begin(), o.outputTimes.end());
    }
    const taviro::Solution s = taviro::solve(p, o);
    SCOPED_TRACE(backward ? "backward" : "forward");
    ASSERT_EQ(s.status, taviro::Status::success);
    ASSERT_EQ(s.t, o.outputTimes);
    EXPECT_EQ(s.state(0)[0], p.y0[0]);  // the start as given
    for (std::size_t k = 0; k < s.t.size(); ++k) {
      EXPECT_LT(exactError(s.t[k], s.state(k)), 2e-7) << "t = " << s.t[k];  // measured: 5e-8
      // The kept polynomials reproduce the outputs made inside the call.
      const std::vector<double> dense = s.dense(s.t[k]);
      EXPECT_NEAR(dense[0], s.state(k)[0], 1e-14);
      EXPECT_NEAR(dense[1], s.state(k)[1], 1e-14);
    }
    // Anywhere in the interval, between and at step ends.
    double worst = 0.0;
    for (int j = 0; j <= 1000; ++j) {
      const double t = 5.0 * j / 1000.0;
      worst = std::fmax(worst, exactError(t, s.dense(t)));
    }
    EXPECT_LT(worst, 1e-6);  // measured: 3e-7
    EXPECT_EQ(s.dense.tStart(), p.t0);
    EXPECT_EQ(s.dense.tEnd(), p.tEnd);
    EXPECT_THROW(s.dense(backward ? -0.1 : 5.1), std::out_of_range);
    std::vector<double> wrongSize(3);
    EXPECT_THROW(s.dense.evaluate(1.0, wrongSize), std::invalid_argument);
    // Just outside the interval the last (first) step's polynomial extrapolates.
    std::vector<double> beyond(2);
    const double tBeyond = backward ? -1e-6 : 5.0 + 1e-6;
    s.dense.extrapolate(tBeyond, beyond);
    EXPECT_LT(exactError(tBeyond, beyond), 1e-6);
    EXPECT_THROW(s.dense.extrapolate(1.0, wrongSize), std::invalid_argument);
  }
}

// The estimated first step: off by default (the integrator's 1e-6, which stops at once near
// t = 1.7e9 where it lies below the spacing of the numbers); on, the same problem is solved, and the
// two evaluations of the estimate are counted.
TEST(Solve, EstimatedInitialStep) {
  taviro::Problem p;
  int calls = 0;
  p.rhs = [&calls](double t, std::span<const double> y, std::span<double> f) {
    ++calls;
    f[0] = -(y[0] - std::cos(t - 1.7e9));
  };
  p.t0 = 1.7e9;
  p.tEnd = 1.7e9 + 100.0;
  p.y0 = {0.0};
  taviro::Options o;
  o.rtol = o.atol = 1e-6;
  EXPECT_EQ(taviro::solve(p, o).status, taviro::Status::stepSizeTooSmall);
  o.estimateInitialStep = true;
  calls = 0;
  const taviro::Solution s = taviro::solve(p, o);
  ASSERT_EQ(s.status, taviro::Status::success);
  EXPECT_EQ(s.statistics.rhsEvaluations, calls - s.n * s.statistics.jacobianEvaluations);
  // y -> (cos + sin)/2 of t - t0 after the transient.
  EXPECT_NEAR(s.yFinal[0], 0.5 * (std::cos(100.0) + std::sin(100.0)), 1e-4);
  // A given first step wins over the estimate.
  o.initialStep = 1e-2;
  const taviro::Solution given = taviro::solve(p, o);
  o.estimateInitialStep = false;
  const taviro::Solution plain = taviro::solve(p, o);
  EXPECT_EQ(given.statistics.rhsEvaluations, plain.statistics.rhsEvaluations);
  EXPECT_EQ(given.yFinal, plain.yFinal);
}

// With a full Jacobian (analytic, or by differences) of a small system the estimate filters the
// second derivative as the method's error estimate does: on y1' = -1e6 (y1 - y2), y2' = -y2 from the
// slow manifold the explicit bound (which a band Jacobian keeps) is held to the stiff rate (about
// 4e-4); filtered, the stiff part of the rate falls with 1/h and the step settles at about 2e-3. The
// Jacobian evaluation of the estimate is counted, and a difference one costs n evaluations of f.
TEST(Solve, EstimatedInitialStepFiltersStiffComponents) {
  taviro::Problem p;
  int calls = 0;
  p.rhs = [&calls](double, std::span<const double> y, std::span<double> f) {
    ++calls;
    f[0] = -1e6 * (y[0] - y[1]);
    f[1] = -y[1];
  };
  int jacobianCalls = 0;
  const taviro::JacobianCallable jacobian = [&jacobianCalls](double, std::span<const double>,
                                                             taviro::MatrixRef J) {
    ++jacobianCalls;
    J(0, 0) = -1e6;
    J(0, 1) = 1e6;
    J(1, 1) = -1.0;
  };
  p.t0 = 0.0;
  p.tEnd = 1.0;
  p.y0 = {1.0, 1.0};
  taviro::Options o;
  o.rtol = o.atol = 1e-6;
  o.estimateInitialStep = true;
  calls = 0;
  const taviro::Solution differences = taviro::solve(p, o);
  EXPECT_EQ(differences.statistics.rhsEvaluations, calls - 2 * differences.statistics.jacobianEvaluations);
  p.jacobian = jacobian;
  const taviro::Solution filtered = taviro::solve(p, o);
  p.jacobianBand = taviro::Band{0, 1};
  const taviro::Solution explicitBound = taviro::solve(p, o);
  ASSERT_EQ(explicitBound.status, taviro::Status::success);
  ASSERT_EQ(filtered.status, taviro::Status::success);
  ASSERT_EQ(differences.status, taviro::Status::success);
  const double explicitStep = explicitBound.t[1] - explicitBound.t[0];
  const double filteredStep = filtered.t[1] - filtered.t[0];
  EXPECT_LT(explicitStep, 1e-3);
  EXPECT_GT(filteredStep, 3.0 * explicitStep);
  EXPECT_NEAR(differences.t[1] - differences.t[0], filteredStep, 1e-3 * filteredStep);
  EXPECT_EQ(filtered.statistics.jacobianEvaluations + explicitBound.statistics.jacobianEvaluations,
            jacobianCalls);
  EXPECT_NEAR(filtered.yFinal[1], std::exp(-1.0), 1e-5);
}

// ---------------------------------------------------------------------------------------------------
// Events, on the harmonic oscillator y = (sin t, cos t) over [0, 10].

taviro::Problem oscillator() {
  // Known roots in closed form make this the base of the event tests. It is also the valid
  // problem, with n = 2 and the interval [0, 10], that the invalid cases spoil one by one.
  taviro::Problem p;
  p.rhs = [](double, std::span<const double> y, std::span<double> f) {
    f[0] = y[1];
    f[1] = -y[0];
  };
  p.t0 = 0.0;
  p.tEnd = 10.0;
  p.y0 = {0.0, 1.0};
  return p;
}

// One expected event: its time and the position of its function in Options::events.
struct Expected {
  double t;
  int index;
};

TEST(Solve, EventsTable) {
  using taviro::Event;
  using taviro::EventDirection;
  const auto sinT = [](double, std::span<const double> y) { return y[0]; };
  const double pi = M_PI;
  // The events handed to solve(), the records expected back in order, and the status the run must
  // end with.
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Expected> expected;
    taviro::Status status;
  };
  // The times follow from y[0] = sin t: it falls through zero at pi and 3 pi and rises at 2 pi,
  // and 4 pi is already beyond 10. For the two levels, asin(0.5) = 0.524 comes before asin(0.6) =
  // 0.644, so index 1 is reported before index 0, and both return 2 pi later; the crossings on the
  // way down are not rising and do not count.
  const std::vector<Case> cases = {
      {"both directions; the root at the start is none",
       {{sinT, EventDirection::both, false}},
       {{pi, 0}, {2 * pi, 0}, {3 * pi, 0}},
       taviro::Status::success},
      {"rising only", {{sinT, EventDirection::rising, false}}, {{2 * pi, 0}}, taviro::Status::success},
      {"falling only",
       {{sinT, EventDirection::falling, false}},
       {{pi, 0}, {3 * pi, 0}},
       taviro::Status::success},
      {"terminal ends at the first root and drops later ones",
       {{sinT, EventDirection::both, false},
        {[](double t, std::span<const double>) { return t - 2.0; }, EventDirection::rising, true}},
       {{2.0, 1}},
       taviro::Status::event},
      {"terminal and plain roots at the same time are both reported",
       {{[](double t, std::span<const double>) { return t - 2.0; }, EventDirection::both, true},
        {[](double t, std::span<const double>) { return 2.0 - t; }, EventDirection::both, false}},
       {{2.0, 0}, {2.0, 1}},
       taviro::Status::event},
      {"two functions, reported in time order",
       {{[](double, std::span<const double> y) { return y[0] - 0.6; }, EventDirection::rising, false},
        {[](double, std::span<const double> y) { return y[0] - 0.5; }, EventDirection::rising, false}},
       {{std::asin(0.5), 1}, {std::asin(0.6), 0}, {2 * pi + std::asin(0.5), 1}, {2 * pi + std::asin(0.6), 0}},
       taviro::Status::success},
      {"a root exactly at the end of the last step",
       {{[](double t, std::span<const double>) { return t - 10.0; }, EventDirection::both, false}},
       {{10.0, 0}},
       taviro::Status::success},
      {"none",
       {{[](double, std::span<const double> y) { return 2.0 + y[0]; }, EventDirection::both, false}},
       {},
       taviro::Status::success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taviro::Options o;
    o.rtol = o.atol = 1e-10;
    o.events = c.events;
    const taviro::Solution s = taviro::solve(oscillator(), o);
    ASSERT_EQ(s.status, c.status) << s.message;
    ASSERT_EQ(s.events.size(), c.expected.size());
    // The root of g on the computed solution, to far below the accuracy of that solution (whose own
    // error at rtol 1e-10 moves the roots by up to 1e-8 from the exact times).
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const taviro::EventRecord& found = s.events[k];
      EXPECT_EQ(found.index, c.expected[k].index) << "event " << k;
      EXPECT_NEAR(found.t, c.expected[k].t, 3e-8) << "event " << k;
      // The recorded state must belong to the recorded time: g of the pair has to vanish far more
      // closely than the time agrees with the exact root.
      EXPECT_NEAR(c.events[static_cast<std::size_t>(found.index)].g(found.t, found.y), 0.0, 1e-12)
          << "event " << k;
    }
    // Both terminal cases stop at t = 2, so one set of checks serves them. The run ends at the
    // event itself, not at the end of the step that contained it.
    if (c.status == taviro::Status::event) {
      EXPECT_EQ(s.tFinal, 2.0);
      EXPECT_EQ(s.yFinal, s.events.back().y);
      EXPECT_EQ(s.t.back(), s.tFinal);  // the last output is the event
      // The message names the terminal event, which need not be the last one reported.
      int terminal = 0;
      // Finds the terminal function by its flag. The loop ends because a case with Status::event
      // has one. In the case of two roots at t = 2 it gives 0, while the last record has index 1.
      while (!c.events[static_cast<std::size_t>(terminal)].terminal)
        ++terminal;
      EXPECT_NE(s.message.find("terminal event " + std::to_string(terminal) + " at t = 2"), std::string::npos)
          << s.message;
    }
  }
}

// Many roots per step: sin(20 t) has a root every pi/20 while the steps of the oscillator are several
// times longer; every one is found, once, in order, to the location tolerance (1e-3 rtol |H|).
TEST(Solve, SeveralRootsOfOneFunctionInOneStep) {
  taviro::Options o;
  o.rtol = o.atol = 1e-6;
  // Just g is given, so the defaults of Event apply. Successive roots of sin(20 t) alternate
  // between falling and rising, so finding all of them to the end of the run needs defaults of
  // both directions and not terminal.
  o.events = {{[](double t, std::span<const double>) { return std::sin(20.0 * t); }}};
  const taviro::Solution s = taviro::solve(oscillator(), o);
  ASSERT_EQ(s.status, taviro::Status::success);
  const int rootCount = static_cast<int>(10.0 * 20.0 / M_PI);  // 63 in (0, 10]
  // Guards the premise of the test: with 63 roots at most 31 accepted steps are allowed, so there
  // are more than two roots per step on average.
  EXPECT_LT(s.statistics.acceptedSteps * 2, rootCount) << "the steps are too short to test this";
  ASSERT_EQ(static_cast<int>(s.events.size()), rootCount);
  // The root at t = 0 is the start and does not count, so event k lies at (k + 1) pi / 20.
  for (int k = 0; k < rootCount; ++k)
    EXPECT_NEAR(s.events[static_cast<std::size_t>(k)].t, (k + 1) * M_PI / 20.0, 1e-8) << "root " << k + 1;
}

// A root at the end of an inner step: found once, at that end, in a run whose steps are those of a
// run without events.
TEST(Solve, RootAtAnInnerStepEnd) {
  const taviro::Solution plain = taviro::solve(oscillator());
  // At least five times, so that the one in the middle, index 2 or higher, is neither the start
  // nor the end of the run.
  ASSERT_GT(plain.t.size(), 4u);
  const double stepEnd = plain.t[plain.t.size() / 2];
  taviro::Options o;
  // g is exactly zero at the step end, since stepEnd is the very number the plain run returned.
  // The root sits on the border of two steps, where it could be reported twice or missed.
  o.events = {{[stepEnd](double t, std::span<const double>) { return t - stepEnd; }}};
  const taviro::Solution s = taviro::solve(oscillator(), o);
  // Equal times show that watching the event did not change the steps, without which stepEnd would
  // no longer be a step end of this run.
  EXPECT_EQ(s.t, plain.t);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].t, stepEnd);
}

// ---------------------------------------------------------------------------------------------------
// The robust rule through the interface: the index-3 pendulum at thirteen tolerances.

TEST(Solve, IndexThreePendulumAtThirteenTolerances) {
  // The reference comes from the pendulum in its angle form, an ordinary system of two equations
  // solved by a separate solver at 1e-13. fromAngle() turns angle and angular velocity into the
  // components compared below.
  const std::vector<double> angle =
      reference::solve({2, stiff::pendulum::angleRhs, nullptr, nullptr}, 0.0, {M_PI / 2, 0.0},
                       {stiff::pendulum::xEnd}, 1e-13, 1e-13)[0];
  const std::vector<double> ref = stiff::pendulum::fromAngle(angle[0], angle[1]);
  taviro::Problem p;
  p.rhs = wrapRhs(stiff::pendulum::rhsIndex3);
  // Ones for the first four equations. The fifth diagonal entry is left untouched: that equation
  // is the constraint and has no derivative. The band {0, 0} below means that just the diagonal is
  // stored.
  p.mass = [](taviro::MatrixRef m) {
    for (int i = 0; i < 4; ++i)
      m(i, i) = 1.0;
  };
  p.massBand = taviro::Band{0, 0};
  p.t0 = 0.0;
  p.tEnd = stiff::pendulum::xEnd;
  p.y0.assign(stiff::pendulum::start, stiff::pendulum::start + 5);
  p.index1Count = 2;
  p.index2Count = 2;
  p.index3Count = 1;
  for (int k = 0; k <= 12; ++k) {
    // Half a decade per step: k = 0 gives 1e-4, k = 4 gives 1e-6 and k = 12 gives 1e-10.
    const double tol = std::pow(10.0, -4.0 - 0.5 * k);
    const taviro::Solution s = taviro::solve(p, {.rtol = tol, .atol = tol});
    double worst = 0.0;
    // The fifth component, the one of index 3, is left out of the error.
    for (int i = 0; i < 4; ++i)
      worst = std::fmax(worst,
                        std::fabs(s.yFinal[static_cast<std::size_t>(i)] - ref[static_cast<std::size_t>(i)]));
    const double digits = -std::log10(worst);
    SCOPED_TRACE(testing::Message() << "tol " << tol << " digits " << digits << " " << statisticsOf(s));
    ASSERT_EQ(s.status, taviro::Status::success) << s.message;
    // Accuracy is demanded at two tolerances, 3 digits at 1e-6 and 6 digits at 1e-10; at the
    // others the run must just succeed.
    if (k == 4) {
      EXPECT_GE(digits, 3.0);
    }
    if (k == 12) {
      EXPECT_GE(digits, 6.0);
    }
  }
  // Without the rule: the status and the integrator's own lines, nothing on the console.
  testing::internal::CaptureStdout();
  // The same problem at 1e-5 with the classical rule, which cannot finish it. stdout is captured
  // around the call to show that the integrator's lines go into the message instead.
  const taviro::Solution s = taviro::solve(p, {.rtol = 1e-5, .atol = 1e-5, .robustDae = false});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.status, taviro::Status::stepSizeTooSmall);
  // rfind with position 0 can match at the very start alone, so this tests a prefix. The texts are
  // the integrator's own and are compared character by character, the zero in "T0O" included.
  EXPECT_EQ(s.message.rfind(" EXIT OF RADAU AT X=", 0), 0u) << s.message;
  EXPECT_NE(s.message.find("\n STEP SIZE T0O SMALL, H="), std::string::npos) << s.message;
  EXPECT_LT(s.tFinal, p.tEnd);
  EXPECT_FALSE(s.succeeded());
}

TEST(Solve, StatusOfTooManySteps) {
  testing::internal::CaptureStdout();
  const taviro::Solution s = taviro::solve(oscillator(), {.maxSteps = 5});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.status, taviro::Status::tooManySteps);
  EXPECT_NE(s.message.find("\n MORE THAN NMAX = 5 STEPS ARE NEEDED"), std::string::npos) << s.message;
  // A run that gives up still returns what it has: the five accepted steps, with the last output
  // at the point reached.
  EXPECT_EQ(s.statistics.acceptedSteps, 5);
  EXPECT_EQ(s.t.back(), s.tFinal);
  EXPECT_STREQ(taviro::toString(s.status), "too many steps");
}

// ---------------------------------------------------------------------------------------------------
// MatrixRef: the band layout seen through (row, col), also with second-order column blocks.

TEST(Solve, MatrixRefBandLayout) {
  // One access to a band matrix. The expected index is (row - c + upper) + col * ld, where c is
  // the column within its block of stride columns. For row 1, column 3 with stride 2 and widths 1
  // and 1: c = 1 and ld = 3, so 1 - 1 + 1 + 3 * 3 = 10. The row beyond the matrix has an offset of
  // 4 - 3 = 1, which the band would allow, so the row itself must be checked.
  struct Case {
    const char* name;
    int rows, cols, lower, upper, secondOrderCount, stride;
    int row, col;
    int storageIndex;  // -1: outside the band
  };
  // clang-format off
  const Case cases[] = {
      {"diagonal",                  4, 4, 1, 2, 0, 4, 2, 2, 2 + 2 * 4},
      {"lowest of the band",        4, 4, 1, 2, 0, 4, 3, 2, 3 + 2 * 4},
      {"highest of the band",       4, 4, 1, 2, 0, 4, 0, 2, 0 + 2 * 4},
      {"below the band",            4, 4, 1, 2, 0, 4, 3, 1, -1},
      {"above the band",            4, 4, 1, 2, 0, 4, 0, 3, -1},
      {"second order, first block", 2, 6, 1, 1, 4, 2, 1, 3, 1 + 3 * 3},  // column 3 is column 1 of its block
      {"second order, last block",  2, 6, 1, 1, 4, 2, 0, 5, 0 + 5 * 3},  // column 5 is column 1 of its block
      {"second order, outside",     2, 6, 0, 1, 4, 2, 1, 2, -1},         // column 2 is column 0 of its block
      {"row beyond the matrix",     4, 4, 1, 2, 0, 4, 4, 3, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int ld = c.lower + c.upper + 1;
    std::vector<double> storage(static_cast<std::size_t>(ld * c.cols), 0.0);
    const taviro::MatrixRef m(storage.data(), ld, c.rows, c.cols, true, c.lower, c.upper, c.secondOrderCount,
                              c.stride);
    if (c.storageIndex < 0) {
      EXPECT_THROW(m(c.row, c.col), std::out_of_range);
    } else {
      // Compares addresses, not values, so that a wrong element cannot pass by holding the same
      // zero.
      EXPECT_EQ(&m(c.row, c.col), storage.data() + c.storageIndex);
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Invalid use: std::invalid_argument naming the reason, nothing integrated.

TEST(Solve, InvalidUseThrowsWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(taviro::Problem&, taviro::Options&)> spoil;
    const char* reason;  // part of the exception's text
  };
  const auto identity = [](taviro::MatrixRef m) {
    for (int i = 0; i < m.rows(); ++i)
      m(i, i) = 1.0;
  };
  const std::vector<Case> cases = {
      // sizes
      {"no right-hand side", [](auto& p, auto&) { p.rhs = nullptr; }, "rhs is empty"},
      {"no equations", [](auto& p, auto&) { p.y0.clear(); }, "y0 is empty"},
      {"per-component atol of the wrong size", [](auto&, auto& o) { o.atolPerComponent = {1e-6}; },
       "one value per component"},
      {"index counts that do not add up", [](auto& p, auto&) { p.index1Count = 1; }, "must equal the number"},
      {"negative index count", [](auto& p, auto&) { p.index3Count = -1; }, "must not be negative"},
      {"second-order count above n", [](auto& p, auto&) { p.secondOrderCount = 2; }, "secondOrderCount"},
      {"negative stride", [](auto& p, auto&) { p.secondOrderStride = -1; }, "must not be negative"},
      {"stride without a second-order count", [](auto& p, auto&) { p.secondOrderStride = 1; },
       "without a secondOrderCount"},
      // interval and values
      {"empty interval", [](auto& p, auto&) { p.tEnd = p.t0; }, "empty interval"},
      {"infinite end", [](auto& p, auto&) { p.tEnd = INFINITY; }, "finite"},
      {"NaN start value", [](auto& p, auto&) { p.y0[0] = NAN; }, "not finite"},
      // tolerances
      {"rtol at the rounding level", [](auto&, auto& o) { o.rtol = 1e-15; }, "rtol"},
      {"rtol NaN", [](auto&, auto& o) { o.rtol = NAN; }, "rtol"},
      {"atol zero", [](auto&, auto& o) { o.atol = 0.0; }, "atol"},
      {"per-component atol negative",
       [](auto&, auto& o) {
         o.atolPerComponent = {1e-6, -1.0};
       },
       "finite positive"},
      // band widths
      {"negative Jacobian band",
       [](auto& p, auto&) {
         p.jacobianBand = taviro::Band{-1, 0};
       },
       "negative width"},
      {"negative mass band",
       [identity](auto& p, auto&) {
         p.mass = identity;
         p.massBand = taviro::Band{0, -1};
       },
       "negative width"},
      {"mass band without a mass matrix",
       [](auto& p, auto&) {
         p.massBand = taviro::Band{0, 0};
       },
       "without a mass matrix"},
      {"full mass with a band Jacobian",
       [identity](auto& p, auto&) {
         p.mass = identity;
         p.jacobianBand = taviro::Band{0, 0};
       },
       "must lie within"},
      // steps and stages
      {"negative initial step", [](auto&, auto& o) { o.initialStep = -1.0; }, "initialStep"},
      {"negative maximum step", [](auto&, auto& o) { o.maxStep = -1.0; }, "maxStep"},
      {"no steps allowed", [](auto&, auto& o) { o.maxSteps = 0; }, "maxSteps"},
      {"stage count 4", [](auto&, auto& o) { o.maxStages = 4; }, "1, 3, 5 or 7"},
      {"stage range reversed", [](auto&, auto& o) { o.minStages = 5, o.maxStages = 3; },
       "minStages <= maxStages"},
      {"first stage count outside the range", [](auto&, auto& o) { o.initialStages = 1; }, "initialStages"},
      // outputs and events
      {"output time beyond the end",
       [](auto&, auto& o) {
         o.outputTimes = {1.0, 11.0};
       },
       "within [t0, tEnd]"},
      {"output times out of order",
       [](auto&, auto& o) {
         o.outputTimes = {2.0, 1.0};
       },
       "strictly ordered"},
      {"event without a function", [](auto&, auto& o) { o.events.resize(1); }, "without a function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taviro::Problem p = oscillator();
    taviro::Options o;
    int rhsCalls = 0;
    p.rhs = [&rhsCalls, rhs = p.rhs](double t, std::span<const double> y, std::span<double> f) {
      ++rhsCalls;
      rhs(t, y, f);
    };
    c.spoil(p, o);
    try {
      (void)taviro::solve(p, o);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    EXPECT_EQ(rhsCalls, 0);
  }
}

// An exception of a callback leaves solve() as it is; the next call works as before.
TEST(Solve, CallbackExceptionsPropagate) {
  taviro::Problem p = oscillator();
  // The oscillator's matrix has rows 0 and 1, so the access throws std::out_of_range inside the
  // callback, and the exception has to come out of solve() with its type unchanged.
  p.jacobian = [](double, std::span<const double>, taviro::MatrixRef m) { m(2, 0) = 1.0; };  // no row 2
  EXPECT_THROW((void)taviro::solve(p), std::out_of_range);
  const taviro::Solution s = taviro::solve(oscillator());
  EXPECT_EQ(s.status, taviro::Status::success);
  // Two fresh runs after the failure must also agree with each other in their counters.
  EXPECT_EQ(statisticsOf(s), statisticsOf(taviro::solve(oscillator())));
}

// ---------------------------------------------------------------------------------------------------
// Re-entrancy: a solve() inside a callback of another, and solves on several threads at once.

bool sameOutcome(const taviro::Solution& a, const taviro::Solution& b) {
  // Exact equality throughout, with the sizes compared first because the loop indexes both lists.
  // The message, tFinal and the dense solution are not compared; the nested test checks the dense
  // solution on its own.
  if (a.events.size() != b.events.size())
    return false;
  for (std::size_t k = 0; k < a.events.size(); ++k) {
    if (a.events[k].t != b.events[k].t || a.events[k].y != b.events[k].y ||
        a.events[k].index != b.events[k].index)
      return false;
  }
  return a.status == b.status && a.t == b.t && a.y == b.y && a.yFinal == b.yFinal &&
         statisticsOf(a) == statisticsOf(b);
}

// The event function runs a whole integration of its own at every sample; the outer call's outputs,
// events and dense solution, all made from its dense output around those nested calls, are unchanged.
TEST(Solve, NestedSolveInsideAnEventFunction) {
  taviro::Options plain;
  plain.rtol = plain.atol = 1e-8;
  plain.outputTimes = {0.5, 1.5, 4.0, 7.25, 10.0};
  plain.denseOutput = true;
  plain.events = {{[](double, std::span<const double> y) { return y[0] - 0.25; }}};
  int nestedCalls = 0;
  taviro::Options nesting = plain;
  // Returns the same value as the plain event function, so a difference between the two outer runs
  // can come from the nested calls alone. The inner interval [0, 1 + t] changes with each sample
  // and contains the output time 0.5 for every t >= 0.
  nesting.events[0].g = [&nestedCalls](double t, std::span<const double> y) {
    taviro::Problem inner;
    inner.rhs = [](double, std::span<const double> z, std::span<double> f) { f[0] = -1000.0 * (z[0] - 1.0); };
    inner.t0 = 0.0;
    inner.tEnd = 1.0 + t;
    inner.y0 = {0.0};
    // Outputs inside the step interpolate the inner call's own dense output.
    const taviro::Solution s = taviro::solve(inner, {.rtol = 1e-6, .atol = 1e-6, .outputTimes = {0.5}});
    // Counts the inner runs that succeeded and delivered their one output, so the check below also
    // fails if the nested calls go wrong quietly.
    nestedCalls += s.status == taviro::Status::success && s.t.size() == 1 ? 1 : 0;
    return y[0] - 0.25;
  };
  const taviro::Solution expected = taviro::solve(oscillator(), plain);
  const taviro::Solution nested = taviro::solve(oscillator(), nesting);
  EXPECT_GT(nestedCalls, 50);
  EXPECT_TRUE(sameOutcome(nested, expected));
  EXPECT_EQ(nested.dense(3.3), expected.dense(3.3));
  // sin t = 0.25 at 0.253, 2.889, 6.536 and 9.172 within [0, 10].
  EXPECT_EQ(expected.events.size(), 4u);
}

// Eight different integrations at once give what they give one after another, bit for bit.
TEST(Solve, EightThreadsAtOnceGiveTheSequentialResults) {
  std::vector<std::pair<taviro::Problem, taviro::Options>> runs;
  for (auto [name, setup] : standardRuns()) {
    Converted c = convert(setup);
    runs.push_back({c.problem, c.options});
    // The first six setups: two of Van der Pol, three of Robertson and the Brusselator with
    // differences. Events with dense output and a run with output times follow as the seventh and
    // eighth.
    if (runs.size() == 6)
      break;
  }
  taviro::Options withEvents;
  withEvents.events = {{[](double, std::span<const double> y) { return y[0]; }}};
  withEvents.denseOutput = true;
  runs.push_back({oscillator(), withEvents});
  // Declared in the test's own scope because the problem points to its data; it has to last until
  // the threads are joined.
  std::vector<double> lambda = {-1e4};
  runs.push_back({protheroRobinson(lambda), {.outputTimes = {0.5, 1.0, 4.5}}});
  ASSERT_EQ(runs.size(), 8u);

  // concurrent gets its full size up front. Each thread assigns to its own element, and the vector
  // is not resized while they run.
  std::vector<taviro::Solution> sequential, concurrent(runs.size());
  for (const auto& [problem, options] : runs)
    sequential.push_back(taviro::solve(problem, options));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // k is captured by value, since the loop goes on changing it while the thread starts. The
    // vectors are captured by reference and outlive the threads.
    threads.emplace_back([&, k] { concurrent[k] = taviro::solve(runs[k].first, runs[k].second); });
  }
  // Joined before a result is read; a std::thread destroyed while still joinable would end the
  // program.
  for (std::thread& thread : threads)
    thread.join();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "run " << k);
    EXPECT_TRUE(sameOutcome(concurrent[k], sequential[k]));
  }
}

}  // namespace

// The last step ends where the integrator's sum of step sizes ends, which can be a rounding short of
// tEnd; an output time at tEnd must still be delivered, with the final state.
TEST(Solve, OutputTimeAtEndIsDeliveredWhateverTheRounding) {
  int missed = 0;
  std::vector<double> lambda = {-1e3};
  for (int k = 1; k <= 200; ++k) {
    taviro::Problem p = protheroRobinson(lambda);
    const double scale = std::pow(10.0, k % 8 - 6);
    p.t0 = scale * (0.1 * k / 7.0);
    p.tEnd = p.t0 + scale * (0.3 + 1.7 * k / 13.0);
    stiff::protheroRobinson::exact(p.t0, p.y0.data());
    const taviro::Solution s = taviro::solve(p, {.rtol = 1e-6, .atol = 1e-6, .outputTimes = {p.tEnd}});
    ASSERT_EQ(s.status, taviro::Status::success);
    if (s.t.size() != 1) {
      ++missed;
      continue;
    }
    EXPECT_EQ(s.t[0], p.tEnd);
    EXPECT_NEAR(s.state(0)[0], s.yFinal[0], 1e-15 * std::fabs(s.yFinal[0]));
  }
  EXPECT_EQ(missed, 0);
}
