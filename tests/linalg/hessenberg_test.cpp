// Hessenberg reduction and Hessenberg LU: the reduction leaves a similar matrix (checked by applying the
// recorded interchanges and multipliers), changes nothing on blocks of fewer than three rows, and
// exchanges as stated on a 3 x 3 case; the Hessenberg LU ignores whatever lies below its band and agrees
// with the dense LU.
#include <gtest/gtest.h>
#include <linalg/kernels.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::linalg {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::ComplexVector;
using linalg_test::kIntSentinel;
using linalg_test::Matrix;
using linalg_test::matrixFromColumns;
using linalg_test::Random;
using linalg_test::Vector;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// max |(T A - H T)(i, j)| / (||A|| ||T||): T is built by applying the recorded steps to the unit
// vectors, H is the Hessenberg part of the reduced array.
double similarityDefect(const Matrix& given, const Matrix& reduced, int n, const std::vector<int>& INT) {
  const Matrix h = linalg_test::hessenbergPart(reduced, n);
  Matrix t(n, n, 0.0);
  Matrix ta(n, n, 0.0);
  for (int col = 1; col <= n; ++col) {
    t(col, col) = 1.0;
    linalg_test::applyHessenbergTransform(reduced, n, INT, t.view().column(col));
    for (int row = 1; row <= n; ++row) {
      ta(row, col) = given(row, col);
    }
    linalg_test::applyHessenbergTransform(reduced, n, INT, ta.view().column(col));
  }
  double defect = 0.0;
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      double ht = 0.0;
      for (int k = 1; k <= n; ++k) {
        ht += h(row, k) * t(k, col);
      }
      defect = std::max(defect, std::fabs(ta(row, col) - ht));
    }
  }
  return defect / (linalg_test::normInf(given, n) * linalg_test::normInf(t, n));
}

// ---------------------------------------------------------------------------------------------------
// reduceToHessenberg: blocks of fewer than three rows, an upper Hessenberg matrix, the 3 x 3 exchange.

struct UnchangedCase {
  const char* name;
  int n;
  int low;
  int high;
};

// clang-format off
constexpr UnchangedCase kUnchangedCases[] = {
    {"n = 1",                       1, 1, 1},
    {"n = 2",                       2, 1, 2},
    {"block of two rows in n = 5",  5, 2, 3},
    {"block of one row in n = 5",   5, 4, 4},
};
// clang-format on

TEST(ReduceToHessenberg, BlocksOfFewerThanThreeRowsStayUnchanged) {
  Random rng(3);
  for (const UnchangedCase& c : kUnchangedCases) {
    SCOPED_TRACE(c.name);
    Matrix a = linalg_test::randomMatrix(c.n, c.n + 1, rng);
    const Matrix given = a;
    std::vector<int> interchanges(static_cast<std::size_t>(c.n), kIntSentinel);
    reduceToHessenberg(a.leadingDim, c.n, c.low, c.high, a.data(), interchanges.data());
    EXPECT_TRUE(a.sameBits(given));
    EXPECT_EQ(interchanges, std::vector<int>(static_cast<std::size_t>(c.n), kIntSentinel));
  }
}

TEST(ReduceToHessenberg, UpperHessenbergMatrixStaysUnchanged) {
  const int n = 6;
  Random rng(4);
  Matrix a = linalg_test::randomMatrix(n, n + 2, rng, 1, n - 1);
  const Matrix given = a;
  std::vector<int> interchanges(n, kIntSentinel);
  reduceToHessenberg(a.leadingDim, n, 1, n, a.data(), interchanges.data());
  EXPECT_TRUE(a.sameBits(given));
  EXPECT_EQ(interchanges, (std::vector<int>{kIntSentinel, 2, 3, 4, 5, kIntSentinel}));
}

// |a(3, 1)| = 4 > |a(2, 1)| = 2: INT(2) = 3; rows and then columns 2 and 3 are exchanged, giving
// (1 3 2; 4 9 8; 2 6 5); the multiplier 2/4 goes to (3, 1); row 3 -= 0.5 row 2 gives (1.5, 1) in
// columns 2..3, column 2 += 0.5 column 3 gives (4, 13, 2). Every step is exact.
TEST(ReduceToHessenberg, ThreeByThreeExchange) {
  Matrix a = matrixFromColumns(3, 4, {1, 2, 4, 2, 5, 8, 3, 6, 9});
  std::vector<int> interchanges(3, kIntSentinel);
  reduceToHessenberg(a.leadingDim, 3, 1, 3, a.data(), interchanges.data());
  EXPECT_EQ(interchanges, (std::vector<int>{kIntSentinel, 3, kIntSentinel}));
  const Matrix expected = matrixFromColumns(3, 4, {1, 4, 0.5, 4, 13, 2, 2, 8, 1});
  for (int col = 1; col <= 3; ++col) {
    for (int row = 1; row <= 3; ++row) {
      EXPECT_EQ(a(row, col), expected(row, col)) << "(" << row << ", " << col << ")";
    }
  }
  EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a, 3));
}

// The pivot search takes a candidate unless |candidate| <= |x|: a NaN below the largest entry still
// becomes the pivot (the LU search, with its strict >, would keep the 3).
TEST(ReduceToHessenberg, NaNCandidateBecomesThePivot) {
  Matrix a = matrixFromColumns(3, 3, {1, 3, kNaN, 0, 1, 0, 0, 0, 1});
  std::vector<int> interchanges(3, kIntSentinel);
  reduceToHessenberg(3, 3, 1, 3, a.data(), interchanges.data());
  EXPECT_EQ(interchanges[1], 3);
}

// Random matrices, and block triangular ones (zeros in rows 3..n of columns 1 and 2) where step 2 has
// nothing to eliminate and step 3 finds a zero candidate column: H = T A T^-1 with T the recorded
// transformation.
TEST(ReduceToHessenberg, LeavesASimilarMatrix) {
  Random rng(11);
  constexpr int kOrders[] = {3, 4, 7, 20, 50};
  for (int n : kOrders) {
    for (bool blockTriangular : {false, true}) {
      Matrix a = linalg_test::randomMatrix(n, n + 1, rng);
      if (blockTriangular) {
        for (int row = 3; row <= n; ++row) {
          a(row, 1) = 0.0;
          a(row, 2) = 0.0;
        }
      }
      const Matrix given = a;
      std::vector<int> interchanges(static_cast<std::size_t>(n), kIntSentinel);
      reduceToHessenberg(a.leadingDim, n, 1, n, a.data(), interchanges.data());
      const double defect = similarityDefect(given, a, n, interchanges);
      SCOPED_TRACE(testing::Message() << "n = " << n << (blockTriangular ? ", block triangular" : "")
                                      << ": ||T A - H T|| / (||A|| ||T||) = " << defect);
      EXPECT_LT(defect, 1e-14);
      for (int m = 2; m <= n - 1; ++m) {
        EXPECT_GE(interchanges[static_cast<std::size_t>(m - 1)], m);
        EXPECT_LE(interchanges[static_cast<std::size_t>(m - 1)], n);
      }
      if (blockTriangular) {
        EXPECT_EQ(interchanges[1], 2);
        if (n > 3) {
          EXPECT_EQ(interchanges[2], 3);
          EXPECT_EQ(a(4, 2), 0.0);
        }
      }
      EXPECT_EQ(interchanges[0], kIntSentinel);
      EXPECT_EQ(interchanges[static_cast<std::size_t>(n - 1)], kIntSentinel);
      EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a, n));
    }
  }
}

// The reduction and the Hessenberg LU together solve A x = b: H (T x) = T b.
TEST(ReduceToHessenberg, WithHessenbergLuSolvesTheGivenSystem) {
  const int n = 30;
  Random rng(12);
  const Matrix given = linalg_test::randomMatrix(n, n, rng);
  const Vector exact = linalg_test::randomVector(n, rng);
  Vector x = linalg_test::multiply(given, n, exact);
  Matrix a = given;
  std::vector<int> interchanges(n);
  reduceToHessenberg(n, n, 1, n, a.data(), interchanges.data());
  const Matrix reduced = a;
  std::vector<int> ip(n);
  int ier = -1;
  hessDecompose(n, n, a.data(), 1, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  linalg_test::applyHessenbergTransform(reduced, n, interchanges, x.data());
  hessSolve(n, n, a.data(), 1, x.data(), ip.data());
  linalg_test::undoHessenbergTransform(reduced, n, interchanges, x.data());
  const double error = linalg_test::relativeError(x, exact);
  SCOPED_TRACE(testing::Message() << "relative error " << error);
  EXPECT_LT(error, 1e-11);
}

// ---------------------------------------------------------------------------------------------------
// Hessenberg LU with lowerBandwidth 1: entries below the first subdiagonal are neither read nor written
// (NaN there changes nothing), IP(k) is k or k + 1, and the results are those of the dense LU on the
// same matrix with zeros below.

template <typename M>
class HessLu : public testing::Test {};
using Kinds = testing::Types<Matrix, ComplexMatrix>;
TYPED_TEST_SUITE(HessLu, Kinds, linalg_test::KindName);

TYPED_TEST(HessLu, IgnoresEntriesBelowTheBandAndAgreesWithDense) {
  Random rng(21);
  for (int n : {1, 2, 3, 10, 60}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const TypeParam zerosBelow = linalg_test::randomOf<TypeParam>(n, n + 1, rng, 1, n - 1, 0.0);
    TypeParam nanBelow = zerosBelow;
    for (Matrix* part : linalg_test::parts(nanBelow)) {
      for (int col = 1; col <= n; ++col) {
        for (int row = col + 2; row <= n; ++row) {
          (*part)(row, col) = kNaN;
        }
      }
    }
    TypeParam dense = zerosBelow;
    std::vector<int> ipHess(n);
    std::vector<int> ipDense(n);
    int ierHess = -1;
    int ierDense = -1;
    linalg_test::decomposeHess(n, nanBelow, 1, ipHess.data(), ierHess);
    linalg_test::decomposeDense(n, dense, ipDense.data(), ierDense);
    ASSERT_EQ(ierHess, 0);
    EXPECT_EQ(ierHess, ierDense);
    EXPECT_EQ(ipHess, ipDense);
    for (int k = 1; k <= n - 1; ++k) {
      const int pivot = ipHess[static_cast<std::size_t>(k - 1)];
      EXPECT_TRUE(pivot == k || pivot == k + 1) << "IP(" << k << ") = " << pivot;
    }
    const auto hessParts = linalg_test::parts(std::as_const(nanBelow));
    const auto denseParts = linalg_test::parts(std::as_const(dense));
    for (std::size_t part = 0; part < hessParts.size(); ++part) {
      for (int col = 1; col <= n; ++col) {
        for (int row = 1; row <= n; ++row) {
          const double entry = (*hessParts[part])(row, col);
          if (row <= col + 1) {
            EXPECT_EQ(entry, (*denseParts[part])(row, col)) << "(" << row << ", " << col << ")";
          } else {
            EXPECT_TRUE(std::isnan(entry)) << "(" << row << ", " << col << ") written";
          }
        }
      }
    }
    EXPECT_TRUE(linalg_test::rowsBeyondUntouched(nanBelow, n));

    const auto exact = linalg_test::randomVectorOf<TypeParam>(n, rng);
    const auto b = linalg_test::multiply(zerosBelow, n, exact);
    auto xHess = b;
    auto xDense = b;
    linalg_test::solveHess(n, nanBelow, 1, xHess, ipHess.data());
    linalg_test::solveDense(n, dense, xDense, ipDense.data());
    EXPECT_TRUE(xHess == xDense);
    const double residual = linalg_test::scaledResidual(zerosBelow, n, xHess, b);
    SCOPED_TRACE(testing::Message() << "residual " << residual << " n eps ||A|| ||x||");
    EXPECT_LT(residual, 1.0);
  }
}

// lowerBandwidth 0: the real decomposition still runs every step and reports the first zero diagonal
// entry; the complex one runs no step, leaves IP(1..n - 1) unwritten and tests only the last entry.
TEST(HessKernels, NoSubdiagonal) {
  const int n = 4;
  const std::vector<double> columns{1, 0, 0, 0, 2, 0, 0, 0, 3, 4, 5, 0, 6, 7, 8, 9};  // a(2, 2) = 0
  Matrix a = matrixFromColumns(n, n, columns);
  std::vector<int> ip(n, kIntSentinel);
  int ier = -1;
  hessDecompose(n, n, a.data(), 0, ip.data(), ier);
  EXPECT_EQ(ier, 2);
  EXPECT_EQ(ip, (std::vector<int>{1, 2, kIntSentinel, 0}));

  ComplexMatrix z(n, n, 0.0);
  z.re = matrixFromColumns(n, n, columns);
  std::vector<int> ipComplex(n, kIntSentinel);
  hessDecomposeComplex(n, n, z.re.data(), z.im.data(), 0, ipComplex.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ipComplex, (std::vector<int>{kIntSentinel, kIntSentinel, kIntSentinel, 1}));

  // With a non-zero diagonal both solve the triangular system; the complex solve reads no pivot.
  z.re(2, 2) = 2.0;
  const Matrix triangular = z.re;
  Vector exact{1, -2, 3, -4};
  ComplexVector b{linalg_test::multiply(triangular, n, exact), Vector(n, 0.0)};
  hessSolveComplex(n, n, z.re.data(), z.im.data(), 0, b.re.data(), b.im.data(), nullptr);
  EXPECT_EQ(b.re, exact);
  Matrix r = triangular;
  hessDecompose(n, n, r.data(), 0, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  Vector x = linalg_test::multiply(triangular, n, exact);
  hessSolve(n, n, r.data(), 0, x.data(), ip.data());
  EXPECT_EQ(x, exact);
}

}  // namespace
}  // namespace taviro::linalg
