// The estimated first step: the linear model step against the integrator's own first step, and the
// estimate's outcome on starts where the rates alone mislead it.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include <integrator/internal/initial_step.h>
#include <integrator/solve.h>

namespace {

using taviro::radau::internal::modelFirstStepError;
using taviro::radau::internal::StartModel;

// y1' = -1e6 (y1 - y2), y2' = -y2 + t from y = (0, 1): linear, forced in t, and off its slow manifold
// (a transient in y1), so the first step's error estimate is not a plain power of h.
constexpr double kRate = 1e6;
const std::vector<double> kJacobian = {-kRate, 0.0, kRate, -1.0};  // column by column
const std::vector<double> kY0 = {0.0, 1.0};

taviro::Problem linearProblem() {
  taviro::Problem p;
  p.rhs = [](double t, std::span<const double> y, std::span<double> f) {
    f[0] = -kRate * (y[0] - y[1]);
    f[1] = -y[1] + t;
  };
  p.jacobian = [](double, std::span<const double>, taviro::MatrixRef J) {
    J(0, 0) = -kRate;
    J(0, 1) = kRate;
    J(1, 1) = -1.0;
  };
  p.t0 = 0.0;
  p.tEnd = 1.0;
  p.y0 = kY0;
  return p;
}

// On a linear problem the model is the problem itself: its step is the integrator's first step, and
// its error norm decides the integrator's first acceptance, for every stage count and in both
// directions of time.
TEST(InitialStep, ModelStepIsTheIntegratorsFirstStep) {
  const double rtol = 1e-6;
  for (int stages : {1, 3, 5, 7}) {
    for (double direction : {1.0, -1.0}) {
      SCOPED_TRACE("stages " + std::to_string(stages) + ", direction " + std::to_string(direction));
      taviro::Problem p = linearProblem();
      p.tEnd = direction;
      const std::vector<double> f0 = {kRate * (kY0[1] - kY0[0]), -kY0[1]};
      const std::vector<double> g = {0.0, 1.0};  // f_t
      const double workRel = 0.1 * std::pow(rtol, (stages + 1.0) / (2.0 * stages));
      const std::vector<double> weights = {workRel + workRel * kY0[0], workRel + workRel * kY0[1]};
      const StartModel model{kY0, f0, g, kJacobian, weights};
      int accepted = 0, rejected = 0;
      for (double h = 1e-10; h < 0.5; h *= 3.0) {
        std::vector<double> end(2);
        const double err = modelFirstStepError(model, stages, direction * h, end);
        taviro::Options o;
        o.rtol = o.atol = rtol;
        o.minStages = o.maxStages = stages;
        o.initialStep = h;
        o.maxSteps = 5;  // the first steps only (backwards the transient grows)
        const taviro::Solution s = taviro::solve(p, o);
        const bool firstAccepted = s.t.size() > 1 && std::abs(s.t[1] - s.t[0]) == h;
        if (std::abs(std::log(err)) < 0.2)
          continue;  // too near the threshold for the rounding of the two computations
        EXPECT_EQ(firstAccepted, err < 1.0) << "h " << h << ", model error " << err;
        if (firstAccepted) {
          ++accepted;
          for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(s.state(1)[i] - kY0[i], end[i], 1e-12 * (1.0 + std::abs(end[i])));
        } else {
          ++rejected;
        }
      }
      EXPECT_GE(accepted, 2);
      EXPECT_GE(rejected, 2);
    }
  }
}

// The estimate through taviro::solve, on three starts: VDPOL off its slow manifold, where the
// rates alone ask for a step that is rejected three times; a smooth forced start, where they hold
// the step to one the controller grows by its largest factor twice; and ROBER, whose Jacobian at
// the start does not see the reaction the first product switches on, so the linear model must not
// widen the step (it would ask for 0.2 at rtol 1e-4, where the integrator takes 3e-5).
TEST(InitialStep, EstimateOnStartsThatMisleadTheRates) {
  taviro::Options o;
  o.estimateInitialStep = true;

  taviro::Problem vdpol;
  vdpol.rhs = [](double, std::span<const double> y, std::span<double> f) {
    f[0] = y[1];
    f[1] = ((1.0 - y[0] * y[0]) * y[1] - y[0]) / 1e-6;
  };
  vdpol.jacobian = [](double, std::span<const double> y, taviro::MatrixRef J) {
    J(0, 1) = 1.0;
    J(1, 0) = (-2.0 * y[0] * y[1] - 1.0) / 1e-6;
    J(1, 1) = (1.0 - y[0] * y[0]) / 1e-6;
  };
  vdpol.tEnd = 0.1;
  vdpol.y0 = {2.0, -0.66};
  o.rtol = o.atol = 1e-6;
  const taviro::Solution v = taviro::solve(vdpol, o);
  ASSERT_EQ(v.status, taviro::Status::success);
  EXPECT_EQ(v.t[1] - v.t[0], v.statistics.initialStep);  // the first attempt is accepted

  taviro::Problem forced;
  forced.rhs = [](double t, std::span<const double> y, std::span<double> f) { f[0] = -(y[0] - std::cos(t)); };
  forced.jacobian = [](double, std::span<const double>, taviro::MatrixRef J) { J(0, 0) = -1.0; };
  forced.tEnd = 100.0;
  forced.y0 = {0.0};
  o.rtol = o.atol = 1e-4;
  const taviro::Solution c = taviro::solve(forced, o);
  ASSERT_EQ(c.status, taviro::Status::success);
  EXPECT_EQ(c.t[1] - c.t[0], c.statistics.initialStep);
  EXPECT_LT(c.t[2] - c.t[1], 4.0 * (c.t[1] - c.t[0]));
  EXPECT_GT(c.statistics.initialStep, 0.05);

  taviro::Problem rober;
  rober.rhs = [](double, std::span<const double> y, std::span<double> f) {
    f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    f[2] = 3e7 * y[1] * y[1];
    f[1] = -f[0] - f[2];
  };
  rober.jacobian = [](double, std::span<const double> y, taviro::MatrixRef J) {
    J(0, 0) = -0.04;
    J(0, 1) = 1e4 * y[2];
    J(0, 2) = 1e4 * y[1];
    J(2, 1) = 6e7 * y[1];
    J(1, 0) = 0.04;
    J(1, 1) = -1e4 * y[2] - 6e7 * y[1];
    J(1, 2) = -1e4 * y[1];
  };
  rober.tEnd = 1.0;
  rober.y0 = {1.0, 0.0, 0.0};
  o.rtol = 1e-4;
  o.atol = 1e-10;
  const taviro::Solution r = taviro::solve(rober, o);
  ASSERT_EQ(r.status, taviro::Status::success);
  EXPECT_LT(r.statistics.initialStep, 1e-2);
}

}  // namespace
