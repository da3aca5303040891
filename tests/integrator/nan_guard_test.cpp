// Values that are not numbers never pass as a successful step: a NaN the integrator can step around
// (a region the true solution never enters) is stepped around, one it cannot ends through the
// step-size exit with the last good state in Y.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <radau_runner.h>
#include <reference_solver.h>
#include <stiff_problems.h>

namespace {

// y1' = -1000 (y1 - 1e-3), y2' = sqrt(y1): y1 decays from 1 to 1e-3 and stays positive, but the
// iterates and stage values of a step far too large for the transient go negative, where sqrt
// gives NaN.
int nanEvaluations = 0;
void sqrtDecay(int*, double*, double* y, double* f, double*, int*) {
  f[0] = -1000.0 * (y[0] - 1e-3);
  f[1] = std::sqrt(y[0]);
  if (std::isnan(f[1]))
    ++nanEvaluations;
}

TEST(NanGuard, SteppedAroundWhenTheSolutionNeverGoesThere) {
  const std::vector<double> reference =
      reference::solve({2, sqrtDecay, nullptr, nullptr}, 0.0, {1.0, 0.0}, {2.0}, 1e-12, 1e-12)[0];
  for (double H : {0.5, 1.0, 2.0}) {
    for (double tol : {1e-4, 1e-6, 1e-8}) {
      radau_test::RunSetup setup;
      setup.n = 2;
      setup.rhs = sqrtDecay;
      setup.y = {1.0, 0.0};
      setup.xEnd = 2.0;
      setup.H = H;
      setup.rtol = setup.atol = tol;
      nanEvaluations = 0;
      const radau_test::Result r = radau_test::run(setup);
      SCOPED_TRACE(testing::Message() << "H " << H << " tol " << tol << " NaN evaluations " << nanEvaluations
                                      << " " << r.statistics << "\n"
                                      << r.output);
      ASSERT_EQ(r.returnCode, 1);
      EXPECT_TRUE(std::isfinite(r.Y[0]) && std::isfinite(r.Y[1]));
      EXPECT_NEAR(r.Y[0], reference[0], 10 * tol * (1 + std::fabs(reference[0])));
      EXPECT_NEAR(r.Y[1], reference[1], 10 * tol * (1 + std::fabs(reference[1])));
    }
  }
}

// Prothero-Robinson whose right-hand side is NaN beyond x = 1.
void nanBeyondOne(int* n, double* x, double* y, double* f, double* realParams, int* intParams) {
  stiff::protheroRobinson::rhs(n, x, y, f, realParams, intParams);
  if (*x > 1.0)
    f[0] = f[1] = std::nan("");
}

TEST(NanGuard, EndsWithTheStepSizeExitAndTheLastGoodState) {
  double lambda = -100.0;
  radau_test::RunSetup setup;
  setup.n = 2;
  setup.rhs = nanBeyondOne;
  setup.y = {0.0, 0.0};
  setup.xEnd = 2.0;
  setup.rtol = setup.atol = 1e-8;
  setup.realParams = &lambda;
  const radau_test::Result r = radau_test::run(setup);
  SCOPED_TRACE(testing::Message() << r.statistics << "\n" << r.output);
  ASSERT_EQ(r.returnCode, -3);
  EXPECT_LE(r.X, 1.0);
  EXPECT_GT(r.X, 0.99);
  EXPECT_EQ(r.output.find(" EXIT OF RADAU AT X=        0.1000E+01\n STEP SIZE T0O SMALL, H= "), 0u);
  double exact[2];
  stiff::protheroRobinson::exact(r.X, exact);
  EXPECT_NEAR(r.Y[0], exact[0], 1e-6);
  EXPECT_NEAR(r.Y[1], exact[1], 1e-6);
}

}  // namespace
