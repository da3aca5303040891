// The Jacobian by differences: close to the analytic one (full, band, second-order band), Y left
// exactly as it was, and its evaluations of f kept out of rhsCount.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <integrator/internal/step_loop.h>
#include <radau_runner.h>
#include <stiff_problems.h>

namespace {

using namespace taviro::radau::internal;

int rhsCalls = 0;
void countingBrusselator(int* n, double* x, double* y, double* f, double* rp, int* ip) {
  ++rhsCalls;
  stiff::brusselator::rhs(n, x, y, f, rp, ip);
}

struct Differenced {
  std::vector<double> FJAC, analytic;
  std::vector<double> Y, Ybefore;
};

// FJAC by differences and by the analytic routine at the Brusselator's initial state (perturbed so
// that no entry is special).
Differenced differenceBrusselator(bool banded) {
  using namespace stiff::brusselator;
  RadauProblem problem;
  problem.n = n;
  problem.rhs = rhs;
  problem.jacLowerBandwidth = banded ? bandwidth : n;
  problem.jacUpperBandwidth = banded ? bandwidth : n;
  RadauOptions options;
  options.secondOrderStride = n;
  options.reducedSize = n;
  const int ld = banded ? 2 * bandwidth + 1 : n;
  Differenced d;
  d.Y = initial();
  for (int i = 0; i < n; ++i)
    d.Y[i] += 0.01 * std::sin(1.0 + i);
  d.Ybefore = d.Y;
  std::vector<double> Y0(n), CONT(n), FF(2 * n);
  int nArg = n;
  double x = 0.0;
  rhs(&nArg, &x, d.Y.data(), Y0.data(), nullptr, nullptr);
  d.FJAC.assign(static_cast<size_t>(ld) * n, 0.0);
  taviro::radau::internal::jacobianByDifferences(problem, options, 0.0, d.Y.data(), Y0.data(), CONT.data(),
                                                 FF.data(), d.FJAC.data(), ld);
  d.analytic.assign(static_cast<size_t>(ld) * n, 0.0);
  int ldArg = ld;
  (banded ? bandJac : fullJac)(&nArg, &x, d.Y.data(), d.analytic.data(), &ldArg, nullptr, nullptr);
  return d;
}

TEST(JacobianByDifferences, MatchesTheAnalyticJacobianAndRestoresY) {
  for (bool banded : {false, true}) {
    const Differenced d = differenceBrusselator(banded);
    EXPECT_EQ(d.Y, d.Ybefore) << "banded " << banded;  // bit for bit
    double worst = 0.0;
    for (size_t k = 0; k < d.FJAC.size(); ++k) {
      worst = std::max(worst, std::fabs(d.FJAC[k] - d.analytic[k]) / (1.0 + std::fabs(d.analytic[k])));
    }
    EXPECT_LT(worst, 1e-6) << "banded " << banded;
  }
}

TEST(JacobianByDifferences, SecondOrderBandUsesLocalColumnNumbers) {
  using namespace stiff::dampedChain;
  RadauProblem problem;
  problem.n = n;
  problem.rhs = rhs;
  problem.jacLowerBandwidth = problem.jacUpperBandwidth = 1;
  RadauOptions options;
  options.secondOrderCount = m;
  options.secondOrderStride = m;
  options.reducedSize = m;
  std::vector<double> Y = initial();
  for (int i = 0; i < n; ++i)
    Y[i] += 0.1 * std::cos(2.0 + i);
  std::vector<double> Y0(n), CONT(n), FF(2 * n), FJAC(3 * n, 0.0), full(m * n);
  int nArg = n, ldFull = m;
  double x = 0.0;
  rhs(&nArg, &x, Y.data(), Y0.data(), nullptr, nullptr);
  taviro::radau::internal::jacobianByDifferences(problem, options, 0.0, Y.data(), Y0.data(), CONT.data(),
                                                 FF.data(), FJAC.data(), 3);
  jacReduced(&nArg, &x, Y.data(), full.data(), &ldFull, nullptr, nullptr);
  // Column col of block b has the local number l = col - b*m; row i lies in storage row i - l + 2.
  for (int col = 1; col <= n; ++col) {
    const int local = col <= m ? col : col - m;
    for (int row = std::max(1, local - 1); row <= std::min(m, local + 1); ++row) {
      const double expected = full[(row - 1) + (col - 1) * m];
      EXPECT_NEAR(FJAC[(row - local + 1) + (col - 1) * 3], expected, 1e-5 * (1.0 + std::fabs(expected)))
          << "row " << row << " col " << col;
    }
  }
}

TEST(JacobianByDifferences, EvaluationsAreNotCountedAsRightHandSides) {
  // Every call of f is either counted in rhsCount or one of the difference quotients: n per full
  // Jacobian, md = min(lower + upper + 1, n) groups per band Jacobian.
  struct Case {
    const char* name;
    int bandwidth;  // 0: full
    int perJacobian;
  };
  constexpr int n = stiff::brusselator::n;
  // clang-format off
  const Case cases[] = {
      {"full",                             0,                                   n},
      {"band",                             stiff::brusselator::bandwidth,       2 * stiff::brusselator::bandwidth + 1},
      {"band wider than n: n groups",      40,                                  n},
  };
  // clang-format on
  for (const Case& c : cases) {
    radau_test::RunSetup setup;
    setup.n = n;
    setup.rhs = countingBrusselator;
    setup.y = stiff::brusselator::initial();
    setup.xEnd = 2.0;
    if (c.bandwidth > 0)
      setup.jacLowerBandwidth = setup.jacUpperBandwidth = c.bandwidth;
    rhsCalls = 0;
    const radau_test::Result r = radau_test::run(setup);
    ASSERT_EQ(r.returnCode, 1) << c.name;
    EXPECT_EQ(rhsCalls, r.statistics.rhsCount + c.perJacobian * r.statistics.jacobianCount) << c.name;
  }
}

}  // namespace
