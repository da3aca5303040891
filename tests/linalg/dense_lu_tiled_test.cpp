// The tiled dense decompositions and the dense solves against the straightforward column-by-column
// kernels: factors, rows beyond n, pivots and IER compared bit for bit (memcmp), for both builds of the
// leaf kernels (the one for any x86-64 processor and the one this processor dispatches to), over orders
// around every tile edge, leading dimensions above the order, and the inputs where a schedule could
// change the bits: exact zeros (+0 and -0) in pivot rows, complex entries with a zero real or
// imaginary part, ties in pivot magnitude, sparse matrices like the membrane's stage matrices, and
// singular matrices.
#include <gtest/gtest.h>
#include <linalg/internal/dense_lu_tiled.h>
#include <linalg/internal/tile_kernels.h>
#include <linalg/kernels.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "linalg_test_util.h"
#include "reference_lu.h"

namespace taviro::linalg {
namespace {

using internal::TileKernels;
using linalg_test::ComplexMatrix;
using linalg_test::kIntSentinel;
using linalg_test::Matrix;
using linalg_test::Random;

// What the entries of a test matrix look like.
enum class Fill {
  uniform,         // uniform in [-1, 1)
  zeros,           // uniform with a third of the entries exactly +0 or -0 (complex: each part apart)
  smallIntegers,   // -2..2: many ties in pivot magnitude and many zero pivot-row entries
  sparse,          // a few per cent nonzero on a -0 background plus a strong diagonal, as -J + shift I
  sparsePlusZero,  // the same on a +0 background with a few -0 entries: tiles that may leave out steps
  blockCoupled,    // three tridiagonal blocks coupled through the last block, like the membrane model
};

// Where the matrix is made exactly singular.
enum class Singular {
  no,
  interior,  // rows k..n of the first k columns are zero and so is column k: zero pivot at step k
  last,      // the last column is zero: every step runs, IER = n
};

double entry(Fill fill, int row, int col, int n, Random& rng) {
  const double u = rng.uniform();
  switch (fill) {
    case Fill::uniform:
      return u;
    case Fill::zeros: {
      const double pick = rng.uniform();
      if (pick < -1.0 / 3.0) {
        return pick < -2.0 / 3.0 ? 0.0 : -0.0;
      }
      return u;
    }
    case Fill::smallIntegers:
      return static_cast<double>(static_cast<int>((u + 1.0) * 2.5) - 2);
    case Fill::sparse:
      if (row == col) {
        return 4.0 + u;
      }
      return rng.uniform() > 0.94 ? u : -0.0;
    case Fill::sparsePlusZero:
      if (row == col) {
        return 4.0 + u;
      }
      if (rng.uniform() > 0.94) {
        return u;
      }
      return rng.uniform() > 0.995 ? -0.0 : 0.0;
    case Fill::blockCoupled: {
      const int blockSize = (n + 2) / 3;
      const int rowBlock = (row - 1) / blockSize;
      const int colBlock = (col - 1) / blockSize;
      const int rowInBlock = (row - 1) % blockSize;
      const int colInBlock = (col - 1) % blockSize;
      const bool near = rowInBlock - colInBlock >= -1 && rowInBlock - colInBlock <= 1;
      const bool coupled = rowBlock == colBlock || rowBlock == 2 || colBlock == 2;
      if (row == col) {
        return 0.5 + u;
      }
      return near && coupled ? u : -0.0;
    }
  }
  return u;
}

void makeSingular(Singular singular, Matrix& a, int n) {
  if (singular == Singular::interior) {
    const int k = (n + 2) / 3;
    for (int col = 1; col <= k; ++col) {
      for (int row = k; row <= n; ++row) {
        a(row, col) = (row + col) % 2 == 0 ? 0.0 : -0.0;
      }
    }
  } else if (singular == Singular::last) {
    for (int row = 1; row <= n; ++row) {
      a(row, n) = row % 2 == 0 ? 0.0 : -0.0;
    }
  }
}

Matrix makeReal(Fill fill, Singular singular, int n, int ld, Random& rng) {
  Matrix a(ld, n);  // rows beyond n keep the sentinel
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      a(row, col) = entry(fill, row, col, n, rng);
    }
  }
  makeSingular(singular, a, n);
  return a;
}

ComplexMatrix makeComplex(Fill fill, Singular singular, int n, int ld, Random& rng) {
  ComplexMatrix a(ld, n);
  a.re = makeReal(fill, singular, n, ld, rng);
  a.im = makeReal(fill, singular, n, ld, rng);
  if (fill == Fill::sparse || fill == Fill::sparsePlusZero || fill == Fill::blockCoupled) {
    // The stage matrices' imaginary part is the shift on the diagonal and +0 elsewhere, with some
    // purely real and purely imaginary entries mixed in to reach every case of the update.
    for (int col = 1; col <= n; ++col) {
      for (int row = 1; row <= n; ++row) {
        if (row != col && rng.uniform() < 0.8) {
          a.im(row, col) = 0.0;
        }
        if (a.im(row, col) != 0.0 && rng.uniform() < -0.8) {
          a.re(row, col) = 0.0;
        }
      }
    }
  }
  return a;
}

struct Build {
  const char* name;
  const TileKernels& kernels;
};

std::vector<Build> builds() {
  return {{"plain", internal::plainTileKernels()}, {"dispatched", internal::tileKernels()}};
}

// Orders: every small one, then both sides of the tile and recursion edges (multiples of 4, 8, 48, 96
// and 128) up to about 300.
std::vector<int> orders() {
  std::vector<int> result;
  for (int n = 1; n <= 40; ++n) {
    result.push_back(n);
  }
  for (int n : {47, 48, 49, 63, 64, 65, 95, 96, 97, 127, 128, 129, 143, 191, 192, 193, 255, 256, 257, 301}) {
    result.push_back(n);
  }
  return result;
}

struct Case {
  const char* name;
  Fill fill;
  Singular singular;
  int extraRows;  // leadingDim - n
  int largestOrder;
};

// clang-format off
const Case kCases[] = {
    {"uniform",                          Fill::uniform,        Singular::no,       0, 301},
    {"uniform, leading dimension n + 3", Fill::uniform,        Singular::no,       3, 129},
    {"zeros in pivot rows",              Fill::zeros,          Singular::no,       1, 193},
    {"small integers (ties)",            Fill::smallIntegers,  Singular::no,       0, 193},
    {"sparse on -0",                     Fill::sparse,         Singular::no,       2, 257},
    {"sparse on +0",                     Fill::sparsePlusZero, Singular::no,       0, 257},
    {"three coupled blocks",             Fill::blockCoupled,   Singular::no,       0, 301},
    {"zero pivot at an interior step",   Fill::uniform,        Singular::interior, 1, 143},
    {"zero pivot, sparse",               Fill::sparse,         Singular::interior, 0, 143},
    {"zero last column: IER = n",        Fill::zeros,          Singular::last,     0, 143},
};
// clang-format on

std::string label(const Case& c, const Build& build, int n) {
  return std::string(c.name) + ", " + build.name + ", n = " + std::to_string(n);
}

TEST(TiledLuDecompose, EqualsColumnByColumnBitForBit) {
  for (const Case& c : kCases) {
    Random rng(1000 + static_cast<std::uint64_t>(c.fill) * 10 + static_cast<std::uint64_t>(c.singular));
    for (int n : orders()) {
      if (n > c.largestOrder) {
        continue;
      }
      const int ld = n + c.extraRows;
      const Matrix given = makeReal(c.fill, c.singular, n, ld, rng);
      Matrix expected = given;
      std::vector<int> expectedIP(static_cast<std::size_t>(n), kIntSentinel);
      int expectedIER = -1;
      reference_lu::decompose(n, ld, expected.data(), expectedIP.data(), expectedIER);
      for (const Build& build : builds()) {
        SCOPED_TRACE(label(c, build, n));
        Matrix a = given;
        std::vector<int> ip(static_cast<std::size_t>(n), kIntSentinel);
        int ier = -1;
        internal::luDecomposeTiled(build.kernels, n, ld, a.data(), ip.data(), ier);
        ASSERT_EQ(ier, expectedIER);
        ASSERT_EQ(ip, expectedIP);
        ASSERT_TRUE(a.sameBits(expected));
      }
      if (c.singular == Singular::interior && n >= 3) {
        EXPECT_EQ(expectedIER, (n + 2) / 3) << c.name << ", n = " << n;
      }
      if (c.singular == Singular::last) {
        EXPECT_EQ(expectedIER, n) << c.name << ", n = " << n;
      }
    }
  }
}

TEST(TiledLuDecomposeComplex, EqualsColumnByColumnBitForBit) {
  for (const Case& c : kCases) {
    Random rng(2000 + static_cast<std::uint64_t>(c.fill) * 10 + static_cast<std::uint64_t>(c.singular));
    for (int n : orders()) {
      if (n > c.largestOrder) {
        continue;
      }
      const int ld = n + c.extraRows;
      const ComplexMatrix given = makeComplex(c.fill, c.singular, n, ld, rng);
      ComplexMatrix expected = given;
      std::vector<int> expectedIP(static_cast<std::size_t>(n), kIntSentinel);
      int expectedIER = -1;
      reference_lu::decomposeComplex(n, ld, expected.re.data(), expected.im.data(), expectedIP.data(),
                                     expectedIER);
      for (const Build& build : builds()) {
        SCOPED_TRACE(label(c, build, n));
        ComplexMatrix a = given;
        std::vector<int> ip(static_cast<std::size_t>(n), kIntSentinel);
        int ier = -1;
        internal::luDecomposeComplexTiled(build.kernels, n, ld, a.re.data(), a.im.data(), ip.data(), ier);
        ASSERT_EQ(ier, expectedIER);
        ASSERT_EQ(ip, expectedIP);
        ASSERT_TRUE(linalg_test::sameBits(a, expected));
      }
    }
  }
}

// The public entry points are the dispatched build.
TEST(TiledLuDecompose, PublicEntriesUseTheDispatchedBuild) {
  Random rng(77);
  const int n = 131;
  const ComplexMatrix given = makeComplex(Fill::zeros, Singular::no, n, n, rng);
  ComplexMatrix viaEntry = given;
  ComplexMatrix viaTable = given;
  std::vector<int> ipEntry(n);
  std::vector<int> ipTable(n);
  int ierEntry = -1;
  int ierTable = -1;
  luDecomposeComplex(n, n, viaEntry.re.data(), viaEntry.im.data(), ipEntry.data(), ierEntry);
  internal::luDecomposeComplexTiled(internal::tileKernels(), n, n, viaTable.re.data(), viaTable.im.data(),
                                    ipTable.data(), ierTable);
  EXPECT_EQ(ierEntry, ierTable);
  EXPECT_EQ(ipEntry, ipTable);
  EXPECT_TRUE(linalg_test::sameBits(viaEntry, viaTable));
  luDecompose(n, n, viaEntry.re.data(), ipEntry.data(), ierEntry);
  internal::luDecomposeTiled(internal::tileKernels(), n, n, viaTable.re.data(), ipTable.data(), ierTable);
  EXPECT_EQ(ierEntry, ierTable);
  EXPECT_EQ(ipEntry, ipTable);
  EXPECT_TRUE(viaEntry.re.sameBits(viaTable.re));
}

}  // namespace

namespace {

// The pivot search of the tiled decompositions runs four entries at a time: a NaN never becomes the
// pivot, a NaN in the pivot row's place stays the pivot, and of equal magnitudes the first wins, at
// every place relative to the vector lanes. The pivots and IER equal the column-by-column ones (the
// factors hold NaNs and are not compared).
TEST(TiledLuDecompose, PivotSearchWithNaNAndTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int n : {1, 2, 3, 4, 5, 7, 9, 13, 17}) {
    for (int special = 1; special <= n; ++special) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", row " + std::to_string(special) + ", kind " +
                     std::to_string(kind));
        Random rng(static_cast<std::uint64_t>(100 * n + special));
        Matrix given = makeReal(Fill::smallIntegers, Singular::no, n, n, rng);
        // kind 0: a NaN; kind 1: a NaN behind an entry of largest magnitude; kind 2: a tie with -that.
        given(special, 1) = kind == 2 ? -3.0 : nan;
        if (kind >= 1 && special > 1) {
          given(special - 1, 1) = 3.0;
        }
        for (const Build& build : builds()) {
          SCOPED_TRACE(build.name);
          Matrix expected = given;
          std::vector<int> expectedIP(static_cast<std::size_t>(n), kIntSentinel);
          int expectedIER = -1;
          reference_lu::decompose(n, n, expected.data(), expectedIP.data(), expectedIER);
          Matrix a = given;
          std::vector<int> ip(static_cast<std::size_t>(n), kIntSentinel);
          int ier = -1;
          internal::luDecomposeTiled(build.kernels, n, n, a.data(), ip.data(), ier);
          EXPECT_EQ(ip, expectedIP);
          EXPECT_EQ(ier, expectedIER);

          ComplexMatrix z(n, n, 0.0);
          z.re = given;
          z.im = given;
          z.im(special, 1) = kind == 0 ? 1.0 : z.im(special, 1);  // NaN in the real part alone
          ComplexMatrix expectedZ = z;
          reference_lu::decomposeComplex(n, n, expectedZ.re.data(), expectedZ.im.data(), expectedIP.data(),
                                         expectedIER);
          internal::luDecomposeComplexTiled(build.kernels, n, n, z.re.data(), z.im.data(), ip.data(), ier);
          EXPECT_EQ(ip, expectedIP);
          EXPECT_EQ(ier, expectedIER);
        }
      }
    }
  }
}

}  // namespace

namespace {

// The solves with the factors of the column-by-column decomposition: the solution bit for bit equal
// to the column-by-column solve's, for both builds, every order up to 40 and some larger ones, leading
// dimensions above the order, right-hand sides with zeros (the solves make no case of a zero); the
// real and the complex solve one after the other, side by side in one pass, and with two or three
// complex systems beside the real one.
TEST(TiledLuSolve, EqualsColumnByColumnBitForBit) {
  for (int n : orders()) {
    for (int extraRows : {0, 3}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", leading dimension n + " + std::to_string(extraRows));
      const int ld = n + extraRows;
      Random rng(static_cast<std::uint64_t>(5000 + n * 7 + extraRows));
      Matrix a = makeReal(Fill::zeros, Singular::no, n, ld, rng);
      ComplexMatrix z = makeComplex(Fill::zeros, Singular::no, n, ld, rng);
      std::vector<int> ip(static_cast<std::size_t>(n));
      std::vector<int> ipz(static_cast<std::size_t>(n));
      int ier = -1;
      int ierz = -1;
      reference_lu::decompose(n, ld, a.data(), ip.data(), ier);
      reference_lu::decomposeComplex(n, ld, z.re.data(), z.im.data(), ipz.data(), ierz);
      if (ier != 0 || ierz != 0) {
        continue;
      }
      linalg_test::Vector b(static_cast<std::size_t>(n));
      linalg_test::ComplexVector bz{linalg_test::Vector(n), linalg_test::Vector(n)};
      for (int i = 0; i < n; ++i) {
        b[static_cast<std::size_t>(i)] = entry(Fill::zeros, i + 1, 1, n, rng);
        bz.re[static_cast<std::size_t>(i)] = entry(Fill::zeros, i + 1, 1, n, rng);
        bz.im[static_cast<std::size_t>(i)] = entry(Fill::zeros, i + 1, 1, n, rng);
      }
      linalg_test::Vector expected = b;
      linalg_test::ComplexVector expectedZ = bz;
      reference_lu::solve(n, ld, a.data(), expected.data(), ip.data());
      reference_lu::solveComplex(n, ld, z.re.data(), z.im.data(), expectedZ.re.data(), expectedZ.im.data(),
                                 ipz.data());
      for (const Build& build : builds()) {
        SCOPED_TRACE(build.name);
        linalg_test::Vector x = b;
        linalg_test::ComplexVector xz = bz;
        internal::luSolveTiled(build.kernels, n, ld, a.data(), x.data(), ip.data());
        internal::luSolveComplexTiled(build.kernels, n, ld, z.re.data(), z.im.data(), xz.re.data(),
                                      xz.im.data(), ipz.data());
        EXPECT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(xz.re.data(), expectedZ.re.data(), xz.re.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(xz.im.data(), expectedZ.im.data(), xz.im.size() * sizeof(double)), 0);
        x = b;
        xz = bz;
        internal::luSolveRealAndComplexTiled(build.kernels, n, ld, a.data(), z.re.data(), z.im.data(),
                                             x.data(), xz.re.data(), xz.im.data(), ip.data(), ipz.data());
        EXPECT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(double)), 0) << "side by side";
        EXPECT_EQ(std::memcmp(xz.re.data(), expectedZ.re.data(), xz.re.size() * sizeof(double)), 0)
            << "side by side";
        EXPECT_EQ(std::memcmp(xz.im.data(), expectedZ.im.data(), xz.im.size() * sizeof(double)), 0)
            << "side by side";
        // With two and three complex systems: the same matrix, the right-hand side as it is, conjugated
        // and with its parts exchanged.
        const linalg_test::ComplexVector sides[3] = {bz, {bz.re, bz.im}, {bz.im, bz.re}};
        linalg_test::ComplexVector expectedSides[3] = {sides[0], sides[1], sides[2]};
        for (double& v : expectedSides[1].im)
          v = -v;
        for (linalg_test::ComplexVector& e : expectedSides)
          reference_lu::solveComplex(n, ld, z.re.data(), z.im.data(), e.re.data(), e.im.data(), ipz.data());
        for (int count : {2, 3}) {
          SCOPED_TRACE(std::to_string(count) + " complex systems side by side");
          x = b;
          linalg_test::ComplexVector xs[3] = {sides[0], sides[1], sides[2]};
          for (double& v : xs[1].im)
            v = -v;
          const double* const factorsR[3] = {z.re.data(), z.re.data(), z.re.data()};
          const double* const factorsI[3] = {z.im.data(), z.im.data(), z.im.data()};
          double* const rhsR[3] = {xs[0].re.data(), xs[1].re.data(), xs[2].re.data()};
          double* const rhsI[3] = {xs[0].im.data(), xs[1].im.data(), xs[2].im.data()};
          const int* const pivots[3] = {ipz.data(), ipz.data(), ipz.data()};
          internal::luSolveRealAndComplexSetTiled(build.kernels, n, ld, a.data(), x.data(), ip.data(), count,
                                                  factorsR, factorsI, rhsR, rhsI, pivots);
          EXPECT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(double)), 0);
          for (int c = 0; c < count; ++c) {
            EXPECT_EQ(
                std::memcmp(xs[c].re.data(), expectedSides[c].re.data(), xs[c].re.size() * sizeof(double)), 0)
                << "system " << c;
            EXPECT_EQ(
                std::memcmp(xs[c].im.data(), expectedSides[c].im.data(), xs[c].im.size() * sizeof(double)), 0)
                << "system " << c;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// FNV-1a over the bytes of the factors (every entry of the array), the pivots and IER.
std::uint64_t digest(const std::vector<const Matrix*>& parts, const std::vector<int>& ip, int ier) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h = (h ^ bytes[i]) * 0x100000001b3ull;
    }
  };
  for (const Matrix* part : parts) {
    add(part->data(), part->values.size() * sizeof(double));
  }
  add(ip.data(), ip.size() * sizeof(int));
  add(&ier, sizeof ier);
  return h;
}

// Orders where the product of the recursion spans more than one depth chunk and more than one pass of
// column groups: the factors, pivots and IER of both builds against digests of the column-by-column
// factors, recorded when the tiled kernels were written (the yardstick itself is too slow to run at
// these orders in the sanitizer build; the digests also keep it from changing unseen).
TEST(TiledLuDecompose, LargeOrdersGiveTheRecordedColumnByColumnFactors) {
  struct LargeCase {
    const char* name;
    Fill fill;
    Singular singular;
    int n;
    int extraRows;
    std::uint64_t realDigest;
    std::uint64_t complexDigest;
  };
  // clang-format off
  const LargeCase cases[] = {
      {"uniform",              Fill::uniform,        Singular::no,       606, 0, 0x5ab729b244c7b7dbull, 0x5425e20fcea429c3ull},
      {"sparse on +0",         Fill::sparsePlusZero, Singular::no,       606, 1, 0xe76ac8c71a38f045ull, 0xddd65f84c9a55153ull},
      {"three coupled blocks", Fill::blockCoupled,   Singular::no,       707, 0, 0xb8a03da8d9d51367ull, 0xfaf73953c7ad9d2cull},
      {"zero pivot, sparse",   Fill::sparse,         Singular::interior, 606, 0, 0x7f47b45d06f60bffull, 0xea4d3114657580ccull},
  };
  // clang-format on
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", n = " + std::to_string(c.n));
    Random rng(3000 + static_cast<std::uint64_t>(c.fill) * 10 + static_cast<std::uint64_t>(c.singular));
    const int n = c.n;
    const int ld = n + c.extraRows;
    const Matrix given = makeReal(c.fill, c.singular, n, ld, rng);
    const ComplexMatrix givenZ = makeComplex(c.fill, c.singular, n, ld, rng);
    for (const Build& build : builds()) {
      SCOPED_TRACE(build.name);
      Matrix a = given;
      std::vector<int> ip(static_cast<std::size_t>(n), kIntSentinel);
      int ier = -1;
      internal::luDecomposeTiled(build.kernels, n, ld, a.data(), ip.data(), ier);
      EXPECT_EQ(digest({&a}, ip, ier), c.realDigest);
      ComplexMatrix z = givenZ;
      std::fill(ip.begin(), ip.end(), kIntSentinel);
      ier = -1;
      internal::luDecomposeComplexTiled(build.kernels, n, ld, z.re.data(), z.im.data(), ip.data(), ier);
      EXPECT_EQ(digest({&z.re, &z.im}, ip, ier), c.complexDigest);
    }
  }
}

}  // namespace

namespace {

// The decompositions on a thread with a small stack (256 KB, less than the packed copies of one
// product): the copies must not live on the stack. The factors equal the column-by-column ones.
struct SmallStackWork {
  Matrix a;
  ComplexMatrix z;
  std::vector<int> ip;
  std::vector<int> ipz;
  int ier = -1;
  int ierz = -1;
};

void* decomposeOnThisThread(void* context) {
  auto& work = *static_cast<SmallStackWork*>(context);
  const int n = work.a.colCount;
  luDecompose(n, n, work.a.data(), work.ip.data(), work.ier);
  luDecomposeComplex(n, n, work.z.re.data(), work.z.im.data(), work.ipz.data(), work.ierz);
  return nullptr;
}

TEST(TiledLuDecompose, RunsOnAThreadWithASmallStack) {
  const int n = 300;
  Random rng(4242);
  const Matrix given = makeReal(Fill::uniform, Singular::no, n, n, rng);
  const ComplexMatrix givenZ = makeComplex(Fill::uniform, Singular::no, n, n, rng);
  SmallStackWork work{given, givenZ, std::vector<int>(n), std::vector<int>(n)};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, decomposeOnThisThread, &work), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);

  Matrix expected = given;
  ComplexMatrix expectedZ = givenZ;
  std::vector<int> expectedIP(n);
  std::vector<int> expectedIPZ(n);
  int expectedIER = -1;
  int expectedIERZ = -1;
  reference_lu::decompose(n, n, expected.data(), expectedIP.data(), expectedIER);
  reference_lu::decomposeComplex(n, n, expectedZ.re.data(), expectedZ.im.data(), expectedIPZ.data(),
                                 expectedIERZ);
  EXPECT_EQ(work.ier, expectedIER);
  EXPECT_EQ(work.ip, expectedIP);
  EXPECT_TRUE(work.a.sameBits(expected));
  EXPECT_EQ(work.ierz, expectedIERZ);
  EXPECT_EQ(work.ipz, expectedIPZ);
  EXPECT_TRUE(linalg_test::sameBits(work.z, expectedZ));
}

}  // namespace
}  // namespace taviro::linalg
