// With band stage matrices the three-stage method evaluates f for the first Newton iteration before the
// decompositions (its right-hand sides are eliminated forward inside them). Where the order shows, a
// band run must still end as the same run with a full Jacobian: a singular decomposition counts no f
// evaluation (f is called in vain only at the first one, then the run evaluates after its
// decompositions), and an attempt refused for NMAX or a too small step evaluates none. On a diagonal
// problem the band and the full kernels make the same operations, so the runs agree to the bit. The
// reordering is made for large systems only; these small ones get it by lowering that size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <integrator/internal/exit_messages.h>
#include <radau_runner.h>
#include <stage/internal/first_solve.h>
#include <stiff_problems.h>

namespace {

// y' = J y, J = diag(gamma/(H0/2^k)), k = 0..n-1: the real stage matrix of the k-th attempt (step
// H0/2^k) has an exactly zero pivot in row k + 1, so the first attempts meet singular matrices.
constexpr double kFirstStep = 1.0 / 1024.0;
constexpr double kThreeStageEigenvalue = 3.6378342527444962;
double singularDiagonal(int k) {
  return kThreeStageEigenvalue / (kFirstStep / std::pow(2.0, k));
}
int rhsCalls = 0;
void diagonalRhs(int* n, double*, double* y, double* f, double*, int*) {
  ++rhsCalls;
  for (int i = 0; i < *n; ++i)
    f[i] = singularDiagonal(i) * y[i];
}
void fullJac(int* n, double*, double*, double* J, int* ld, double*, int*) {
  for (int j = 0; j < *n; ++j) {
    for (int i = 0; i < *n; ++i)
      J[i + j * *ld] = i == j ? singularDiagonal(i) : 0.0;
  }
}
// One sub- and one superdiagonal, both zero: entry (i, j) in storage row i - j + 2.
void bandJac(int* n, double*, double*, double* J, int* ld, double*, int*) {
  for (int j = 0; j < *n; ++j) {
    for (int r = 0; r < 3; ++r)
      J[r + j * *ld] = r == 1 ? singularDiagonal(j) : 0.0;
  }
}

radau_test::RunSetup diagonal(int n, bool band) {
  radau_test::RunSetup setup;
  setup.n = n;
  setup.rhs = diagonalRhs;
  setup.jac = band ? bandJac : fullJac;
  if (band) {
    setup.jacLowerBandwidth = 1;
    setup.jacUpperBandwidth = 1;
  }
  setup.y.assign(n, 0.0);
  setup.H = kFirstStep;
  // Growth by at most 3 keeps later step sizes off the powers of two that make E1 singular.
  setup.work = {{taviro::radau::slots::maxStepRatio, 3.0}};
  return setup;
}

TEST(FirstSolveBeforeDecomposition, BandRunEndsAsTheFullRun) {
  struct Case {
    const char* name;
    int n;
    int returnCode;
    int callsInVain;     // of the band run
    double H;            // the first step size
    int NMAX;            // 0: the default
    double maxStepSize;  // 0: the default
    double x0;
  };
  // clang-format off
  const Case cases[] = {
      {"four singular matrices, then the run",  4,  1, 3, kFirstStep,        0, 0.0,   0.0},
      {"five singular matrices end the run",    5, -4, 3, kFirstStep,        0, 0.0,   0.0},
      {"NMAX refuses the third attempt",        3, -2, 0, 0.75 * kFirstStep, 2, 0.0,   0.0},
      {"the first step is too small",           3, -3, 0, 0.75 * kFirstStep, 0, 5e-16, 1.0},
  };
  // clang-format on
  const long long former = taviro::stage::internal::setSmallestEliminatingStorage(0);
  for (const Case& c : cases) {
    radau_test::RunSetup full = diagonal(c.n, false);
    radau_test::RunSetup band = diagonal(c.n, true);
    for (radau_test::RunSetup* setup : {&full, &band}) {
      if (c.NMAX > 0)
        setup->iwork = {{taviro::radau::slots::NMAX, c.NMAX}};
      if (c.maxStepSize > 0.0)
        setup->work.push_back({taviro::radau::slots::maxStepSize, c.maxStepSize});
      setup->H = c.H;
      setup->x0 = c.x0;
      setup->xEnd = c.x0 + 1.0;
    }
    rhsCalls = 0;
    const radau_test::Result expected = radau_test::run(full);
    const int fullCalls = rhsCalls;
    rhsCalls = 0;
    const radau_test::Result r = radau_test::run(band);
    SCOPED_TRACE(testing::Message() << c.name << ": " << r.statistics << " against " << expected.statistics
                                    << "\n"
                                    << r.output);
    EXPECT_EQ(expected.returnCode, c.returnCode);
    EXPECT_EQ(fullCalls, expected.statistics.rhsCount);
    EXPECT_EQ(rhsCalls, r.statistics.rhsCount + c.callsInVain);
    EXPECT_EQ(r.returnCode, expected.returnCode);
    EXPECT_EQ(r.statistics, expected.statistics);
    EXPECT_EQ(r.output, expected.output);
    EXPECT_EQ(r.X, expected.X);
    EXPECT_EQ(r.H, expected.H);
    EXPECT_EQ(r.Y, expected.Y);
  }
  taviro::stage::internal::setSmallestEliminatingStorage(former);
}

// A whole band run with the first solves inside the decompositions and the same run without (its
// system is below the size from which that is done): the same bits, with three, five and a varying
// number of stages.
TEST(FirstSolveBeforeDecomposition, WholeBandRunIsTheSameBitForBit) {
  struct Case {
    const char* name;
    int minStages;
    int maxStages;
    double tol;
  };
  const Case cases[] = {
      {"three stages", 3, 3, 1e-6}, {"five stages", 5, 5, 1e-8}, {"three to seven", 3, 7, 1e-10}};
  for (const Case& c : cases) {
    radau_test::RunSetup setup;
    setup.n = stiff::brusselator::n;
    setup.rhs = stiff::brusselator::rhs;
    setup.jac = stiff::brusselator::bandJac;
    setup.jacLowerBandwidth = stiff::brusselator::bandwidth;
    setup.jacUpperBandwidth = stiff::brusselator::bandwidth;
    setup.y = stiff::brusselator::initial();
    setup.xEnd = stiff::brusselator::xEnd;
    setup.rtol = setup.atol = c.tol;
    setup.iwork = {{taviro::radau::slots::minStages, c.minStages},
                   {taviro::radau::slots::maxStages, c.maxStages},
                   {taviro::radau::slots::initialStages, c.minStages}};
    const radau_test::Result after = radau_test::run(setup);
    const long long former = taviro::stage::internal::setSmallestEliminatingStorage(0);
    const radau_test::Result inside = radau_test::run(setup);
    taviro::stage::internal::setSmallestEliminatingStorage(former);
    SCOPED_TRACE(testing::Message() << c.name << ": " << inside.statistics);
    EXPECT_EQ(after.returnCode, 1);
    EXPECT_EQ(inside.returnCode, after.returnCode);
    EXPECT_EQ(inside.statistics, after.statistics);
    EXPECT_EQ(inside.X, after.X);
    EXPECT_EQ(inside.H, after.H);
    EXPECT_EQ(inside.Y, after.Y);
    EXPECT_EQ(inside.output, after.output);
  }
}

}  // namespace
