// Dense LU kernels: the pivoting and singularity cases that decide behaviour, the sign of the
// determinant in IP(n), bit-level cases of the elimination's arithmetic, and manufactured solutions.
#include <gtest/gtest.h>
#include <linalg/kernels.h>

#include <cmath>
#include <complex>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::linalg {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::kIntSentinel;
using linalg_test::kSentinel;
using linalg_test::Matrix;
using linalg_test::matrixFromColumns;
using linalg_test::Random;
using linalg_test::Vector;

// ---------------------------------------------------------------------------------------------------
// Pivot choice and singularity, real. Matrices are given column by column; IP starts as the sentinel,
// so an entry the decomposition must not write stays kIntSentinel.

struct PivotCase {
  const char* name;
  int n;
  std::vector<double> columns;
  std::vector<int> expectedIP;
  int expectedIER;
};

// clang-format off
const PivotCase kRealPivotCases[] = {
    {"n = 1",                               1, {2.0},                            {1},                0},
    {"n = 1, zero",                         1, {0.0},                            {0},                1},
    {"tie (1, -1) keeps row 1",             2, {1, -1, 2, 3},                    {1, 1},             0},
    {"tie of |-2| and |2| takes row 2",     3, {1, -2, 2, 0, 1, 0, 0, 0, 1},     {2, 3, 1},          0},
    {"rows (0, 1), (1, 0): one exchange",   2, {0, 1, 1, 0},                     {2, -1},            0},
    {"zero first column",                   3, {0, 0, 0, 1, 2, 3, 4, 5, 7},      {1, kIntSentinel, 0}, 1},
    {"zero second pivot",                   3, {1, 1, 1, 2, 2, 2, 3, 4, 5},      {1, 2, 0},          2},
    // L = (1; 1/2 1; 1/4 1/2 1), U = (4 2 2; 2 2; 0): every step exact, only the last pivot is zero.
    {"singular only in the last pivot",     3, {4, 2, 1, 2, 3, 1.5, 2, 3, 1.5},  {1, 2, 0},          3},
};
// clang-format on

TEST(LuDecompose, PivotAndSingularityCases) {
  for (const PivotCase& c : kRealPivotCases) {
    SCOPED_TRACE(c.name);
    const int ld = c.n + 2;
    Matrix a = matrixFromColumns(c.n, ld, c.columns);
    const Matrix given = a;
    std::vector<int> ip(static_cast<std::size_t>(c.n), kIntSentinel);
    int ier = -1;
    luDecompose(c.n, ld, a.data(), ip.data(), ier);
    EXPECT_EQ(ip, c.expectedIP);
    EXPECT_EQ(ier, c.expectedIER);
    EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a, c.n));
    if (c.expectedIER == 1 && c.n > 1) {
      EXPECT_TRUE(a.sameBits(given)) << "a zero first column returns before changing anything";
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Pivot choice and singularity, complex: the magnitude is |re| + |im|, so 3 + 4i (7) beats 5.

struct ComplexPivotCase {
  const char* name;
  int n;
  std::vector<std::complex<double>> columns;
  std::vector<int> expectedIP;
  int expectedIER;
};

using C = std::complex<double>;
// clang-format off
const ComplexPivotCase kComplexPivotCases[] = {
    {"n = 1",                            1, {C(0, 2)},                                      {1},    0},
    {"n = 1, zero",                      1, {C(0, 0)},                                      {0},    1},
    {"(5, 3 + 4i) takes row 2",          2, {C(5, 0), C(3, 4), C(1, 0), C(2, 0)},           {2, -1}, 0},
    {"tie 3 + 4i, 7, -4 - 3i keeps row 1", 3,
        {C(3, 4), C(7, 0), C(-4, -3), C(0, 0), C(1, 0), C(0, 0), C(0, 0), C(0, 0), C(1, 0)}, {1, 2, 1}, 0},
    {"zero first column",                2, {C(0, 0), C(0, 0), C(1, 1), C(2, 0)},           {1, 0}, 1},
    {"singular only in the last pivot (times 1 + i)", 3,
        {C(4, 4), C(2, 2), C(1, 1), C(2, 2), C(3, 3), C(1.5, 1.5), C(2, 2), C(3, 3), C(1.5, 1.5)}, {1, 2, 0}, 3},
};
// clang-format on

ComplexMatrix complexFromColumns(int n, int ld, const std::vector<C>& columns) {
  std::vector<double> re;
  std::vector<double> im;
  for (const C& z : columns) {
    re.push_back(z.real());
    im.push_back(z.imag());
  }
  ComplexMatrix a(ld, n);
  a.re = matrixFromColumns(n, ld, re);
  a.im = matrixFromColumns(n, ld, im);
  return a;
}

TEST(LuDecomposeComplex, PivotAndSingularityCases) {
  for (const ComplexPivotCase& c : kComplexPivotCases) {
    SCOPED_TRACE(c.name);
    const int ld = c.n + 1;
    ComplexMatrix a = complexFromColumns(c.n, ld, c.columns);
    const ComplexMatrix given = a;
    std::vector<int> ip(static_cast<std::size_t>(c.n), kIntSentinel);
    int ier = -1;
    luDecomposeComplex(c.n, ld, a.re.data(), a.im.data(), ip.data(), ier);
    EXPECT_EQ(ip, c.expectedIP);
    EXPECT_EQ(ier, c.expectedIER);
    EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a.re, c.n));
    EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a.im, c.n));
    if (c.expectedIER == 1 && c.n > 1) {
      EXPECT_TRUE(a.re.sameBits(given.re) && a.im.sameBits(given.im));
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// IP(n) is the sign of the determinant: det = IP(n) * product of the diagonal of the factors.

struct DeterminantCase {
  const char* name;
  int n;
  std::vector<double> columns;
  double determinant;
};

// clang-format off
const DeterminantCase kDeterminantCases[] = {
    {"identity",                    3, {1, 0, 0, 0, 1, 0, 0, 0, 1},  1},
    {"exchange 1 2",                3, {0, 1, 0, 1, 0, 0, 0, 0, 1}, -1},
    {"exchange 1 3",                3, {0, 0, 1, 0, 1, 0, 1, 0, 0}, -1},
    {"exchange 2 3",                3, {1, 0, 0, 0, 0, 1, 0, 1, 0}, -1},
    {"cycle (1 2 3)",               3, {0, 1, 0, 0, 0, 1, 1, 0, 0},  1},
    {"cycle (1 3 2)",               3, {0, 0, 1, 1, 0, 0, 0, 1, 0},  1},
    {"two exchanges of order 4",    4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},  1},
    {"4-cycle",                     4, {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}, -1},
    {"(2 1; 4 3)",                  2, {2, 4, 1, 3},                 2},
    {"scaled exchange",             3, {0, 1, 0, 2, 0, 0, 0, 0, 3}, -6},
};
// clang-format on

TEST(LuDecompose, IPnIsTheSignOfTheDeterminant) {
  for (const DeterminantCase& c : kDeterminantCases) {
    SCOPED_TRACE(c.name);
    Matrix a = matrixFromColumns(c.n, c.n, c.columns);
    std::vector<int> ip(static_cast<std::size_t>(c.n));
    int ier = -1;
    luDecompose(c.n, c.n, a.data(), ip.data(), ier);
    ASSERT_EQ(ier, 0);
    double product = ip[static_cast<std::size_t>(c.n - 1)];
    for (int k = 1; k <= c.n; ++k) {
      product *= a(k, k);
    }
    EXPECT_EQ(product, c.determinant);

    // The same matrix as a complex one times (1 + 0i) gives the same pivots.
    ComplexMatrix z(c.n, c.n, 0.0);
    z.re = matrixFromColumns(c.n, c.n, c.columns);
    std::vector<int> ipComplex(static_cast<std::size_t>(c.n));
    luDecomposeComplex(c.n, c.n, z.re.data(), z.im.data(), ipComplex.data(), ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(ipComplex, ip);
  }
}

// ---------------------------------------------------------------------------------------------------
// Bit-level cases: each one tells apart the specified arithmetic from a plausible alternative.

// A column whose entry in the pivot row is exactly zero receives no update: here the update would turn
// a(2, 2) = -0 into -0 + 1 * 0 = +0.
TEST(LuDecompose, ZeroPivotRowEntrySkipsTheColumn) {
  Matrix a = matrixFromColumns(2, 2, {1, -1, 0, -0.0});
  std::vector<int> ip(2);
  int ier = -1;
  luDecompose(2, 2, a.data(), ip.data(), ier);
  EXPECT_EQ(ier, 2);
  EXPECT_EQ(a(2, 1), 1.0);
  EXPECT_TRUE(std::signbit(a(2, 2))) << "a(2, 2) = " << a(2, 2);
}

TEST(LuDecomposeComplex, ZeroPivotRowEntrySkipsTheColumn) {
  ComplexMatrix a(2, 2, 0.0);
  a.re = matrixFromColumns(2, 2, {1, -1, 0, -0.0});
  std::vector<int> ip(2);
  int ier = -1;
  luDecomposeComplex(2, 2, a.re.data(), a.im.data(), ip.data(), ier);
  EXPECT_EQ(ier, 2);
  EXPECT_TRUE(std::signbit(a.re(2, 2)));
}

// The reciprocal of the pivot is not scaled: den = 1e200^2 overflows, 1/t becomes exactly 0 and the
// multiplier -0 (a scaled division would give -1e-210).
TEST(LuDecomposeComplex, UnscaledReciprocalOfThePivot) {
  ComplexMatrix a(2, 2, 0.0);
  a.re = matrixFromColumns(2, 2, {1e200, 1e-10, 1, 2});
  std::vector<int> ip(2);
  int ier = -1;
  luDecomposeComplex(2, 2, a.re.data(), a.im.data(), ip.data(), ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(a.re(2, 1), 0.0);
  EXPECT_TRUE(std::signbit(a.re(2, 1)));
  EXPECT_EQ(a.re(2, 2), 2.0);
}

// A real t = (3, 0) multiplies by tr alone: ai(2, 2) = -0 + (-0) * 3 = -0, where the full product
// would add (3 * (-0) + 0 * 0.5) = +0 and give +0. The multiplier is -(-2/4) = (0.5, -0).
TEST(LuDecomposeComplex, RealPivotRowEntryUsesItsRealPartAlone) {
  ComplexMatrix a(2, 2, 0.0);
  a.re = matrixFromColumns(2, 2, {4, -2, 3, 5});
  a.im = matrixFromColumns(2, 2, {0, 0, 0, -0.0});
  std::vector<int> ip(2);
  int ier = -1;
  luDecomposeComplex(2, 2, a.re.data(), a.im.data(), ip.data(), ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(a.re(2, 1), 0.5);
  EXPECT_TRUE(std::signbit(a.im(2, 1)));
  EXPECT_EQ(a.re(2, 2), 6.5);
  EXPECT_TRUE(std::signbit(a.im(2, 2))) << "ai(2, 2) = " << a.im(2, 2);
}

// A purely imaginary t = 3i multiplies by ti alone: with the multiplier -(-2i/4) = (-0, 0.5),
// ai(2, 2) = -0 + 3 * (-0) = -0, where the full product would add (0 * 0.5 + 3 * (-0)) = +0.
TEST(LuDecomposeComplex, ImaginaryPivotRowEntryUsesItsImaginaryPartAlone) {
  ComplexMatrix a(2, 2, 0.0);
  a.re = matrixFromColumns(2, 2, {4, 0, 0, 5});
  a.im = matrixFromColumns(2, 2, {0, -2, 3, -0.0});
  std::vector<int> ip(2);
  int ier = -1;
  luDecomposeComplex(2, 2, a.re.data(), a.im.data(), ip.data(), ier);
  ASSERT_EQ(ier, 0);
  EXPECT_EQ(a.im(2, 1), 0.5);
  EXPECT_TRUE(std::signbit(a.re(2, 1)));
  EXPECT_EQ(a.re(2, 2), 3.5);
  EXPECT_TRUE(std::signbit(a.im(2, 2))) << "ai(2, 2) = " << a.im(2, 2);
}

// ---------------------------------------------------------------------------------------------------
// Solves: n = 1 does not read IP; a solve changes neither the factors nor IP; nothing beyond row n.

TEST(LuSolve, OrderOneDividesAndReadsNoPivot) {
  Matrix a = matrixFromColumns(1, 1, {4.0});
  Vector b{2.0};
  luSolve(1, 1, a.data(), b.data(), nullptr);
  EXPECT_EQ(b[0], 0.5);

  ComplexMatrix z(1, 1);
  z.re(1, 1) = 0.0;
  z.im(1, 1) = 2.0;
  Vector br{1.0};
  Vector bi{0.0};
  luSolveComplex(1, 1, z.re.data(), z.im.data(), br.data(), bi.data(), nullptr);
  EXPECT_EQ(br[0], 0.0);
  EXPECT_EQ(bi[0], -0.5);
}

template <typename M>
class DenseSolve : public testing::Test {};
using Kinds = testing::Types<Matrix, ComplexMatrix>;
TYPED_TEST_SUITE(DenseSolve, Kinds, linalg_test::KindName);

TYPED_TEST(DenseSolve, RepeatedSolvesAreIdenticalAndKeepTheFactors) {
  const int n = 9;
  const int ld = n + 3;
  Random rng(2024);
  TypeParam a = linalg_test::randomOf<TypeParam>(n, ld, rng, n - 1, n - 1);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = -1;
  linalg_test::decomposeDense(n, a, ip.data(), ier);
  ASSERT_EQ(ier, 0);
  const TypeParam factors = a;
  const std::vector<int> pivots = ip;
  // The right-hand side has two sentinel entries beyond n.
  linalg_test::VectorOf<TypeParam> first = linalg_test::randomVectorOf<TypeParam>(n, rng);
  for (Vector* part : linalg_test::parts(first)) {
    part->insert(part->end(), {kSentinel, kSentinel});
  }
  linalg_test::VectorOf<TypeParam> second = first;
  auto third = first;
  linalg_test::solveDense(n, a, first, ip.data());
  linalg_test::solveDense(n, a, second, ip.data());
  EXPECT_TRUE(first == second);
  for (Vector* part : linalg_test::parts(first)) {
    EXPECT_EQ((*part)[n], kSentinel);
    EXPECT_EQ((*part)[n + 1], kSentinel);
  }
  EXPECT_TRUE(linalg_test::sameBits(a, factors));
  EXPECT_EQ(ip, pivots);
  // IP(n), the sign of the determinant, is never read by a solve.
  ip[n - 1] = kIntSentinel;
  linalg_test::solveDense(n, a, third, ip.data());
  EXPECT_TRUE(third == first);
  EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a, n));
}

// ---------------------------------------------------------------------------------------------------
// Manufactured solutions: b = A x for a known x, decompose, solve, compare. Uniform entries in [-1, 1)
// need pivoting at almost every step and are well conditioned for these orders.

TYPED_TEST(DenseSolve, RecoversManufacturedSolutions) {
  Random rng(17);
  for (int n : {1, 2, 3, 4, 8, 17, 64, 150}) {
    const int ld = n + 1;
    const TypeParam given = linalg_test::randomOf<TypeParam>(n, ld, rng, n - 1, n - 1);
    const auto exact = linalg_test::randomVectorOf<TypeParam>(n, rng);
    const auto b = linalg_test::multiply(given, n, exact);
    TypeParam a = given;
    std::vector<int> ip(static_cast<std::size_t>(n));
    int ier = -1;
    linalg_test::decomposeDense(n, a, ip.data(), ier);
    ASSERT_EQ(ier, 0) << "n = " << n;
    auto x = b;
    linalg_test::solveDense(n, a, x, ip.data());
    const double error = linalg_test::relativeError(x, exact);
    const double residual = linalg_test::scaledResidual(given, n, x, b);
    SCOPED_TRACE(testing::Message() << "n = " << n << ": relative error " << error << ", residual "
                                    << residual << " n eps ||A|| ||x||");
    EXPECT_LT(error, 1e-11);
    EXPECT_LT(residual, 1.0);
    EXPECT_TRUE(linalg_test::rowsBeyondUntouched(a, n));
  }
}

}  // namespace
}  // namespace taviro::linalg
