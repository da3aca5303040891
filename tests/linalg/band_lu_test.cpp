// Banded LU kernels: p = 0, n = 1, the exchange that moves an entry into the fill-in rows, which
// storage the decomposition clears and which it leaves alone, agreement with the dense kernels on the
// same matrix (pivots, error index, solutions), and the same bits as the straightforward kernels for
// the solves run in windows of local variables, the real and complex solve in one pass and the
// decomposition assembled column by column.
#include <gtest/gtest.h>
#include <linalg/band_assembled.h>
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <cstring>
#include <vector>

#include "linalg_test_util.h"
#include "reference_band.h"

namespace taviro::linalg {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::denseToBand;
using linalg_test::kIntSentinel;
using linalg_test::kSentinel;
using linalg_test::Matrix;
using linalg_test::matrixFromColumns;
using linalg_test::Random;
using linalg_test::Vector;

int bandRows(int p, int q) {
  return 2 * p + q + 1;
}

// Whether every storage place of the factored band array that stands for no entry of L or U still
// holds the sentinel: rows below the last matrix row, and rows p + 1..d - 1 above matrix row 1. Storage
// rows 1..p of columns q + 2..n are excluded (cleared, or filled with U by exchanges).
bool placesOutsideTheMatrixUntouched(const Matrix& band, int n, int p, int q) {
  const int d = p + q + 1;
  for (int col = 1; col <= n; ++col) {
    for (int r = 1; r <= band.leadingDim; ++r) {
      const int row = r + col - d;  // the matrix row of storage row r
      const bool fillRow = r <= p;
      const bool outside = row < 1 || row > n || r > d + p;
      if (outside && !(fillRow && col >= q + 2) && band(r, col) != kSentinel) {
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// p = 0: already upper triangular, no elimination step, IP(1..n - 1) unwritten.

TEST(BandDecompose, NoSubdiagonalOnlyTestsTheLastDiagonalEntry) {
  const int n = 4;
  const int q = 2;
  // Columns of an upper triangular matrix with a zero second diagonal entry: not reported.
  const Matrix dense = matrixFromColumns(n, n, {1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 5, 0, 0, 6, 7, 8});
  Matrix band = denseToBand(dense, n, 0, q, bandRows(0, q) + 1, 0);
  const Matrix given = band;
  std::vector<int> ip(n, kIntSentinel);
  int ier = -1;
  bandDecompose(n, band.leadingDim, band.data(), 0, q, ip.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ip, (std::vector<int>{kIntSentinel, kIntSentinel, kIntSentinel, 1}));
  EXPECT_TRUE(band.sameBits(given));

  // A zero last diagonal entry is.
  Matrix singular = band;
  BandView<double>(singular.data(), singular.leadingDim, n, 0, q, 0)(n, n) = 0.0;
  bandDecompose(n, singular.leadingDim, singular.data(), 0, q, ip.data(), ier);
  EXPECT_EQ(ier, n);
  EXPECT_EQ(ip[n - 1], 0);
}

TEST(BandSolve, NoSubdiagonalOnlyBackSubstitutes) {
  const int n = 5;
  const int q = 1;
  Random rng(5);
  Matrix dense = linalg_test::randomMatrix(n, n, rng, 0, q);
  for (int k = 1; k <= n; ++k) {
    dense(k, k) += 2.0;
  }
  Matrix band = denseToBand(dense, n, 0, q, bandRows(0, q), 0);
  std::vector<int> ip(n, kIntSentinel);
  int ier = -1;
  bandDecompose(n, band.leadingDim, band.data(), 0, q, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  const Vector exact = linalg_test::randomVector(n, rng);
  Vector x = linalg_test::multiply(dense, n, exact);
  // The pivots are not read: only IP(n) was written.
  bandSolve(n, band.leadingDim, band.data(), 0, q, x.data(), ip.data());
  const double error = linalg_test::relativeError(x, exact);
  SCOPED_TRACE(testing::Message() << "relative error " << error);
  EXPECT_LT(error, 1e-14);
}

TEST(BandKernels, OrderOne) {
  Matrix a(1, 1);
  a(1, 1) = 0.0;
  std::vector<int> ip(1, kIntSentinel);
  int ier = -1;
  bandDecompose(1, 1, a.data(), 0, 0, ip.data(), ier);
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(ip[0], 0);

  a(1, 1) = 4.0;
  bandDecompose(1, 1, a.data(), 0, 0, ip.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ip[0], 1);
  Vector b{2.0};
  bandSolve(1, 1, a.data(), 0, 0, b.data(), nullptr);
  EXPECT_EQ(b[0], 0.5);

  ComplexMatrix z(1, 1);
  z.re(1, 1) = 0.0;
  z.im(1, 1) = 0.0;
  bandDecomposeComplex(1, 1, z.re.data(), z.im.data(), 0, 0, ip.data(), ier);
  EXPECT_EQ(ier, 1);
  EXPECT_EQ(ip[0], 0);
  z.im(1, 1) = 2.0;
  bandDecomposeComplex(1, 1, z.re.data(), z.im.data(), 0, 0, ip.data(), ier);
  EXPECT_EQ(ier, 0);
  Vector br{1.0};
  Vector bi{0.0};
  bandSolveComplex(1, 1, z.re.data(), z.im.data(), 0, 0, br.data(), bi.data(), nullptr);
  EXPECT_EQ(br[0], 0.0);
  EXPECT_EQ(bi[0], -0.5);
}

// ---------------------------------------------------------------------------------------------------
// Tridiagonal, |a(2, 1)| > |a(1, 1)|: rows 1 and 2 are exchanged at step 1, and the matrix entry
// a(2, 3) moves into storage row 1 of column 3, where it is U(1, 3). Later steps need no exchange.

TEST(BandDecompose, TridiagonalExchangeFillsStorageRowOne) {
  const int n = 4;
  // clang-format off
  const Matrix dense = matrixFromColumns(n, n, {
      1, 3, 0, 0,
      9, 4, 1, 0,
      0, 5, 10, 1,
      0, 0, 1, 10});
  // clang-format on
  Matrix band = denseToBand(dense, n, 1, 1, 4, 1);
  ComplexMatrix bandComplex(4, n, 0.0);
  bandComplex.re = band;
  std::vector<int> ip(n);
  int ier = -1;
  bandDecompose(n, 4, band.data(), 1, 1, ip.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ip, (std::vector<int>{2, 2, 3, -1}));
  EXPECT_EQ(band(1, 3), 5.0) << "U(1, 3) in storage row 1 of column 3";
  EXPECT_EQ(band(3, 1), 3.0) << "the pivot 3 on the diagonal of column 1";

  std::vector<int> ipComplex(n);
  bandDecomposeComplex(n, 4, bandComplex.re.data(), bandComplex.im.data(), 1, 1, ipComplex.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ipComplex, ip);
  EXPECT_EQ(bandComplex.re(1, 3), 5.0);
  EXPECT_EQ(bandComplex.im(1, 3), 0.0);
}

// ---------------------------------------------------------------------------------------------------
// Fill-in rows: with no exchange, storage rows 1..p of columns q + 2..n are zero afterwards whatever
// they held; those of columns 1..q + 1 keep what they held, and so does every place outside the matrix.

TEST(BandDecompose, ClearsFillInRowsOnlyInColumnsBeyondQPlusOne) {
  const int n = 7;
  const int p = 2;
  const int q = 1;
  Random rng(7);
  Matrix dense = linalg_test::randomMatrix(n, n, rng, p, q);
  for (int k = 1; k <= n; ++k) {
    dense(k, k) += 8.0;  // diagonally dominant by columns: no exchange
  }
  Matrix band = denseToBand(dense, n, p, q, bandRows(p, q) + 1, p, kSentinel);
  ComplexMatrix bandComplex(band.leadingDim, n);
  bandComplex.re = band;
  bandComplex.im =
      denseToBand(linalg_test::randomMatrix(n, n, rng, p, q, 0.0), n, p, q, band.leadingDim, p, kSentinel);

  std::vector<int> ip(n);
  int ier = -1;
  bandDecompose(n, band.leadingDim, band.data(), p, q, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  ASSERT_EQ(ip[n - 1], 1) << "no exchange";
  std::vector<int> ipComplex(n);
  bandDecomposeComplex(n, band.leadingDim, bandComplex.re.data(), bandComplex.im.data(), p, q,
                       ipComplex.data(), ier);
  ASSERT_EQ(ier, 0);
  ASSERT_EQ(ipComplex[n - 1], 1) << "no exchange";

  for (int col = 1; col <= n; ++col) {
    for (int r = 1; r <= p; ++r) {
      SCOPED_TRACE(testing::Message() << "storage row " << r << ", column " << col);
      const double expected = col >= q + 2 ? 0.0 : kSentinel;
      EXPECT_EQ(band(r, col), expected);
      EXPECT_EQ(bandComplex.re(r, col), expected);
      EXPECT_EQ(bandComplex.im(r, col), expected);
    }
  }
  EXPECT_TRUE(placesOutsideTheMatrixUntouched(band, n, p, q));
  EXPECT_TRUE(placesOutsideTheMatrixUntouched(bandComplex.re, n, p, q));
  EXPECT_TRUE(placesOutsideTheMatrixUntouched(bandComplex.im, n, p, q));
}

// ---------------------------------------------------------------------------------------------------
// Band against dense on the same matrix: the same IP and IER (ties go to the lowest row in both, and the
// dense candidates outside the band are zero), and the same solution up to rounding. Random entries,
// so that rows are exchanged at most steps and the fill-in reaches p + q superdiagonals. Narrow random
// bands are less well conditioned than full random matrices (condition numbers up to about 1e6 here),
// so the forward error gets a looser bound than the scaled residual, which is the sharp check.

struct BandShape {
  int n;
  int p;
  int q;
};

// clang-format off
constexpr BandShape kBandShapes[] = {
    {1, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}, {3, 1, 1}, {5, 2, 1}, {6, 1, 3}, {6, 3, 0},
    {10, 3, 2}, {12, 4, 4}, {25, 24, 24}, {30, 0, 3}, {40, 2, 2}, {40, 5, 1}, {60, 1, 7},
};
// clang-format on

template <typename M>
class BandLu : public testing::Test {};
using Kinds = testing::Types<Matrix, ComplexMatrix>;
TYPED_TEST_SUITE(BandLu, Kinds, linalg_test::KindName);

TYPED_TEST(BandLu, AgreeWithDenseKernels) {
  Random rng(99);
  for (const BandShape& shape : kBandShapes) {
    const int n = shape.n;
    const int p = shape.p;
    const int q = shape.q;
    TypeParam dense = linalg_test::randomOf<TypeParam>(n, n, rng, p, q);
    if (p == 0) {
      // A triangular matrix with a random diagonal is ill conditioned: strengthen the real part.
      Matrix& realPart = *linalg_test::parts(dense)[0];
      for (int k = 1; k <= n; ++k) {
        realPart(k, k) += 2.0;
      }
    }
    TypeParam band = denseToBand(dense, n, p, q, bandRows(p, q) + 2, p);
    const auto exact = linalg_test::randomVectorOf<TypeParam>(n, rng);
    const auto b = linalg_test::multiply(dense, n, exact);

    TypeParam denseFactors = dense;
    std::vector<int> ipDense(n);
    std::vector<int> ipBand(n, kIntSentinel);
    int ierDense = -1;
    int ierBand = -1;
    linalg_test::decomposeDense(n, denseFactors, ipDense.data(), ierDense);
    linalg_test::decomposeBand(n, band, p, q, ipBand.data(), ierBand);
    SCOPED_TRACE(testing::Message() << "n = " << n << ", p = " << p << ", q = " << q);
    ASSERT_EQ(ierBand, 0);
    EXPECT_EQ(ierBand, ierDense);
    EXPECT_EQ(ipBand[n - 1], ipDense[n - 1]);
    if (p > 0) {
      EXPECT_EQ(ipBand, ipDense);
    }
    for (const Matrix* part : linalg_test::parts(band)) {
      EXPECT_TRUE(placesOutsideTheMatrixUntouched(*part, n, p, q));
    }

    auto xDense = b;
    auto xBand = b;
    linalg_test::solveDense(n, denseFactors, xDense, ipDense.data());
    linalg_test::solveBand(n, band, p, q, xBand, ipBand.data());
    const double difference = linalg_test::relativeError(xBand, xDense);
    const double error = linalg_test::relativeError(xBand, exact);
    const double residual = linalg_test::scaledResidual(dense, n, xBand, b);
    SCOPED_TRACE(testing::Message() << "band vs dense " << difference << ", relative error " << error
                                    << ", residual " << residual << " n eps ||A|| ||x||");
    EXPECT_LT(difference, 1e-13);
    EXPECT_LT(error, 1e-8);
    EXPECT_LT(residual, 1.0);
  }
}

// A solve changes neither the factors nor IP, and two solves give the same bits.
TYPED_TEST(BandLu, RepeatedSolvesAreIdenticalAndKeepTheFactors) {
  const int n = 12;
  const int p = 3;
  const int q = 2;
  Random rng(31);
  TypeParam band = denseToBand(linalg_test::randomOf<TypeParam>(n, n, rng, p, q), n, p, q, bandRows(p, q), p);
  std::vector<int> ip(n);
  int ier = -1;
  linalg_test::decomposeBand(n, band, p, q, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  const TypeParam factors = band;
  const std::vector<int> pivots = ip;

  auto first = linalg_test::randomVectorOf<TypeParam>(n, rng);
  for (Vector* part : linalg_test::parts(first)) {
    part->push_back(kSentinel);
  }
  auto second = first;
  auto third = first;
  linalg_test::solveBand(n, band, p, q, first, ip.data());
  linalg_test::solveBand(n, band, p, q, second, ip.data());
  EXPECT_TRUE(first == second);
  for (Vector* part : linalg_test::parts(first)) {
    EXPECT_EQ((*part)[n], kSentinel);
  }
  EXPECT_TRUE(linalg_test::sameBits(band, factors));
  EXPECT_EQ(ip, pivots);
  // IP(n), the sign of the determinant, is never read by a solve.
  ip[n - 1] = kIntSentinel;
  linalg_test::solveBand(n, band, p, q, third, ip.data());
  EXPECT_TRUE(third == first);
}

// Singular band matrices: the same IER and IP(n) = 0 as the dense kernel, at the same step.
struct SingularBandCase {
  const char* name;
  int n;
  int p;
  int q;
  int zeroColumn;  // column whose band entries are all zero (0 for none)
  bool zeroLast;   // make the last pivot exactly zero instead
};

// clang-format off
constexpr SingularBandCase kSingularBandCases[] = {
    {"zero first column",      6, 2, 1, 1, false},
    {"zero column 4",          8, 1, 2, 4, false},
    {"zero last column",       5, 1, 1, 5, false},
    {"zero last pivot, p = 0", 4, 0, 2, 0, true},
};
// clang-format on

TEST(BandDecompose, SingularAgreesWithDense) {
  Random rng(123);
  for (const SingularBandCase& c : kSingularBandCases) {
    SCOPED_TRACE(c.name);
    Matrix dense = linalg_test::randomMatrix(c.n, c.n, rng, c.p, c.q);
    for (int row = 1; row <= c.n && c.zeroColumn > 0; ++row) {
      dense(row, c.zeroColumn) = 0.0;
    }
    if (c.zeroLast) {
      dense(c.n, c.n) = 0.0;
    }
    Matrix band = denseToBand(dense, c.n, c.p, c.q, bandRows(c.p, c.q), c.p);
    std::vector<int> ipDense(c.n);
    std::vector<int> ipBand(c.n);
    int ierDense = -1;
    int ierBand = -1;
    luDecompose(c.n, c.n, dense.data(), ipDense.data(), ierDense);
    bandDecompose(c.n, band.leadingDim, band.data(), c.p, c.q, ipBand.data(), ierBand);
    EXPECT_GT(ierBand, 0);
    EXPECT_EQ(ierBand, ierDense);
    EXPECT_EQ(ipBand[c.n - 1], 0);
    EXPECT_EQ(ipDense[c.n - 1], 0);
  }
}

// ---------------------------------------------------------------------------------------------------
// Bit for bit against the straightforward kernels (reference_band.h). The production solves keep the
// entries in reach of the next steps in local variables for p <= 8 and p + q <= 16 once n is large
// enough, and run the rest from memory; the decompositions fix p at compile time for p <= 8. The shapes
// reach both sides of every such limit. Half of the entries are zero in the second pattern, so that
// updates are skipped and, in the complex case, the imaginary part lives on the diagonal alone (as in
// the stage matrices) and the real and the purely imaginary forms of an update are taken.

// clang-format off
constexpr BandShape kWindowShapes[] = {
    {1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {4, 1, 2}, {5, 4, 4}, {6, 4, 4}, {9, 4, 4}, {10, 4, 4}, {41, 4, 4},
    {40, 8, 8}, {40, 9, 3}, {40, 2, 15}, {40, 8, 9}, {30, 0, 3}, {50, 1, 0}, {60, 3, 7},
};
// clang-format on

template <typename M>
M bitTestMatrix(const BandShape& shape, bool sparse, Random& rng) {
  M dense = linalg_test::randomOf<M>(shape.n, shape.n, rng, shape.p, shape.q);
  std::vector<Matrix*> parts = linalg_test::parts(dense);
  for (int col = 1; col <= shape.n; ++col) {
    for (int row = 1; row <= shape.n; ++row) {
      if (sparse && row != col && rng.uniform() < 0.0) {
        (*parts[0])(row, col) = 0.0;
      }
      if (sparse && parts.size() == 2 && row != col) {
        (*parts[1])(row, col) = 0.0;
      }
    }
    (*parts[0])(col, col) += 2.0;
  }
  return denseToBand(dense, shape.n, shape.p, shape.q, bandRows(shape.p, shape.q) + 1, shape.p);
}

bool sameBits(const Vector& a, const Vector& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool sameBits(const linalg_test::ComplexVector& a, const linalg_test::ComplexVector& b) {
  return sameBits(a.re, b.re) && sameBits(a.im, b.im);
}

TYPED_TEST(BandLu, SameBitsAsTheStraightforwardKernels) {
  Random rng(4242);
  for (const bool sparse : {false, true}) {
    for (const BandShape& shape : kWindowShapes) {
      const int n = shape.n;
      SCOPED_TRACE(testing::Message() << "n = " << n << ", p = " << shape.p << ", q = " << shape.q
                                      << (sparse ? ", half zero" : ""));
      const TypeParam given = bitTestMatrix<TypeParam>(shape, sparse, rng);
      TypeParam factors = given;
      TypeParam expectedFactors = given;
      std::vector<int> ip(n, kIntSentinel);
      std::vector<int> expectedIp(n, kIntSentinel);
      int ier = -1;
      int expectedIer = -1;
      linalg_test::decomposeBand(n, factors, shape.p, shape.q, ip.data(), ier);
      linalg_test::referenceDecomposeBand(n, expectedFactors, shape.p, shape.q, expectedIp.data(),
                                          expectedIer);
      ASSERT_EQ(expectedIer, 0);
      EXPECT_EQ(ier, 0);
      EXPECT_EQ(ip, expectedIp);
      EXPECT_TRUE(linalg_test::sameBits(factors, expectedFactors));

      const auto b = linalg_test::randomVectorOf<TypeParam>(n, rng);
      auto x = b;
      auto expected = b;
      linalg_test::solveBand(n, factors, shape.p, shape.q, x, ip.data());
      linalg_test::referenceSolveBand(n, expectedFactors, shape.p, shape.q, expected, expectedIp.data());
      EXPECT_TRUE(sameBits(x, expected));
    }
  }
}

// One pass for a real and a complex system of the same shape: the bits of the two solves.
TEST(BandSolve, RealAndComplexInOnePassGiveTheTwoSolutions) {
  Random rng(77);
  for (const BandShape& shape : kWindowShapes) {
    const int n = shape.n;
    const int p = shape.p;
    const int q = shape.q;
    SCOPED_TRACE(testing::Message() << "n = " << n << ", p = " << p << ", q = " << q);
    Matrix real = bitTestMatrix<Matrix>(shape, false, rng);
    ComplexMatrix complex = bitTestMatrix<ComplexMatrix>(shape, true, rng);
    std::vector<int> ip(n);
    std::vector<int> ipc(n);
    int ier = -1;
    int ierc = -1;
    linalg_test::decomposeBand(n, real, p, q, ip.data(), ier);
    linalg_test::decomposeBand(n, complex, p, q, ipc.data(), ierc);
    ASSERT_EQ(ier, 0);
    ASSERT_EQ(ierc, 0);
    const Vector b = linalg_test::randomVector(n, rng);
    const linalg_test::ComplexVector bc = linalg_test::randomComplexVector(n, rng);
    Vector x = b;
    linalg_test::ComplexVector xc = bc;
    bandSolveRealAndComplex(n, real.leadingDim, real.data(), complex.re.data(), complex.im.data(), p, q,
                            x.data(), xc.re.data(), xc.im.data(), ip.data(), ipc.data());
    Vector expected = b;
    linalg_test::ComplexVector expectedc = bc;
    linalg_test::referenceSolveBand(n, real, p, q, expected, ip.data());
    linalg_test::referenceSolveBand(n, complex, p, q, expectedc, ipc.data());
    EXPECT_TRUE(sameBits(x, expected));
    EXPECT_TRUE(sameBits(xc, expectedc));
  }
}

// One pass for a real and two or three complex systems of the same shape: the bits of the separate
// solves (the shapes include those without windows, which solve one after the other).
TEST(BandSolve, RealAndComplexSetInOnePassGivesTheSeparateSolutions) {
  Random rng(78);
  for (const int count : {2, 3}) {
    for (const BandShape& shape : kWindowShapes) {
      const int n = shape.n;
      const int p = shape.p;
      const int q = shape.q;
      SCOPED_TRACE(testing::Message()
                   << count << " complex systems, n = " << n << ", p = " << p << ", q = " << q);
      Matrix real = bitTestMatrix<Matrix>(shape, false, rng);
      std::vector<int> ip(n);
      int ier = -1;
      linalg_test::decomposeBand(n, real, p, q, ip.data(), ier);
      ASSERT_EQ(ier, 0);
      std::vector<ComplexMatrix> complex;
      std::vector<std::vector<int>> ipc(count, std::vector<int>(n));
      for (int c = 0; c < count; ++c) {
        complex.push_back(bitTestMatrix<ComplexMatrix>(shape, true, rng));
        int ierc = -1;
        linalg_test::decomposeBand(n, complex[c], p, q, ipc[c].data(), ierc);
        ASSERT_EQ(ierc, 0);
      }
      const Vector b = linalg_test::randomVector(n, rng);
      Vector x = b;
      Vector expected = b;
      std::vector<linalg_test::ComplexVector> xc;
      std::vector<linalg_test::ComplexVector> expectedc;
      const double* factorsR[3] = {};
      const double* factorsI[3] = {};
      double* rhsR[3] = {};
      double* rhsI[3] = {};
      const int* pivots[3] = {};
      for (int c = 0; c < count; ++c) {
        xc.push_back(linalg_test::randomComplexVector(n, rng));
        expectedc.push_back(xc.back());
      }
      for (int c = 0; c < count; ++c) {
        factorsR[c] = complex[c].re.data();
        factorsI[c] = complex[c].im.data();
        rhsR[c] = xc[c].re.data();
        rhsI[c] = xc[c].im.data();
        pivots[c] = ipc[c].data();
      }
      bandSolveRealAndComplexSet(n, real.leadingDim, real.data(), p, q, x.data(), ip.data(), count, factorsR,
                                 factorsI, rhsR, rhsI, pivots);
      linalg_test::referenceSolveBand(n, real, p, q, expected, ip.data());
      EXPECT_TRUE(sameBits(x, expected));
      for (int c = 0; c < count; ++c) {
        linalg_test::referenceSolveBand(n, complex[c], p, q, expectedc[c], ipc[c].data());
        EXPECT_TRUE(sameBits(xc[c], expectedc[c])) << "complex system " << c;
      }
    }
  }
}

// The matrix handed in column by column gives the storage, pivots and IER of the whole matrix first,
// also when a zero pivot ends the elimination early (the partly reduced storage included).
TEST(BandDecompose, AssembledColumnByColumnEqualsTheWholeMatrix) {
  Random rng(5);
  for (const bool singular : {false, true}) {
    for (const BandShape& shape : kWindowShapes) {
      const int n = shape.n;
      const int p = shape.p;
      const int q = shape.q;
      SCOPED_TRACE(testing::Message()
                   << "n = " << n << ", p = " << p << ", q = " << q << (singular ? ", zero column" : ""));
      ComplexMatrix given = bitTestMatrix<ComplexMatrix>(shape, false, rng);
      if (singular) {
        // Column (n + 1)/2 zero in the band: the pivot of that step is zero.
        for (int r = p + 1; r <= 2 * p + q + 1; ++r) {
          given.re(r, (n + 1) / 2) = 0.0;
          given.im(r, (n + 1) / 2) = 0.0;
        }
      }
      Matrix givenReal = given.re;

      Matrix whole = givenReal;
      Matrix assembled(givenReal.leadingDim, n);
      std::vector<int> ipWhole(n, kIntSentinel);
      std::vector<int> ipAssembled(n, kIntSentinel);
      int ierWhole = -1;
      int ierAssembled = -1;
      reference_band::decompose(n, whole.leadingDim, whole.data(), p, q, ipWhole.data(), ierWhole);
      int nextColumn = 1;
      bandDecomposeAssembled(n, assembled.leadingDim, assembled.data(), p, q, ipAssembled.data(),
                             ierAssembled, [&](int j, double* column) {
                               EXPECT_EQ(j, nextColumn++);
                               for (int r = p + 1; r <= 2 * p + q + 1; ++r) {
                                 column[r - 1] = givenReal(r, j);
                               }
                             });
      EXPECT_EQ(nextColumn, n + 1);
      EXPECT_EQ(ierAssembled, ierWhole);
      EXPECT_EQ(ipAssembled, ipWhole);
      EXPECT_TRUE(assembled.sameBits(whole));

      ComplexMatrix wholeComplex = given;
      ComplexMatrix assembledComplex(given.re.leadingDim, n);
      reference_band::decomposeComplex(n, wholeComplex.re.leadingDim, wholeComplex.re.data(),
                                       wholeComplex.im.data(), p, q, ipWhole.data(), ierWhole);
      bandDecomposeComplexAssembled(n, assembledComplex.re.leadingDim, assembledComplex.re.data(),
                                    assembledComplex.im.data(), p, q, ipAssembled.data(), ierAssembled,
                                    [&](int j, double* columnR, double* columnI) {
                                      for (int r = p + 1; r <= 2 * p + q + 1; ++r) {
                                        columnR[r - 1] = given.re(r, j);
                                        columnI[r - 1] = given.im(r, j);
                                      }
                                    });
      EXPECT_EQ(ierAssembled, ierWhole);
      EXPECT_EQ(ipAssembled, ipWhole);
      EXPECT_TRUE(linalg_test::sameBits(assembledComplex, wholeComplex));
    }
  }
}

}  // namespace
}  // namespace taviro::linalg
