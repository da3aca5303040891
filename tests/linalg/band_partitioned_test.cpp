// The band LU split in two blocks and a separator: the halves of the band solve give its bits, the split
// agrees with the sequential kernel to rounding over a table of orders and widths (real and complex,
// with and without pivoting inside the blocks, tiny pivots), the phases may run in either block order,
// a block or separator that is singular is reported (while the sequential kernel factors the same
// regular matrix), and a plan that does not split is the sequential kernel bit for bit.
#include <gtest/gtest.h>
#include <linalg/band_partitioned.h>
#include <linalg/kernels.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::linalg {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::denseToBand;
using linalg_test::KindName;
using linalg_test::Matrix;
using linalg_test::Random;
using linalg_test::randomOf;
using linalg_test::randomVectorOf;
using linalg_test::VectorOf;

// The storage the split needs: the fill rows and room for the reversed block.
int splitLeadingDim(int p, int q) {
  return std::max(2 * p + q + 1, 2 * q + p + 1) + 1;
}

// Both kinds behind one set of calls.
void decompose(const BandPartition& plan, Matrix& a, std::vector<int>& ip, int& ier) {
  bandDecomposePartitioned(plan, a.data(), ip.data(), ier);
}
void decompose(const BandPartition& plan, ComplexMatrix& a, std::vector<int>& ip, int& ier) {
  bandDecomposePartitionedComplex(plan, a.re.data(), a.im.data(), ip.data(), ier);
}
void solve(const BandPartition& plan, const Matrix& a, std::vector<double>& b, const std::vector<int>& ip) {
  bandSolvePartitioned(plan, a.data(), b.data(), ip.data());
}
void solve(const BandPartition& plan, const ComplexMatrix& a, linalg_test::ComplexVector& b,
           const std::vector<int>& ip) {
  bandSolvePartitionedComplex(plan, a.re.data(), a.im.data(), b.re.data(), b.im.data(), ip.data());
}
void sequentialDecompose(int n, int p, int q, Matrix& a, std::vector<int>& ip, int& ier) {
  bandDecompose(n, a.leadingDim, a.data(), p, q, ip.data(), ier);
}
void sequentialDecompose(int n, int p, int q, ComplexMatrix& a, std::vector<int>& ip, int& ier) {
  bandDecomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, ip.data(), ier);
}
void sequentialSolve(int n, int p, int q, const Matrix& a, std::vector<double>& b,
                     const std::vector<int>& ip) {
  bandSolve(n, a.leadingDim, a.data(), p, q, b.data(), ip.data());
}
void sequentialSolve(int n, int p, int q, const ComplexMatrix& a, linalg_test::ComplexVector& b,
                     const std::vector<int>& ip) {
  bandSolveComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, b.re.data(), b.im.data(), ip.data());
}

// The condition number in the max norm, ||A|| ||A^-1||, with A^-1 column by column from the
// sequential factors.
template <typename M>
double conditionNumber(const M& dense, const M& factors, int n, int p, int q, const std::vector<int>& ip) {
  std::vector<double> rowSums(static_cast<std::size_t>(n), 0.0);
  for (int j = 1; j <= n; ++j) {
    VectorOf<M> e{};
    for (std::vector<double>* part : linalg_test::parts(e))
      part->assign(static_cast<std::size_t>(n), 0.0);
    (*linalg_test::parts(e)[0])[static_cast<std::size_t>(j - 1)] = 1.0;
    sequentialSolve(n, p, q, factors, e, ip);
    for (std::vector<double>* part : linalg_test::parts(e)) {
      for (std::size_t i = 0; i < rowSums.size(); ++i)
        rowSums[i] += std::fabs((*part)[i]);
    }
  }
  return linalg_test::normInf(dense, n) * *std::max_element(rowSums.begin(), rowSums.end());
}

template <typename M>
class BandPartitioned : public testing::Test {};
using Kinds = testing::Types<Matrix, ComplexMatrix>;
TYPED_TEST_SUITE(BandPartitioned, Kinds, KindName);

struct SplitCase {
  int n;
  int p;
  int q;
  double diagonal;  // added to each diagonal entry: large keeps the pivots on the diagonal
  double tiny;      // nonzero: the diagonal entries near the separator scaled down to this
};

// The random band matrix of a case, dense (for the residual) and in band storage.
template <typename M>
std::pair<M, M> caseMatrix(const SplitCase& c, int ld, std::uint64_t seed) {
  Random rng(seed);
  M dense = randomOf<M>(c.n, c.n, rng, c.p, c.q);
  for (Matrix* part : linalg_test::parts(dense)) {
    for (int i = 1; i <= c.n; ++i)
      (*part)(i, i) += part == linalg_test::parts(dense)[0] ? c.diagonal : 0.0;
    if (c.tiny != 0.0) {
      const int m0 = (c.n - std::max(c.p, c.q)) / 2;
      for (int i = m0 - 2; i <= m0 + std::max(c.p, c.q) + 2; ++i)
        (*part)(i, i) *= c.tiny;
    }
  }
  return {dense, denseToBand(dense, c.n, c.p, c.q, ld, c.p, 0.0)};
}

TYPED_TEST(BandPartitioned, AgreesWithTheSequentialKernelToRounding) {
  using M = TypeParam;
  const SplitCase cases[] = {
      {120, 1, 1, 0.0, 0.0}, {121, 2, 2, 0.0, 0.0},   {200, 4, 4, 0.0, 0.0},   {200, 4, 4, 8.0, 0.0},
      {301, 3, 5, 0.0, 0.0}, {301, 5, 3, 0.0, 0.0},   {250, 1, 6, 3.0, 0.0},   {260, 6, 1, 3.0, 0.0},
      {400, 8, 8, 0.0, 0.0}, {500, 16, 16, 0.0, 0.0}, {200, 4, 4, 0.0, 1e-12}, {200, 4, 4, 3.0, 1e-14},
      {90, 2, 3, 0.0, 0.0},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " p " << c.p << " q " << c.q << " diagonal "
                                    << c.diagonal << " tiny " << c.tiny);
    const int ld = splitLeadingDim(c.p, c.q);
    auto [dense, band] = caseMatrix<M>(c, ld, 17 + static_cast<std::uint64_t>(c.n * c.p + c.q));
    const BandPartition plan = planBandPartition(c.n, ld, c.p, c.q, 2);
    ASSERT_TRUE(plan.isSplit());
    M split = band;
    M sequential = band;
    std::vector<int> ip(static_cast<std::size_t>(c.n));
    std::vector<int> ipSequential(static_cast<std::size_t>(c.n));
    int ier = -1;
    int ierSequential = -1;
    decompose(plan, split, ip, ier);
    sequentialDecompose(c.n, c.p, c.q, sequential, ipSequential, ierSequential);
    ASSERT_EQ(ierSequential, 0);
    ASSERT_EQ(ier, 0);
    const double condition = conditionNumber(dense, sequential, c.n, c.p, c.q, ipSequential);
    Random rng(99);
    for (int rhs = 0; rhs < 2; ++rhs) {
      const VectorOf<M> b = randomVectorOf<M>(c.n, rng);
      VectorOf<M> x = b;
      VectorOf<M> xSequential = b;
      solve(plan, split, x, ip);
      sequentialSolve(c.n, c.p, c.q, sequential, xSequential, ipSequential);
      // Backward stable (a residual of the order of rounding), and the same solution as far as the
      // matrix's condition lets two stable solves agree.
      EXPECT_LT(linalg_test::scaledResidual(dense, c.n, x, b), 50.0);
      EXPECT_LT(linalg_test::relativeError(x, xSequential), 1e-13 * condition);
    }
  }
}

// The blocks' phases touch disjoint storage: the bottom block first gives the same bits.
TYPED_TEST(BandPartitioned, BlocksInEitherOrderGiveTheSameBits) {
  using M = TypeParam;
  const SplitCase c{160, 3, 4, 0.0, 0.0};
  const int ld = splitLeadingDim(c.p, c.q);
  auto [dense, band] = caseMatrix<M>(c, ld, 5);
  const BandPartition plan = planBandPartition(c.n, ld, c.p, c.q, 2);
  M inOrder = band;
  M reversed = band;
  std::vector<int> ip(static_cast<std::size_t>(c.n));
  std::vector<int> ipReversed(static_cast<std::size_t>(c.n));
  int ier = -1;
  decompose(plan, inOrder, ip, ier);
  ASSERT_EQ(ier, 0);
  BandPartitionScratch scratch;
  int blockIER[2] = {-1, -1};
  for (int block : {1, 0}) {
    if constexpr (std::is_same_v<M, ComplexMatrix>)
      bandPartitionDecomposeBlockComplex(plan, reversed.re.data(), reversed.im.data(), ipReversed.data(),
                                         block, scratch, blockIER[block]);
    else
      bandPartitionDecomposeBlock(plan, reversed.data(), ipReversed.data(), block, scratch, blockIER[block]);
  }
  if constexpr (std::is_same_v<M, ComplexMatrix>)
    bandPartitionDecomposeSeparatorComplex(plan, reversed.re.data(), reversed.im.data(), ipReversed.data(),
                                           blockIER, scratch, ier);
  else
    bandPartitionDecomposeSeparator(plan, reversed.data(), ipReversed.data(), blockIER, scratch, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(ip, ipReversed);
  for (std::size_t part = 0; part < linalg_test::parts(inOrder).size(); ++part)
    EXPECT_TRUE(linalg_test::parts(inOrder)[part]->sameBits(*linalg_test::parts(reversed)[part]));
}

// A block whose last row is zero inside the block (its entries lie in the separator's columns) cannot
// be factored by itself although the whole matrix can: the split says so, the sequential kernel does
// not mind. Likewise the bottom block's first row.
TYPED_TEST(BandPartitioned, SingularBlockOrSeparatorIsReported) {
  using M = TypeParam;
  const SplitCase c{100, 2, 2, 4.0, 0.0};
  const int ld = splitLeadingDim(c.p, c.q);
  const BandPartition plan = planBandPartition(c.n, ld, c.p, c.q, 2);
  for (const int row : {plan.topOrder, plan.bottomFirst}) {
    SCOPED_TRACE(row);
    auto [dense, band] = caseMatrix<M>(c, ld, 3);
    // Row `row` keeps only its entries in the separator's columns (the top block's last row, or the
    // bottom block's first): the block's own part of it is zero.
    for (Matrix* part : linalg_test::parts(dense)) {
      for (int j = std::max(1, row - c.q); j <= std::min(c.n, row + c.p); ++j) {
        const bool separatorColumn = j > plan.topOrder && j < plan.bottomFirst;
        if (!separatorColumn)
          (*part)(row, j) = 0.0;
      }
    }
    band = denseToBand(dense, c.n, c.p, c.q, ld, c.p, 0.0);
    M split = band;
    M sequential = band;
    std::vector<int> ip(static_cast<std::size_t>(c.n));
    int ier = 0;
    decompose(plan, split, ip, ier);
    EXPECT_NE(ier, 0);
    sequentialDecompose(c.n, c.p, c.q, sequential, ip, ier);
    EXPECT_EQ(ier, 0);
  }
}

// Below its threshold (or asked for one block) the plan does not split, and the calls are the
// sequential kernels, bit for bit; the halves of the band solve are the band solve.
TYPED_TEST(BandPartitioned, UnsplitPlanAndSolveHalvesAreTheSequentialKernel) {
  using M = TypeParam;
  const SplitCase c{40, 3, 2, 0.0, 0.0};
  const int ld = splitLeadingDim(c.p, c.q);
  EXPECT_FALSE(planBandPartition(c.n, ld, c.p, c.q, 2).isSplit());  // n < 8 (p + q + 1) + w
  EXPECT_FALSE(planBandPartition(400, ld, c.p, c.q, 1).isSplit());
  EXPECT_FALSE(planBandPartition(400, 2 * c.p + c.q, c.p, c.q, 2).isSplit());  // no fill rows
  const BandPartition plan = planBandPartition(c.n, ld, c.p, c.q, 2);
  auto [dense, band] = caseMatrix<M>(c, ld, 11);
  M viaPlan = band;
  M sequential = band;
  std::vector<int> ip(static_cast<std::size_t>(c.n));
  std::vector<int> ipSequential(static_cast<std::size_t>(c.n));
  int ier = -1;
  decompose(plan, viaPlan, ip, ier);
  sequentialDecompose(c.n, c.p, c.q, sequential, ipSequential, ier);
  EXPECT_EQ(ip, ipSequential);
  Random rng(2);
  const VectorOf<M> b = randomVectorOf<M>(c.n, rng);
  VectorOf<M> x = b;
  VectorOf<M> xSequential = b;
  VectorOf<M> xHalves = b;
  solve(plan, viaPlan, x, ip);
  sequentialSolve(c.n, c.p, c.q, sequential, xSequential, ipSequential);
  if constexpr (std::is_same_v<M, ComplexMatrix>) {
    bandSolveLowerComplex(c.n, ld, sequential.re.data(), sequential.im.data(), c.p, c.q, xHalves.re.data(),
                          xHalves.im.data(), ipSequential.data());
    bandSolveUpperComplex(c.n, ld, sequential.re.data(), sequential.im.data(), c.p, c.q, xHalves.re.data(),
                          xHalves.im.data());
  } else {
    bandSolveLower(c.n, ld, sequential.data(), c.p, c.q, xHalves.data(), ipSequential.data());
    bandSolveUpper(c.n, ld, sequential.data(), c.p, c.q, xHalves.data());
  }
  EXPECT_TRUE(x == xSequential);
  EXPECT_TRUE(xHalves == xSequential);
}

}  // namespace
}  // namespace taviro::linalg
