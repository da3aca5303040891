// The forward elimination of a right-hand side carried inside the band decompositions: the same factors,
// pivots and IER as the decomposition without it, the right-hand side that bandSolveLower makes with
// those factors, bit for bit, and with the back substitutions of both systems in one pass the solutions
// of bandSolve and bandSolveComplex. The shapes take the window of the common widths (p <= 8), its
// edges (n <= p + 1: no window step; n = p + 2: one) and the steps from memory (p = 9), on random bands
// whose pivots exchange rows at many steps.
#include <gtest/gtest.h>
#include <linalg/band_assembled.h>
#include <linalg/kernels.h>

#include <cstring>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::linalg {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::ComplexVector;
using linalg_test::kIntSentinel;
using linalg_test::Matrix;
using linalg_test::Random;
using linalg_test::Vector;

struct Shape {
  int n;
  int p;
  int q;
};

// clang-format off
constexpr Shape kShapes[] = {
    {1, 0, 0}, {2, 1, 1}, {3, 1, 1}, {5, 4, 4}, {6, 4, 4}, {7, 4, 4}, {41, 4, 4}, {40, 8, 8},
    {40, 9, 3}, {40, 2, 15}, {30, 0, 3}, {50, 1, 0}, {60, 3, 7}, {40, 8, 9},
};
// clang-format on

bool sameBits(const Vector& a, const Vector& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool sameBits(const ComplexVector& a, const ComplexVector& b) {
  return sameBits(a.re, b.re) && sameBits(a.im, b.im);
}

// A random band matrix in band storage (leading dimension 2p + q + 2), its diagonal raised a little:
// most steps still take a pivot from below the diagonal.
ComplexMatrix randomBand(const Shape& shape, Random& rng) {
  ComplexMatrix dense = linalg_test::randomComplexMatrix(shape.n, shape.n, rng, shape.p, shape.q);
  for (int col = 1; col <= shape.n; ++col) {
    dense.re(col, col) += 0.5;
  }
  return linalg_test::denseToBand(dense, shape.n, shape.p, shape.q, 2 * shape.p + shape.q + 2, shape.p);
}

// Rows p + 1..2p + q + 1 of column j of `given` into the column being assembled.
void copyColumn(const Matrix& given, int p, int q, int j, double* column) {
  for (int r = p + 1; r <= 2 * p + q + 1; ++r) {
    column[r - 1] = given(r, j);
  }
}

TEST(BandForwardElimination, InsideTheDecompositionGivesTheBitsOfTheSeparateSolve) {
  Random rng(2929);
  int exchanges = 0;
  for (const Shape& shape : kShapes) {
    const int n = shape.n;
    const int p = shape.p;
    const int q = shape.q;
    SCOPED_TRACE(testing::Message() << "n = " << n << ", p = " << p << ", q = " << q);
    const ComplexMatrix given = randomBand(shape, rng);
    const int ld = given.re.leadingDim;
    const Vector b = linalg_test::randomVector(n, rng);
    const ComplexVector bc = linalg_test::randomComplexVector(n, rng);

    // Real: plain decomposition, then the lower and the whole solve; against the decomposition that
    // eliminates b forward inside itself.
    Matrix plain(ld, n);
    std::vector<int> ip(n, kIntSentinel);
    int ier = -1;
    bandDecomposeAssembled(n, ld, plain.data(), p, q, ip.data(), ier,
                           [&](int j, double* column) { copyColumn(given.re, p, q, j, column); });
    ASSERT_EQ(ier, 0);
    Vector lower = b;
    bandSolveLower(n, ld, plain.data(), p, q, lower.data(), ip.data());
    Vector solution = b;
    bandSolve(n, ld, plain.data(), p, q, solution.data(), ip.data());

    Matrix fused(ld, n);
    std::vector<int> ipFused(n, kIntSentinel);
    int ierFused = -1;
    Vector x = b;
    bandDecomposeAssembled(
        n, ld, fused.data(), p, q, ipFused.data(), ierFused,
        [&](int j, double* column) { copyColumn(given.re, p, q, j, column); },
        BandForwardElimination(n, x.data()));
    EXPECT_EQ(ierFused, ier);
    EXPECT_EQ(ipFused, ip);
    EXPECT_TRUE(fused.sameBits(plain));
    EXPECT_TRUE(sameBits(x, lower));

    // Complex, the same.
    ComplexMatrix plainC(ld, n);
    std::vector<int> ipc(n, kIntSentinel);
    bandDecomposeComplexAssembled(n, ld, plainC.re.data(), plainC.im.data(), p, q, ipc.data(), ier,
                                  [&](int j, double* columnR, double* columnI) {
                                    copyColumn(given.re, p, q, j, columnR);
                                    copyColumn(given.im, p, q, j, columnI);
                                  });
    ASSERT_EQ(ier, 0);
    ComplexVector lowerC = bc;
    bandSolveLowerComplex(n, ld, plainC.re.data(), plainC.im.data(), p, q, lowerC.re.data(), lowerC.im.data(),
                          ipc.data());
    ComplexVector solutionC = bc;
    bandSolveComplex(n, ld, plainC.re.data(), plainC.im.data(), p, q, solutionC.re.data(),
                     solutionC.im.data(), ipc.data());

    ComplexMatrix fusedC(ld, n);
    std::vector<int> ipcFused(n, kIntSentinel);
    ComplexVector xc = bc;
    bandDecomposeComplexAssembled(
        n, ld, fusedC.re.data(), fusedC.im.data(), p, q, ipcFused.data(), ierFused,
        [&](int j, double* columnR, double* columnI) {
          copyColumn(given.re, p, q, j, columnR);
          copyColumn(given.im, p, q, j, columnI);
        },
        BandForwardEliminationComplex(n, xc.re.data(), xc.im.data()));
    EXPECT_EQ(ierFused, ier);
    EXPECT_EQ(ipcFused, ipc);
    EXPECT_TRUE(linalg_test::sameBits(fusedC, plainC));
    EXPECT_TRUE(sameBits(xc, lowerC));

    // The back substitutions of both in one pass end the two solves.
    bandSolveUpperRealAndComplex(n, ld, fused.data(), fusedC.re.data(), fusedC.im.data(), p, q, x.data(),
                                 xc.re.data(), xc.im.data());
    EXPECT_TRUE(sameBits(x, solution));
    EXPECT_TRUE(sameBits(xc, solutionC));

    for (int k = 1; k <= n - 1 && p > 0; ++k) {
      exchanges += (ip[k - 1] != k ? 1 : 0) + (ipc[k - 1] != k ? 1 : 0);
    }
  }
  // The table must exercise the exchanges of b(k) with a row below it.
  EXPECT_GT(exchanges, 100);
}

}  // namespace
}  // namespace taviro::linalg
