// The robust rule for systems with index-2/3 components (WORK(4) > 0): the planar pendulum in index-3
// form, which the classical Newton stopping test cannot integrate at loose tolerances, succeeds over
// the whole tolerance range; the index-2 form and the forced DAEs are no worse; ordinary differential
// equations and index-1 systems run bit for bit as without the rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <radau_runner.h>
#include <reference_solver.h>
#include <stiff_problems.h>

namespace {

using radau_test::RunSetup;
namespace pendulum = stiff::pendulum;

constexpr double kRobustFloor = 0.1;

// Positions and velocities at t = 10 from the angle form, solved tightly by the reference solver.
const std::vector<double>& pendulumAtEnd() {
  static const std::vector<double> value = [] {
    const std::vector<double> angle = reference::solve({2, pendulum::angleRhs, nullptr, nullptr}, 0.0,
                                                       {M_PI / 2, 0.0}, {pendulum::xEnd}, 1e-13, 1e-13)[0];
    return pendulum::fromAngle(angle[0], angle[1]);
  }();
  return value;
}

RunSetup pendulumRun(int index, double tol, double rateFloor) {
  RunSetup setup;
  setup.n = pendulum::n;
  setup.rhs = index == 3 ? pendulum::rhsIndex3 : pendulum::rhsIndex2;
  setup.mas = pendulum::mass;
  setup.y.assign(pendulum::start, pendulum::start + pendulum::n);
  setup.xEnd = pendulum::xEnd;
  setup.rtol = setup.atol = tol;
  if (index == 3) {
    setup.iwork = {{taviro::radau::slots::index1Count, 2},
                   {taviro::radau::slots::index2Count, 2},
                   {taviro::radau::slots::index3Count, 1}};
  } else {
    setup.iwork = {{taviro::radau::slots::index1Count, 2}, {taviro::radau::slots::index2Count, 3}};
  }
  setup.work = {{taviro::radau::slots::robustDaeRateFloor, rateFloor}};
  return setup;
}

// Correct digits of positions and velocities (all of order 1): -log10 of the largest error.
double pendulumDigits(const radau_test::Result& r) {
  const std::vector<double>& ref = pendulumAtEnd();
  double worst = 0.0;
  for (int i = 0; i < 4; ++i)
    worst = std::fmax(worst, std::fabs(r.Y[i] - ref[i]));
  return -std::log10(worst);
}

// rtol = atol = 1e-4, 10^-4.5, ..., 1e-10.
std::vector<double> thirteenTolerances() {
  std::vector<double> tolerances;
  for (int k = 0; k <= 12; ++k)
    tolerances.push_back(std::pow(10.0, -4.0 - 0.5 * k));
  return tolerances;
}

// Regression: with the classical rule the first Newton judgment of a step trusts the rate of the
// first two increments, dominated by the far-off start of the multiplier; the constraint residual it
// leaves becomes an error floor and the run ends with "STEP SIZE T0O SMALL".
TEST(RobustDae, ClassicalRuleFailsOnTheIndexThreePendulum) {
  for (double tol : {1e-4, 1e-5, 1e-6}) {
    const radau_test::Result r = radau_test::run(pendulumRun(3, tol, 0.0));
    SCOPED_TRACE(testing::Message() << "tol " << tol << " " << r.statistics);
    EXPECT_EQ(r.returnCode, taviro::radau::codes::stepSizeTooSmall) << r.output;
    EXPECT_LT(r.X, pendulum::xEnd);
  }
}

TEST(RobustDae, IndexThreePendulumSucceedsForThirteenTolerances) {
  for (double tol : thirteenTolerances()) {
    const radau_test::Result r = radau_test::run(pendulumRun(3, tol, kRobustFloor));
    const double digits = pendulumDigits(r);
    SCOPED_TRACE(testing::Message() << "tol " << tol << " digits " << digits << " " << r.statistics);
    ASSERT_EQ(r.returnCode, taviro::radau::codes::endReached) << r.output;
    EXPECT_EQ(r.X, pendulum::xEnd);
    // At least 3 digits at 1e-6, 6 at 1e-10, and in between no fewer than the tolerance's exponent
    // minus 3.5 (measured: 2.8 at 1e-4 to 7.7 at 1e-10).
    EXPECT_GE(digits, -std::log10(tol) - 3.5);
    if (tol == 1e-6) {
      EXPECT_GE(digits, 3.0);
    }
    if (tol == 1e-10) {
      EXPECT_GE(digits, 6.0);
    }
  }
}

// The index-2 form succeeds with either rule; the robust one loses at most a digit anywhere.
TEST(RobustDae, IndexTwoPendulumNoWorse) {
  for (double tol : thirteenTolerances()) {
    const radau_test::Result classical = radau_test::run(pendulumRun(2, tol, 0.0));
    const radau_test::Result robust = radau_test::run(pendulumRun(2, tol, kRobustFloor));
    SCOPED_TRACE(testing::Message() << "tol " << tol << " classical " << pendulumDigits(classical) << " "
                                    << classical.statistics << ", robust " << pendulumDigits(robust) << " "
                                    << robust.statistics);
    ASSERT_EQ(classical.returnCode, taviro::radau::codes::endReached);
    ASSERT_EQ(robust.returnCode, taviro::radau::codes::endReached);
    EXPECT_GE(pendulumDigits(robust), pendulumDigits(classical) - 1.0);
  }
}

// The forced index-2 and index-3 systems of the step-loop tests, with the same error bounds.
TEST(RobustDae, ForcedDaesKeepTheirAccuracy) {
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
      setup.work = {{taviro::radau::slots::robustDaeRateFloor, kRobustFloor}};
      const radau_test::Result r = radau_test::run(setup);
      double exact[3];
      stiff::forcedDae::exact(n, 3.0, exact);
      const double bound[3] = {tol, 100.0 * tol, std::sqrt(tol)};  // index 1, 2, 3
      SCOPED_TRACE(testing::Message() << "index " << n << " tol " << tol << " " << r.statistics);
      ASSERT_EQ(r.returnCode, taviro::radau::codes::endReached) << r.output;
      for (int i = 0; i < n; ++i)
        EXPECT_LT(std::fabs(r.Y[i] - exact[i]), bound[i]) << "component " << i + 1;
    }
  }
}

// Without index-2/3 components WORK(4) changes nothing: same statistics, same bits.
TEST(RobustDae, OdesAndIndexOneSystemsUnchanged) {
  RunSetup vanDerPol;
  vanDerPol.n = 2;
  vanDerPol.rhs = stiff::vanDerPol::rhs;
  vanDerPol.y = {stiff::vanDerPol::start[0], stiff::vanDerPol::start[1]};
  vanDerPol.xEnd = stiff::vanDerPol::xEnd;
  RunSetup robertsonDae;
  robertsonDae.n = 3;
  robertsonDae.rhs = stiff::robertson::daeRhs;
  robertsonDae.jac = stiff::robertson::daeJac;
  robertsonDae.mas = stiff::robertson::bandMass;
  robertsonDae.y = {1.0, 0.0, 0.0};
  robertsonDae.xEnd = 1e5;
  for (RunSetup setup : {vanDerPol, robertsonDae}) {
    const radau_test::Result classical = radau_test::run(setup);
    setup.work = {{taviro::radau::slots::robustDaeRateFloor, kRobustFloor}};
    const radau_test::Result robust = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << "n = " << setup.n);
    ASSERT_EQ(classical.returnCode, taviro::radau::codes::endReached);
    EXPECT_EQ(robust.statistics, classical.statistics);
    EXPECT_EQ(robust.Y, classical.Y);
    EXPECT_EQ(robust.H, classical.H);
  }
}

}  // namespace
