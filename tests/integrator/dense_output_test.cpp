// Dense output from inside an observer: exact at the end of the step, the start value at its start,
// the exact solution in between, linear with one stage. Inside a step the collocation polynomial is
// accurate to the stage order s only (the end points to order 2s - 1), so the interior bound is a
// hundred times the tolerance (the runs here take 20 steps or so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <radau_runner.h>
#include <stiff_problems.h>

namespace {

struct DenseCheck {
  std::vector<double> previousY;
  double worstInterior = 0.0;  // |p(x) - y(x)| at interior points
  double worstStart = 0.0;     // |p(stepStart) - y_old|
  double worstLinear = 0.0;    // one stage: |p(mid) - (y_old + y_new)/2|
  int endMismatches = 0;       // p(x) != cont(i) at the end of the step
  int steps = 0;
  bool oneStage = false;
};
DenseCheck check;

void denseObserver(int* callNumber, double* stepStart, double* x, double* y, double* cont, int* contLength,
                   int* n, double*, int*, int*) {
  if (*callNumber > 1) {
    ++check.steps;
    for (int i = 1; i <= *n; ++i) {
      double at = *x;
      if (interpolateDense(&i, &at, cont, contLength) != cont[i - 1])
        ++check.endMismatches;
      at = *stepStart;
      check.worstStart = std::max(
          check.worstStart, std::fabs(interpolateDense(&i, &at, cont, contLength) - check.previousY[i - 1]));
      for (double theta : {0.2, 0.5, 0.9}) {
        double inner = *stepStart + theta * (*x - *stepStart);
        double exact[2];
        stiff::protheroRobinson::exact(inner, exact);
        const double p = interpolateDense(&i, &inner, cont, contLength);
        check.worstInterior = std::max(check.worstInterior, std::fabs(p - exact[i - 1]));
        if (check.oneStage && theta == 0.5) {
          check.worstLinear =
              std::max(check.worstLinear, std::fabs(p - 0.5 * (check.previousY[i - 1] + y[i - 1])));
        }
      }
    }
  }
  check.previousY.assign(y, y + *n);
}

TEST(DenseOutput, FollowsTheSolutionInsideEachStep) {
  struct Case {
    const char* name;
    int stages;  // 0: variable (3 .. 7)
    double tol;
    double interiorBound;
  };
  // clang-format off
  const Case cases[] = {
      {"variable stages",   0, 1e-6, 1e-4},
      {"variable stages",   0, 1e-9, 1e-7},
      {"three stages",      3, 1e-7, 1e-5},
      {"one stage",         1, 1e-4, 1e-2},
  };
  // clang-format on
  for (const Case& c : cases) {
    double lambda = -1e4;
    radau_test::RunSetup setup;
    setup.n = 2;
    setup.rhs = stiff::protheroRobinson::rhs;
    setup.y = {0.0, 0.0};
    setup.xEnd = 3.0;
    setup.rtol = setup.atol = c.tol;
    setup.realParams = &lambda;
    setup.observer = denseObserver;
    if (c.stages != 0) {
      setup.iwork = {{taviro::radau::slots::minStages, c.stages},
                     {taviro::radau::slots::maxStages, c.stages},
                     {taviro::radau::slots::initialStages, c.stages}};
    }
    check = DenseCheck{};
    check.oneStage = c.stages == 1;
    const radau_test::Result r = radau_test::run(setup);
    SCOPED_TRACE(testing::Message() << c.name << " tol " << c.tol << ": interior " << check.worstInterior
                                    << " start " << check.worstStart << " " << r.statistics);
    ASSERT_EQ(r.returnCode, 1);
    EXPECT_EQ(check.steps, r.statistics.acceptedCount);
    EXPECT_EQ(check.endMismatches, 0);
    EXPECT_LT(check.worstStart, 1e-13);
    EXPECT_LT(check.worstInterior, c.interiorBound);
    if (check.oneStage) {
      EXPECT_LT(check.worstLinear, 1e-14);
    }
  }
}

}  // namespace
