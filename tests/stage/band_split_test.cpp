// Large plain band stage matrices split in two blocks on the worker pool: a stage set and its
// three-stage solve agree with the sequential kernels to rounding, the single solves and the error
// estimate's inverse go the same way, and a matrix whose top block is singular (the matrix is not) is
// factored again sequentially and still solved right, beside a complex one that stays split.
#include <gtest/gtest.h>
#include <linalg/kernels.h>
#include <stage/internal/band_split.h>
#include <stage/internal/task_set.h>
#include <stage/stage_set.h>

#include <cmath>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::stage {
namespace {

using linalg_test::Random;

constexpr int kOrder = 24006;  // above internal::kSmallestSplitOrder
constexpr int kWidth = 4;      // p = q
constexpr double kRealShift = 3.5;
constexpr double kShiftRe = 2.75;
constexpr double kShiftIm = 1.25;

struct BandCase {
  std::vector<double> FJAC;  // storage row i - j + q + 1 of column j
  int ldJac = 2 * kWidth + 1;
  int ldE = 3 * kWidth + 1;
  StageStructure structure;
};

BandCase makeCase(std::uint64_t seed) {
  BandCase c;
  c.FJAC.assign(static_cast<std::size_t>(c.ldJac) * kOrder, 0.0);
  Random rng(seed);
  for (double& x : c.FJAC)
    x = rng.uniform();
  c.structure.n = kOrder;
  c.structure.ldJac = c.ldJac;
  c.structure.jacLowerBandwidth = kWidth;
  c.structure.jacUpperBandwidth = kWidth;
  c.structure.reducedSize = kOrder;
  c.structure.stageKind = StageSystemKind::bandJacobian;
  c.structure.band = makeBandLayout(kWidth, kWidth, 0, 0);
  return c;
}

double& jac(BandCase& c, int i, int j) {
  return c.FJAC[static_cast<std::size_t>(i - j + kWidth) + static_cast<std::size_t>(j - 1) * c.ldJac];
}

// shift*I - J in band storage (real part and imaginary part), factored by the sequential kernel.
struct Reference {
  std::vector<double> re;
  std::vector<double> im;
  std::vector<int> ip;
};
Reference referenceFactors(BandCase& c, double shiftRe, double shiftIm, bool complex) {
  Reference r{std::vector<double>(static_cast<std::size_t>(c.ldE) * kOrder, 0.0),
              std::vector<double>(static_cast<std::size_t>(c.ldE) * kOrder, 0.0), std::vector<int>(kOrder)};
  const int d = 2 * kWidth + 1;
  for (int j = 1; j <= kOrder; ++j) {
    for (int i = std::max(1, j - kWidth); i <= std::min(kOrder, j + kWidth); ++i) {
      const std::size_t at =
          static_cast<std::size_t>(i - j + d - 1) + static_cast<std::size_t>(j - 1) * c.ldE;
      r.re[at] = -jac(c, i, j) + (i == j ? shiftRe : 0.0);
      r.im[at] = i == j ? shiftIm : 0.0;
    }
  }
  int ier = -1;
  if (complex)
    linalg::bandDecomposeComplex(kOrder, c.ldE, r.re.data(), r.im.data(), kWidth, kWidth, r.ip.data(), ier);
  else
    linalg::bandDecompose(kOrder, c.ldE, r.re.data(), kWidth, kWidth, r.ip.data(), ier);
  EXPECT_EQ(ier, 0);
  return r;
}

double maxRelativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double diff = 0.0;
  double scale = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::max(diff, std::fabs(a[i] - b[i]));
    scale = std::max(scale, std::fabs(b[i]));
  }
  return diff / scale;
}

class BandSplit : public testing::Test {
 protected:
  void SetUp() override {
    if (internal::taskSetWidth() < 2)
      GTEST_SKIP() << "the pool runs one thread here: band stage matrices are not split";
  }
};

TEST_F(BandSplit, StageSetAndSolvesAgreeWithTheSequentialKernels) {
  for (const bool singularTopBlock : {false, true}) {
    SCOPED_TRACE(singularTopBlock);
    BandCase c = makeCase(singularTopBlock ? 8 : 7);
    c.structure.FJAC = c.FJAC.data();
    const linalg::BandPartition plan = internal::stageBandPartition(c.structure, c.ldE);
    ASSERT_TRUE(plan.isSplit());
    if (singularTopBlock) {
      // Row m0 of the real stage matrix keeps only its entries in the separator's columns.
      const int row = plan.topOrder;
      for (int j = row - kWidth; j <= row; ++j)
        jac(c, row, j) = j == row ? kRealShift : 0.0;
    }
    std::vector<double> E1(static_cast<std::size_t>(c.ldE) * kOrder);
    std::vector<double> E2R(E1.size());
    std::vector<double> E2I(E1.size());
    std::vector<int> realPivots(kOrder);
    std::vector<int> complexPivots(kOrder);
    int realIER = -1;
    bool hessReductionDue = false;
    ComplexStageTarget pair{kShiftRe, kShiftIm, E2R.data(), E2I.data(), complexPivots.data(), -1};
    decomposeStageSet(c.structure, kRealShift, E1.data(), c.ldE, realPivots.data(), realIER, hessReductionDue,
                      &pair, 1);
    ASSERT_EQ(realIER, 0);
    ASSERT_EQ(pair.IER, 0);
    EXPECT_EQ(internal::holdsSplitFactors(plan, realPivots.data()), !singularTopBlock);
    EXPECT_TRUE(internal::holdsSplitFactors(plan, complexPivots.data()));

    Reference real = referenceFactors(c, kRealShift, 0.0, false);
    Reference complex = referenceFactors(c, kShiftRe, kShiftIm, true);
    Random rng(3);
    std::vector<double> z1(kOrder), z2(kOrder), z3(kOrder), zero(kOrder, 0.0);
    for (int i = 0; i < kOrder; ++i) {
      z1[static_cast<std::size_t>(i)] = rng.uniform();
      z2[static_cast<std::size_t>(i)] = rng.uniform();
      z3[static_cast<std::size_t>(i)] = rng.uniform();
    }
    std::vector<double> x1 = z1, x2 = z2, x3 = z3;
    solveThreeStage(c.structure, kRealShift, kShiftRe, kShiftIm, E1.data(), E2R.data(), E2I.data(), c.ldE,
                    x1.data(), x2.data(), x3.data(), zero.data(), zero.data(), zero.data(), realPivots.data(),
                    complexPivots.data());
    std::vector<double> r1 = z1, r2 = z2, r3 = z3;
    linalg::bandSolve(kOrder, c.ldE, real.re.data(), kWidth, kWidth, r1.data(), real.ip.data());
    linalg::bandSolveComplex(kOrder, c.ldE, complex.re.data(), complex.im.data(), kWidth, kWidth, r2.data(),
                             r3.data(), complex.ip.data());
    EXPECT_LT(maxRelativeDifference(x1, r1), 1e-11);
    EXPECT_LT(maxRelativeDifference(x2, r2), 1e-11);
    EXPECT_LT(maxRelativeDifference(x3, r3), 1e-11);

    // The single solves and the error estimate's inverse: the same systems.
    std::vector<double> y1 = z1, y2 = z2, y3 = z3, v = z1;
    solveRealStage(c.structure, kRealShift, E1.data(), c.ldE, y1.data(), zero.data(), realPivots.data());
    solveComplexStage(c.structure, kShiftRe, kShiftIm, E2R.data(), E2I.data(), c.ldE, y2.data(), y3.data(),
                      zero.data(), zero.data(), complexPivots.data());
    applyRealStageInverse(c.structure, kRealShift, E1.data(), c.ldE, v.data(), realPivots.data());
    EXPECT_EQ(y1, x1);
    EXPECT_EQ(y2, x2);
    EXPECT_EQ(y3, x3);
    EXPECT_EQ(v, x1);
  }
}

}  // namespace
}  // namespace taviro::stage
