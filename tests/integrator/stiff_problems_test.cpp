// Accuracy of the integrator on standard stiff problems, through the public RADAU: significant
// correct digits scd = -log10 max_i |y_i - ref_i| / max(|ref_i|, floor_i) at RTOL = ATOL from 1e-6
// to 1e-10. The floor of every component is ATOL/RTOL: errors are measured relative to the size of
// the solution where it is small.
//
// Robertson to 1e11 runs with ATOL = 1e-6*RTOL: with ATOL = RTOL = 1e-6 the absolute tolerance is
// ten million times the size of y2 (about 1e-13 late in the run), y2 settles at about -4e-6, and
// on that non-physical branch y1' = -0.04 y1 + 1e4 y2 y3 drives y1 to -4e7 by 1e11. The local error
// control is satisfied throughout; the ODE itself is unstable for negative y2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include <radau_runner.h>
#include <reference_solver.h>
#include <stiff_problems.h>

namespace {

using radau_test::RunSetup;

// References computed once per test program with the independent extrapolation solver.
const std::vector<double>& robertsonAt1e5() {
  static const std::vector<double> value = reference::solve({3, stiff::robertson::rhs, nullptr, nullptr}, 0.0,
                                                            {1.0, 0.0, 0.0}, {1e5}, 1e-12, 1e-20)[0];
  return value;
}
const std::vector<double>& brusselatorAtEnd() {
  using namespace stiff::brusselator;
  static const std::vector<double> value =
      reference::solve({n, rhs, nullptr, nullptr}, 0.0, initial(), {xEnd}, 1e-12, 1e-12)[0];
  return value;
}
const std::vector<double>& chainAtEnd() {
  using namespace stiff::dampedChain;
  static const std::vector<double> value =
      reference::solve({n, rhs, nullptr, nullptr}, 0.0, initial(), {xEnd}, 1e-12, 1e-12)[0];
  return value;
}

RunSetup vanDerPol(bool analytic, std::vector<std::pair<int, int>> iwork = {}) {
  using namespace stiff::vanDerPol;
  RunSetup setup;
  setup.n = 2;
  setup.rhs = rhs;
  setup.jac = analytic ? jac : nullptr;
  setup.y = {start[0], start[1]};
  setup.xEnd = xEnd;
  setup.iwork = std::move(iwork);
  return setup;
}

RunSetup robertson(double xEnd) {
  RunSetup setup;
  setup.n = 3;
  setup.rhs = stiff::robertson::rhs;
  setup.y = {1.0, 0.0, 0.0};
  setup.xEnd = xEnd;
  return setup;
}

// The DAE form: kind 3 with the band (diagonal) mass matrix, kind 5 with the full one.
RunSetup robertsonDae(bool fullMass) {
  RunSetup setup = robertson(1e5);
  setup.rhs = stiff::robertson::daeRhs;
  setup.jac = stiff::robertson::daeJac;
  setup.mas = fullMass ? stiff::robertson::fullMass : stiff::robertson::bandMass;
  setup.massLowerBandwidth = fullMass ? 3 : 0;
  setup.massUpperBandwidth = fullMass ? 3 : 0;
  return setup;
}

enum class JacobianForm { bandAnalytic, bandDifferences, fullDifferences, hessenberg };
RunSetup brusselator(JacobianForm form) {
  using namespace stiff::brusselator;
  RunSetup setup;
  setup.n = n;
  setup.rhs = rhs;
  setup.y = initial();
  setup.xEnd = xEnd;
  if (form == JacobianForm::bandAnalytic || form == JacobianForm::bandDifferences) {
    setup.jacLowerBandwidth = setup.jacUpperBandwidth = bandwidth;
  }
  if (form == JacobianForm::bandAnalytic)
    setup.jac = bandJac;
  if (form == JacobianForm::hessenberg)
    setup.iwork = {{taviro::radau::slots::hessenbergRequest, 1}};
  return setup;
}

enum class ChainForm { firstOrder, secondOrderFull, secondOrderAnalytic, secondOrderBand };
RunSetup chain(ChainForm form) {
  using namespace stiff::dampedChain;
  RunSetup setup;
  setup.n = n;
  setup.rhs = rhs;
  setup.y = initial();
  setup.xEnd = xEnd;
  if (form != ChainForm::firstOrder) {
    setup.iwork = {{taviro::radau::slots::secondOrderCount, m}, {taviro::radau::slots::secondOrderStride, m}};
  }
  if (form == ChainForm::secondOrderAnalytic)
    setup.jac = jacReduced;
  if (form == ChainForm::secondOrderBand)
    setup.jacLowerBandwidth = setup.jacUpperBandwidth = 1;
  return setup;
}

struct Case {
  const char* name;
  std::function<RunSetup()> setup;
  std::function<std::vector<double>()> reference;
  double referenceDigits;   // digits to which the reference itself is known
  double atolFactor = 1.0;  // ATOL = atolFactor*RTOL; the floor of every component is atolFactor
};

const std::vector<Case>& cases() {
  using namespace stiff;
  static const std::vector<Case> table = {
      // published references
      {"VanDerPol", [] { return vanDerPol(false); },
       [] { return std::vector<double>(vanDerPol::referenceAt2, vanDerPol::referenceAt2 + 2); }, 11.0},
      {"VanDerPolAnalyticJacobian", [] { return vanDerPol(true); },
       [] { return std::vector<double>(vanDerPol::referenceAt2, vanDerPol::referenceAt2 + 2); }, 11.0},
      // options that change the path of the loop
      {"VanDerPolZeroStartValues",
       [] {
         return vanDerPol(false, {{taviro::radau::slots::zeroStartValues, 1}});
       },
       [] { return std::vector<double>(vanDerPol::referenceAt2, vanDerPol::referenceAt2 + 2); }, 11.0},
      {"VanDerPolClassicalController",
       [] {
         return vanDerPol(false, {{taviro::radau::slots::stepControlMode, 2}});
       },
       [] { return std::vector<double>(vanDerPol::referenceAt2, vanDerPol::referenceAt2 + 2); }, 11.0},
      {"VanDerPolOneToSevenStages",
       [] {
         return vanDerPol(false,
                          {{taviro::radau::slots::minStages, 1}, {taviro::radau::slots::initialStages, 1}});
       },
       [] { return std::vector<double>(vanDerPol::referenceAt2, vanDerPol::referenceAt2 + 2); }, 11.0},
      {"Robertson1e11", [] { return robertson(1e11); },
       [] { return std::vector<double>(robertson::referenceAt1e11, robertson::referenceAt1e11 + 3); }, 11.0,
       1e-6},
      // references of the extrapolation solver
      {"Robertson1e5", [] { return robertson(1e5); }, robertsonAt1e5, 11.0},
      {"RobertsonDaeBandMass", [] { return robertsonDae(false); }, robertsonAt1e5, 11.0},
      {"RobertsonDaeFullMass", [] { return robertsonDae(true); }, robertsonAt1e5, 11.0},
      {"BrusselatorBandAnalytic", [] { return brusselator(JacobianForm::bandAnalytic); }, brusselatorAtEnd,
       11.0},
      {"BrusselatorBandDifferences", [] { return brusselator(JacobianForm::bandDifferences); },
       brusselatorAtEnd, 11.0},
      {"BrusselatorFull", [] { return brusselator(JacobianForm::fullDifferences); }, brusselatorAtEnd, 11.0},
      {"BrusselatorHessenberg", [] { return brusselator(JacobianForm::hessenberg); }, brusselatorAtEnd, 11.0},
      {"ChainFirstOrder", [] { return chain(ChainForm::firstOrder); }, chainAtEnd, 11.0},
      {"ChainSecondOrder", [] { return chain(ChainForm::secondOrderFull); }, chainAtEnd, 11.0},
      {"ChainSecondOrderAnalytic", [] { return chain(ChainForm::secondOrderAnalytic); }, chainAtEnd, 11.0},
      {"ChainSecondOrderBand", [] { return chain(ChainForm::secondOrderBand); }, chainAtEnd, 11.0},
  };
  return table;
}

// Shown by the test runner in place of the raw bytes of a row.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class StiffProblemAccuracy : public testing::TestWithParam<Case> {};

TEST_P(StiffProblemAccuracy, ReachesTheTolerance) {
  const Case& c = GetParam();
  const std::vector<double> ref = c.reference();
  for (double tol : {1e-6, 1e-8, 1e-10}) {
    RunSetup setup = c.setup();
    setup.rtol = tol;
    setup.atol = c.atolFactor * tol;
    const radau_test::Result result = radau_test::run(setup);
    const std::vector<double> floor(setup.n, c.atolFactor);
    const double scd = stiff::significantDigits(result.Y.data(), ref.data(), floor.data(), setup.n);
    SCOPED_TRACE(testing::Message() << c.name << " tol " << tol << ": scd " << scd << " " << result.statistics
                                    << "\n"
                                    << result.output);
    ASSERT_EQ(result.returnCode, 1);
    EXPECT_EQ(result.X, setup.xEnd);
    EXPECT_TRUE(result.output.empty());
    EXPECT_GE(scd, std::min(-std::log10(tol), c.referenceDigits) - 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Radau, StiffProblemAccuracy, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace

// Regression: the seven-stage Newton iteration in eigen-coordinates broke E5's conserved y2 - y3 - y4
// by 2-4e-24 at tight tolerances (T7^-1 ~ 300 makes W ~ 500 |Z|, and the round-off of each
// component's W went into Z), so y2 and y3, which end near 9e-23, kept only 4 digits. For each stage
// count held fixed, the break at the end and the digits against the floor 1e-20 (atol = rtol * 1e-20).
TEST(StiffProblemRoundOff, FixedStageCountKeepsE5Invariant) {
  struct Row {
    int stages;
    double maxBreak;
  };
  constexpr Row rows[] = {{3, 5e-25}, {5, 2e-25}, {7, 3e-25}};  // seven stages before: 2.8-3.5e-24
  const double floor[4] = {1e-20, 1e-20, 1e-20, 1e-20};
  for (const Row& row : rows) {
    for (const double tol : {3.2e-11, 1e-12, 3.2e-14}) {  // solve_ivp's rtol 1e-8, 1e-9, 1e-10
      RunSetup setup;
      setup.n = 4;
      setup.rhs = stiff::e5::rhs;
      setup.jac = stiff::e5::jac;
      setup.y.assign(stiff::e5::start, stiff::e5::start + 4);
      setup.xEnd = stiff::e5::xEnd;
      setup.rtol = tol;
      setup.atol = tol * 1e-20;
      setup.iwork = {{taviro::radau::slots::minStages, row.stages},
                     {taviro::radau::slots::maxStages, row.stages},
                     {taviro::radau::slots::initialStages, row.stages}};
      const radau_test::Result r = radau_test::run(setup);
      const double invariantBreak = std::fabs(r.Y[1] - r.Y[2] - r.Y[3]);
      const double scd = stiff::significantDigits(r.Y.data(), stiff::e5::referenceAt1e13, floor, 4);
      SCOPED_TRACE(testing::Message() << row.stages << " stages, tol " << tol << ": break " << invariantBreak
                                      << ", scd " << scd << " " << r.statistics << "\n"
                                      << r.output);
      ASSERT_EQ(r.returnCode, 1);
      EXPECT_LT(invariantBreak, row.maxBreak);
    }
  }
}
