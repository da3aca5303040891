// The stage-system routines against the linear systems they stand for, written out densely here:
//   real block     (realShift*M - J) x = Z1 - realShift*M*F1
//   complex block  ((shiftRe + i shiftIm)*M - J) x = (Z2 + i Z3) - (shiftRe + i shiftIm)*M*(F2 + i F3)
// over all n components. With second-order structure the first secondOrderCount rows of the full system
// are shift*z(i) - z(i + stride) = rhs(i) and the mass matrix acts on the trailing components only.
// Each kind is built from random data (fixed seed), factored and solved by the routines, and compared
// with a plain Gaussian elimination in long double complex arithmetic.
#include <linalg/kernels.h>
#include <stage/stage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace taviro::stage {
namespace {

using Cx = std::complex<long double>;

constexpr double kJunk = 1.0e3;  // fills storage outside the matrices: it must never be read
constexpr double kRealShift = 2.5;
constexpr double kShiftRe = 1.7;
constexpr double kShiftIm = 2.9;

// The leading secondOrderCount components form secondOrderCount / secondOrderStride blocks, and
// the matrices that get factored have order n - secondOrderCount. For n = 8, count 6 and stride 2
// that is three blocks and order 2. New rows need a count divisible by the stride and a stride no
// larger than the remaining order, or the coupling z(i + stride) would run past n.
struct KindCase {
  const char* name;
  StageSystemKind kind;
  int n;
  int secondOrderCount;
  int secondOrderStride;
  int jacLower;  // band Jacobians only
  int jacUpper;
  int massLower;  // band mass matrices only
  int massUpper;
};

// clang-format off
constexpr KindCase kKindCases[] = {
    // name                              kind                                        n soc str ml mu mlm mum
    {"full",                             StageSystemKind::fullJacobian,              6, 0, 0,  0, 0, 0, 0},
    {"band",                             StageSystemKind::bandJacobian,              7, 0, 0,  2, 1, 0, 0},
    {"fullJacobianBandMass",             StageSystemKind::fullJacobianBandMass,      6, 0, 0,  0, 0, 1, 2},
    {"bandJacobianBandMass",             StageSystemKind::bandJacobianBandMass,      8, 0, 0,  2, 3, 1, 2},
    {"bandJacobianBandMassEqualWidths",  StageSystemKind::bandJacobianBandMass,      7, 0, 0,  1, 2, 1, 2},
    {"fullJacobianFullMass",             StageSystemKind::fullJacobianFullMass,      5, 0, 0,  0, 0, 0, 0},
    {"hessenberg",                       StageSystemKind::hessenberg,                7, 0, 0,  0, 0, 0, 0},
    {"secondOrderFullTwoBlocks",         StageSystemKind::secondOrderFull,           8, 4, 2,  0, 0, 0, 0},
    {"secondOrderFullThreeBlocks",       StageSystemKind::secondOrderFull,           8, 6, 2,  0, 0, 0, 0},
    {"secondOrderFullOneBlock",          StageSystemKind::secondOrderFull,           7, 3, 3,  0, 0, 0, 0},
    {"secondOrderBandTwoBlocks",         StageSystemKind::secondOrderBand,           9, 4, 2,  1, 2, 0, 0},
    {"secondOrderBandOneBlock",          StageSystemKind::secondOrderBand,           8, 3, 3,  2, 1, 0, 0},
    {"secondOrderFullBandMass",          StageSystemKind::secondOrderFullBandMass,   8, 4, 2,  0, 0, 1, 1},
    {"secondOrderBandBandMassTwoBlocks", StageSystemKind::secondOrderBandBandMass,   9, 4, 2,  2, 2, 1, 2},
    {"secondOrderBandBandMassOneBlock",  StageSystemKind::secondOrderBandBandMass,   8, 3, 3,  1, 2, 1, 1},
    {"secondOrderFullFullMassOneBlock",  StageSystemKind::secondOrderFullFullMass,   7, 2, 2,  0, 0, 0, 0},
    {"secondOrderFullFullMassTwoBlocks", StageSystemKind::secondOrderFullFullMass,   9, 6, 3,  0, 0, 0, 0},
};
// clang-format on

// gtest prints a parameter that fails by its row name.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

// The value none stands for an identity mass matrix, for which no FMAS is stored.
enum class MassShape { none, band, full };

// Maps a second-order kind to the first-order kind with the same matrix shapes, so the two
// functions below need to know only the base numbers. Those numbers are written out there and have
// to follow the enumerators' values.
int baseKind(StageSystemKind kind) {
  const int value = static_cast<int>(kind);
  return value > secondOrderOffset ? value - secondOrderOffset : value;
}
bool isBandJacobian(StageSystemKind kind) {
  return baseKind(kind) == 2 || baseKind(kind) == 4;
}
// Base kinds 3 and 4 have a band mass matrix and 5 a full one; the remaining ones, Hessenberg
// included, fall through to the identity.
MassShape massShapeOf(StageSystemKind kind) {
  switch (baseKind(kind)) {
    case 3:
    case 4:
      return MassShape::band;
    case 5:
      return MassShape::full;
    default:
      return MassShape::none;
  }
}

// Scales the engine's output by hand, because the standard fixes the sequence of mt19937_64 but
// not the algorithm of uniform_real_distribution. The same seed therefore gives the same test data
// with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double uniform(double low, double high) {
    // The top 53 bits fill a double's significand exactly, so unit lies in [0, 1). An engine value
    // of 2^63 becomes 2^52 after the shift and 0.5 after the scaling, which is 0 in the range -1
    // to 1.
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    return low + (high - low) * unit;
  }
  std::vector<double> vector(int size) {
    std::vector<double> v(static_cast<std::size_t>(size));
    for (double& x : v) {
      x = uniform(-1.0, 1.0);
    }
    return v;
  }

 private:
  std::mt19937_64 engine_;
};

// One stage problem of the given kind: the routines' arrays and the same matrices densely, for the
// reference. Every array has exactly the size the routines may touch, so that a sanitizer build catches
// a stray access.
struct StageProblem {
  // The draws come in a fixed order, first the Jacobian and then the mass matrix, and the tests
  // continue the same stream for their vectors. Two problems built from the same row and seed hold
  // identical matrices, which the test of out-of-range kinds depends on.
  explicit StageProblem(const KindCase& c, std::uint64_t seed = 4242) : random(seed) {
    n = c.n;
    soc = c.secondOrderCount;
    stride = soc > 0 ? c.secondOrderStride : n;
    r = n - soc;
    const bool isBanded = isBandJacobian(c.kind);
    const MassShape mass = massShapeOf(c.kind);
    // A full Jacobian is described by bandwidths equal to its order r.
    const int ml = isBanded ? c.jacLower : r;
    const int mu = isBanded ? c.jacUpper : r;

    // Dense Jacobian rows 1..r (equations soc+1..n) over all n columns; in band kinds column q has the
    // band placed relative to its number inside its block.
    denseJac.assign(static_cast<std::size_t>(r * n), 0.0L);
    for (int q = 1; q <= n; ++q) {
      // Each leading block restarts the column count, and so do the trailing columns. With soc = 4
      // and stride = 2, columns 1 to 5 get the local numbers 1, 2, 1, 2, 1, so columns 1, 3 and 5
      // have their band in the same rows.
      const int local = q <= soc ? (q - 1) % stride + 1 : q - soc;
      for (int i = 1; i <= r; ++i) {
        if (!isBanded || (i >= local - mu && i <= local + ml)) {
          jac(i, q) = random.uniform(-1.0, 1.0);
        }
      }
    }
    if (isBanded) {
      // One row more than the ml + mu + 1 the band needs. The spare row holds kJunk, so a routine
      // that confuses the leading dimension with the band height picks up a value that ruins the
      // result.
      ldJac = ml + mu + 2;
      FJAC.assign(static_cast<std::size_t>(ldJac * n), kJunk);
      for (int q = 1; q <= n; ++q) {
        const int local = q <= soc ? (q - 1) % stride + 1 : q - soc;
        for (int i = std::max(1, local - mu); i <= std::min(r, local + ml); ++i) {
          // Band storage puts the diagonal of each block at row offset mu. With ml = 1, mu = 2 and
          // ldJac = 5, entry i = 2 of column q = 3 (local number 1) goes to (2 - 1 + 2) + 2 * 5 =
          // 13.
          FJAC[static_cast<std::size_t>((i - local + mu) + (q - 1) * ldJac)] = static_cast<double>(jac(i, q));
        }
      }
    } else {
      ldJac = r + 1;
      FJAC.assign(static_cast<std::size_t>(ldJac * n), kJunk);
      for (int q = 1; q <= n; ++q) {
        for (int i = 1; i <= r; ++i) {
          FJAC[static_cast<std::size_t>((i - 1) + (q - 1) * ldJac)] = static_cast<double>(jac(i, q));
        }
      }
    }

    // Mass matrix of order r: diagonal near 1, off-diagonal entries smaller.
    const int mlm = mass == MassShape::band ? c.massLower : r;
    // Only the band shape has real widths here; for the others both widths are r, so the range
    // test in the loop below lets every entry of a full matrix through.
    const int mum = mass == MassShape::band ? c.massUpper : r;
    denseMass.assign(static_cast<std::size_t>(r * r), 0.0L);
    for (int j = 1; j <= r; ++j) {
      for (int i = 1; i <= r; ++i) {
        if (mass == MassShape::none) {
          massAt(i, j) = i == j ? 1.0L : 0.0L;
        } else if (i >= j - mum && i <= j + mlm) {
          massAt(i, j) = i == j ? random.uniform(0.8, 1.2) : random.uniform(-0.3, 0.3);
        }
      }
    }
    if (mass == MassShape::band) {
      ldMas = mlm + mum + 2;
      FMAS.assign(static_cast<std::size_t>(ldMas * r), kJunk);
      for (int j = 1; j <= r; ++j) {
        for (int i = std::max(1, j - mum); i <= std::min(r, j + mlm); ++i) {
          FMAS[static_cast<std::size_t>((i - j + mum) + (j - 1) * ldMas)] = static_cast<double>(massAt(i, j));
        }
      }
    } else if (mass == MassShape::full) {
      ldMas = r + 1;
      FMAS.assign(static_cast<std::size_t>(ldMas * r), kJunk);
      for (int j = 1; j <= r; ++j) {
        for (int i = 1; i <= r; ++i) {
          FMAS[static_cast<std::size_t>((i - 1) + (j - 1) * ldMas)] = static_cast<double>(massAt(i, j));
        }
      }
    }

    structure.n = n;
    structure.FJAC = FJAC.data();
    structure.ldJac = ldJac;
    structure.jacLowerBandwidth = ml;
    structure.jacUpperBandwidth = mu;
    structure.FMAS = FMAS.empty() ? nullptr : FMAS.data();
    structure.ldMas = ldMas;
    // An identity mass matrix must report widths of zero, whereas mlm and mum hold r in that case.
    structure.massLowerBandwidth = mass == MassShape::none ? 0 : mlm;
    structure.massUpperBandwidth = mass == MassShape::none ? 0 : mum;
    structure.secondOrderCount = soc;
    structure.secondOrderStride = stride;
    structure.reducedSize = r;
    structure.stageKind = c.kind;
    structure.band = makeBandLayout(ml, mu, structure.massLowerBandwidth, structure.massUpperBandwidth);
    IPHES.assign(static_cast<std::size_t>(r), -1);
    structure.IPHES = IPHES.data();

    // Row exchanges in a band factorization can add ml more upper diagonals, so the factors need 2
    // * ml + mu + 1 rows; one more is padding. For ml = 2 and mu = 1 this makes 7 rows, 6 of them
    // needed. The formula ignores the mass widths, which is enough as long as no row of the table
    // has a mass band wider than its Jacobian band.
    ldE = isBanded ? 2 * ml + mu + 2 : r + 1;
    // The factors have r columns, not n: the leading second-order components are eliminated before
    // the factorization and recovered from the solution of the reduced system.
    E1.assign(static_cast<std::size_t>(ldE * r), kJunk);
    E2R.assign(static_cast<std::size_t>(ldE * r), kJunk);
    E2I.assign(static_cast<std::size_t>(ldE * r), kJunk);
    realPivots.assign(static_cast<std::size_t>(r), -1);
    complexPivots.assign(static_cast<std::size_t>(r), -1);
  }

  // Row i of the stored Jacobian belongs to equation soc + i of the full system, while column j
  // runs over all n components.
  long double& jac(int i, int j) { return denseJac[static_cast<std::size_t>((i - 1) + (j - 1) * r)]; }
  long double& massAt(int i, int j) { return denseMass[static_cast<std::size_t>((i - 1) + (j - 1) * r)]; }

  // The real matrix has to come first, since for the Hessenberg kind it reduces the FJAC that the
  // complex matrix is then built from. An ASSERT leaves only this function, so callers wrap the
  // call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void decompose() {
    int IER = -1;
    decomposeRealStage(structure, kRealShift, E1.data(), ldE, realPivots.data(), IER, hessReductionDue);
    ASSERT_EQ(IER, 0);
    // Reset, so that the second check cannot pass on the zero left by the first call.
    IER = -1;
    decomposeComplexStage(structure, kShiftRe, kShiftIm, E2R.data(), E2I.data(), ldE, complexPivots.data(),
                          IER);
    ASSERT_EQ(IER, 0);
  }

  // The full n x n system matrix shift*Mfull - Jfull, column-major.
  std::vector<Cx> systemMatrix(Cx shift) {
    // Built from denseJac and denseMass, never from FJAC, so the reference stays that of the
    // original Jacobian even after the Hessenberg reduction has overwritten FJAC.
    std::vector<Cx> a(static_cast<std::size_t>(n * n), Cx(0));
    auto at = [&](int i, int j) -> Cx& { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; };
    for (int i = 1; i <= soc; ++i) {
      at(i, i) = shift;
      // With soc = 4 and stride = 2, row 1 reads shift*z(1) - z(3) and row 4 reads shift*z(4) -
      // z(6); the last block thus couples to the trailing components.
      at(i, i + stride) -= 1.0L;
    }
    for (int i = 1; i <= r; ++i) {
      for (int j = 1; j <= n; ++j) {
        at(soc + i, j) -= jac(i, j);
      }
      for (int j = 1; j <= r; ++j) {
        at(soc + i, soc + j) += shift * massAt(i, j);
      }
    }
    return a;
  }

  // Mfull*v: identity on the leading components, the mass matrix on the trailing ones.
  std::vector<Cx> massProduct(const std::vector<Cx>& v) {
    // Starting from a copy of v gives the leading soc components their identity rows; the loop
    // replaces only the trailing r.
    std::vector<Cx> result(v.begin(), v.end());
    for (int i = 1; i <= r; ++i) {
      Cx sum = 0;
      for (int j = 1; j <= r; ++j) {
        sum += massAt(i, j) * v[static_cast<std::size_t>(soc + j - 1)];
      }
      result[static_cast<std::size_t>(soc + i - 1)] = sum;
    }
    return result;
  }

  Random random;
  int n = 0, soc = 0, stride = 0, r = 0;
  std::vector<long double> denseJac;   // r x n
  std::vector<long double> denseMass;  // r x r
  int ldJac = 0;
  int ldMas = 1;
  std::vector<double> FJAC, FMAS;
  std::vector<int> IPHES;
  StageStructure structure;
  int ldE = 0;
  std::vector<double> E1, E2R, E2I;
  std::vector<int> realPivots, complexPivots;
  // Starts true, so the first real decomposition of a Hessenberg problem performs the reduction
  // and clears the flag.
  bool hessReductionDue = true;
};

// Gaussian elimination with partial pivoting; a is n x n column-major.
std::vector<Cx> denseSolve(std::vector<Cx> a, std::vector<Cx> b, int n) {
  // The matrix and right-hand side arrive by value and are destroyed here: b turns into the
  // solution and the caller's data stay intact. The matrix must be nonsingular, as the pivots are
  // divided by without a test for zero.
  auto at = [&](int i, int j) -> Cx& { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; };
  for (int k = 1; k <= n; ++k) {
    int pivot = k;
    for (int i = k + 1; i <= n; ++i) {
      // Compares magnitudes strictly, so among equally large candidates the uppermost row is kept
      // and no needless exchange is made.
      if (std::abs(at(i, k)) > std::abs(at(pivot, k))) {
        pivot = i;
      }
    }
    for (int j = 1; j <= n; ++j) {
      std::swap(at(k, j), at(pivot, j));
    }
    std::swap(b[static_cast<std::size_t>(k - 1)], b[static_cast<std::size_t>(pivot - 1)]);
    for (int i = k + 1; i <= n; ++i) {
      const Cx factor = at(i, k) / at(k, k);
      for (int j = k; j <= n; ++j) {
        at(i, j) -= factor * at(k, j);
      }
      b[static_cast<std::size_t>(i - 1)] -= factor * b[static_cast<std::size_t>(k - 1)];
    }
  }
  // Back substitution from the last row up: by the time row k is reached, b(k+1..n) already holds
  // solution values.
  for (int k = n; k >= 1; --k) {
    Cx sum = b[static_cast<std::size_t>(k - 1)];
    for (int j = k + 1; j <= n; ++j) {
      sum -= at(k, j) * b[static_cast<std::size_t>(j - 1)];
    }
    b[static_cast<std::size_t>(k - 1)] = sum / at(k, k);
  }
  return b;
}

// An empty im stands for a real vector, which lets the real and complex tests share the reference
// solver and the error measure.
std::vector<Cx> toComplex(const std::vector<double>& re, const std::vector<double>& im) {
  std::vector<Cx> z(re.size());
  for (std::size_t i = 0; i < re.size(); ++i) {
    z[i] = Cx(re[i], im.empty() ? 0.0 : im[i]);
  }
  return z;
}

// max_i |got(i) - want(i)| / max_i |want(i)|
double relativeError(const std::vector<double>& gotRe, const std::vector<double>& gotIm,
                     const std::vector<Cx>& want) {
  // Numerator and denominator are maxima over the whole vector, so a component much smaller than
  // the largest is not held to its own relative accuracy. The expected solution must not be zero
  // throughout, as scale is the divisor.
  long double error = 0;
  long double scale = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Cx got(gotRe[i], gotIm.empty() ? 0.0 : gotIm[i]);
    error = std::max(error, std::abs(got - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return static_cast<double>(error / scale);
}

// Random data are well conditioned here; the factors carry double rounding only.
constexpr double kSolveTolerance = 1e-13;

class StageKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(StageKindTest, RealBlockSolvesTheStageSystem) {
  StageProblem p(GetParam());
  ASSERT_NO_FATAL_FAILURE(p.decompose());
  std::vector<double> Z1 = p.random.vector(p.n);
  const std::vector<double> F1 = p.random.vector(p.n);

  const std::vector<Cx> f = toComplex(F1, {});
  // The reference right-hand side has to be formed from Z1 before the solve, because
  // solveRealStage overwrites Z1 with the solution.
  std::vector<Cx> rhs = toComplex(Z1, {});
  const std::vector<Cx> mf = p.massProduct(f);
  for (int i = 0; i < p.n; ++i) {
    rhs[static_cast<std::size_t>(i)] -=
        static_cast<long double>(kRealShift) * mf[static_cast<std::size_t>(i)];
  }
  const std::vector<Cx> want = denseSolve(p.systemMatrix(kRealShift), rhs, p.n);

  solveRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, Z1.data(), F1.data(), p.realPivots.data());
  const double error = relativeError(Z1, {}, want);
  SCOPED_TRACE(::testing::Message() << "relative error " << error);
  EXPECT_LT(error, kSolveTolerance);
}

TEST_P(StageKindTest, ComplexBlockSolvesTheStageSystem) {
  StageProblem p(GetParam());
  ASSERT_NO_FATAL_FAILURE(p.decompose());
  std::vector<double> Z2 = p.random.vector(p.n);
  std::vector<double> Z3 = p.random.vector(p.n);
  const std::vector<double> F2 = p.random.vector(p.n);
  const std::vector<double> F3 = p.random.vector(p.n);

  const Cx shift(kShiftRe, kShiftIm);
  std::vector<Cx> rhs = toComplex(Z2, Z3);
  const std::vector<Cx> mf = p.massProduct(toComplex(F2, F3));
  for (int i = 0; i < p.n; ++i) {
    // The shift multiplies F2 + i F3 as one complex number, so the real and imaginary parts mix:
    // Z2 loses shiftRe * (M F2) - shiftIm * (M F3), and Z3 loses shiftRe * (M F3) + shiftIm * (M
    // F2).
    rhs[static_cast<std::size_t>(i)] -= shift * mf[static_cast<std::size_t>(i)];
  }
  const std::vector<Cx> want = denseSolve(p.systemMatrix(shift), rhs, p.n);

  solveComplexStage(p.structure, kShiftRe, kShiftIm, p.E2R.data(), p.E2I.data(), p.ldE, Z2.data(), Z3.data(),
                    F2.data(), F3.data(), p.complexPivots.data());
  const double error = relativeError(Z2, Z3, want);
  SCOPED_TRACE(::testing::Message() << "relative error " << error);
  EXPECT_LT(error, kSolveTolerance);
}

// The error estimate's solve: the inverse of the real stage matrix, without a right-hand side update.
TEST_P(StageKindTest, RealStageInverseSolvesWithTheStageMatrix) {
  StageProblem p(GetParam());
  ASSERT_NO_FATAL_FAILURE(p.decompose());
  std::vector<double> v = p.random.vector(p.n);
  // The vector itself is the right-hand side, with no mass term, which amounts to a real stage
  // solve with F1 = 0. It is copied into the reference before applyRealStageInverse overwrites it.
  const std::vector<Cx> want = denseSolve(p.systemMatrix(kRealShift), toComplex(v, {}), p.n);

  applyRealStageInverse(p.structure, kRealShift, p.E1.data(), p.ldE, v.data(), p.realPivots.data());
  const double error = relativeError(v, {}, want);
  SCOPED_TRACE(::testing::Message() << "relative error " << error);
  EXPECT_LT(error, kSolveTolerance);
}

TEST_P(StageKindTest, ThreeStagePassEqualsRealThenComplexBlock) {
  StageProblem p(GetParam());
  ASSERT_NO_FATAL_FAILURE(p.decompose());
  const std::vector<double> F1 = p.random.vector(p.n);
  const std::vector<double> F2 = p.random.vector(p.n);
  const std::vector<double> F3 = p.random.vector(p.n);
  std::vector<double> Z1 = p.random.vector(p.n);
  std::vector<double> Z2 = p.random.vector(p.n);
  std::vector<double> Z3 = p.random.vector(p.n);
  // Copies taken before the separate solves overwrite the originals, so both paths start from the
  // same right-hand sides and use the same factors.
  std::vector<double> X1 = Z1, X2 = Z2, X3 = Z3;

  solveRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, Z1.data(), F1.data(), p.realPivots.data());
  solveComplexStage(p.structure, kShiftRe, kShiftIm, p.E2R.data(), p.E2I.data(), p.ldE, Z2.data(), Z3.data(),
                    F2.data(), F3.data(), p.complexPivots.data());
  solveThreeStage(p.structure, kRealShift, kShiftRe, kShiftIm, p.E1.data(), p.E2R.data(), p.E2I.data(), p.ldE,
                  X1.data(), X2.data(), X3.data(), F1.data(), F2.data(), F3.data(), p.realPivots.data(),
                  p.complexPivots.data());
  // Exact equality, not a tolerance: the combined pass has to do the same arithmetic in the same
  // order as the two single solves.
  EXPECT_EQ(X1, Z1);
  EXPECT_EQ(X2, Z2);
  EXPECT_EQ(X3, Z3);
}

TEST_P(StageKindTest, MassProductMatchesMassMatrix) {
  StageProblem p(GetParam());
  // The error estimate multiplies over order n without second-order structure, over the trailing
  // reducedSize components with it.
  const std::vector<double> v = p.random.vector(p.r);
  // Filled with kJunk, so a component the product does not write fails the comparison. No
  // decomposition is needed, as only the mass matrix takes part.
  std::vector<double> result(static_cast<std::size_t>(p.r), kJunk);
  massTimesVector(p.structure, p.r, v.data(), result.data());
  for (int i = 1; i <= p.r; ++i) {
    long double want = 0;
    for (int j = 1; j <= p.r; ++j) {
      want += p.massAt(i, j) * v[static_cast<std::size_t>(j - 1)];
    }
    EXPECT_NEAR(result[static_cast<std::size_t>(i - 1)], static_cast<double>(want), 1e-15) << "row " << i;
  }
}

// Test names may contain only letters, digits and underscores and must be unique, so the row names
// in the table have to follow that rule too.
std::string kindCaseName(const ::testing::TestParamInfo<KindCase>& param) {
  return std::to_string(static_cast<int>(param.param.kind)) + "_" + param.param.name;
}
INSTANTIATE_TEST_SUITE_P(EveryKind, StageKindTest, ::testing::ValuesIn(kKindCases), kindCaseName);

// ---------------------------------------------------------------------------------------------------
// Decomposition edge cases.

// One equation: E1(1, 1) = realShift - FJAC(1, 1), an exact zero pivot when the two are equal.
TEST(StageDecomposition, SingleEquation) {
  struct Case {
    const char* name;
    double realShift;
    double jacobian;
    // The expected IER is the number of the column with the zero pivot, or 0 when the
    // factorization succeeds.
    int expectedIER;
  };
  constexpr Case kCases[] = {
      {"regular", 3.0, 0.75, 0},
      {"shift equals Jacobian", 0.1, 0.1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A local copy, since the case table is constant and the structure takes a pointer to a
    // modifiable Jacobian. This variable and E1 serve as matrices of order 1.
    double FJAC = c.jacobian;
    StageStructure s;
    s.n = 1;
    s.FJAC = &FJAC;
    s.ldJac = 1;
    s.jacLowerBandwidth = s.jacUpperBandwidth = 1;
    s.reducedSize = 1;
    s.secondOrderStride = 1;
    s.band = makeBandLayout(1, 1, 0, 0);
    double E1 = kJunk;
    int pivot = -1;
    int IER = -1;
    bool hessReductionDue = false;
    decomposeRealStage(s, c.realShift, &E1, 1, &pivot, IER, hessReductionDue);
    EXPECT_EQ(IER, c.expectedIER);
    // Holds in the singular case as well: the difference is stored even though it cannot serve as
    // a pivot. The regular row leaves 3.0 - 0.75 = 2.25.
    EXPECT_EQ(E1, c.realShift - c.jacobian);
    if (IER == 0) {
      double Z1 = 0.6;
      const double F1 = -0.2;
      solveRealStage(s, c.realShift, &E1, 1, &Z1, &F1, &pivot);
      // For the regular row this is (0.6 + 3.0 * 0.2) / 2.25, about 0.533.
      EXPECT_DOUBLE_EQ(Z1, (0.6 - c.realShift * F1) / (c.realShift - c.jacobian));
    }
  }
}

// A zero Jacobian leaves the shifted identity, factored without a single exchange.
TEST(StageDecomposition, ZeroJacobianGivesShiftedIdentity) {
  constexpr int n = 4;
  // One row more than the order, to show that the factorization leaves the storage below row n
  // alone.
  constexpr int ldE = n + 1;
  std::vector<double> FJAC(n * n, 0.0);
  StageStructure s;
  s.n = n;
  s.FJAC = FJAC.data();
  s.ldJac = n;
  s.jacLowerBandwidth = s.jacUpperBandwidth = n;
  s.reducedSize = n;
  s.secondOrderStride = n;
  s.band = makeBandLayout(n, n, 0, 0);
  std::vector<double> E1(ldE * n, kJunk), E2R(ldE * n, kJunk), E2I(ldE * n, kJunk);
  std::vector<int> realPivots(n, -1), complexPivots(n, -1);
  int IER = -1;
  bool hessReductionDue = false;
  decomposeRealStage(s, kRealShift, E1.data(), ldE, realPivots.data(), IER, hessReductionDue);
  EXPECT_EQ(IER, 0);
  IER = -1;
  decomposeComplexStage(s, kShiftRe, kShiftIm, E2R.data(), E2I.data(), ldE, complexPivots.data(), IER);
  EXPECT_EQ(IER, 0);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= ldE; ++i) {
      const std::size_t at = static_cast<std::size_t>((i - 1) + (j - 1) * ldE);
      const bool isDiagonal = i == j;
      const bool isOutside = i > n;  // rows beyond the order are left as they were
      EXPECT_EQ(E1[at], isOutside ? kJunk : (isDiagonal ? kRealShift : 0.0)) << i << "," << j;
      EXPECT_EQ(E2R[at], isOutside ? kJunk : (isDiagonal ? kShiftRe : 0.0)) << i << "," << j;
      EXPECT_EQ(E2I[at], isOutside ? kJunk : (isDiagonal ? kShiftIm : 0.0)) << i << "," << j;
    }
  }
  for (int k = 1; k < n; ++k) {
    EXPECT_EQ(realPivots[static_cast<std::size_t>(k - 1)], k);
    EXPECT_EQ(complexPivots[static_cast<std::size_t>(k - 1)], k);
  }
  // The last elimination step has no row left to choose from, so this entry is not a row number,
  // which would be 4 here; without exchanges it is 1.
  EXPECT_EQ(realPivots[n - 1], 1);
  EXPECT_EQ(complexPivots[n - 1], 1);
}

// Kind 7 reduces FJAC once per Jacobian: the second decomposition with another shift reuses it.
TEST(StageDecomposition, HessenbergReductionRunsOncePerJacobian) {
  // Picks the row by its position in the table; the assertion below stops the test if the table is
  // reordered.
  StageProblem p(kKindCases[6]);
  ASSERT_EQ(p.structure.stageKind, StageSystemKind::hessenberg);
  std::vector<double> reduced = p.FJAC;
  std::vector<int> interchanges(p.IPHES.size(), -1);
  // The expected result comes from calling the reduction directly on a copy of the same Jacobian,
  // over the full range 1 to n.
  linalg::reduceToHessenberg(p.ldJac, p.n, 1, p.n, reduced.data(), interchanges.data());

  int IER = -1;
  decomposeRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, p.realPivots.data(), IER,
                     p.hessReductionDue);
  EXPECT_EQ(IER, 0);
  EXPECT_FALSE(p.hessReductionDue);
  EXPECT_EQ(p.FJAC, reduced);
  // A reduction of order n takes n - 2 steps, numbered 2 to n - 1, so the first and last entries
  // of the interchange vector carry no information and are left out.
  EXPECT_EQ(std::vector<int>(p.IPHES.begin() + 1, p.IPHES.end() - 1),
            std::vector<int>(interchanges.begin() + 1, interchanges.end() - 1));

  // Only the shift changes, so the stage matrix must be rebuilt from the reduced FJAC. A second
  // reduction would treat the multipliers stored below the subdiagonal as matrix entries and
  // change FJAC.
  decomposeRealStage(p.structure, 2 * kRealShift, p.E1.data(), p.ldE, p.realPivots.data(), IER,
                     p.hessReductionDue);
  EXPECT_EQ(IER, 0);
  EXPECT_FALSE(p.hessReductionDue);
  EXPECT_EQ(p.FJAC, reduced) << "reduced a second time";
}

// Values that are never produced: nothing is written, not even IER.
TEST(StageDecomposition, UnusedKindsWriteNothing) {
  for (const int value : {6, 8, 9, 10}) {
    SCOPED_TRACE(::testing::Message() << "kind " << value);
    StageProblem p(kKindCases[0]);
    p.structure.stageKind = static_cast<StageSystemKind>(value);
    // A snapshot for comparison only. Its vectors are copies of their own, but the pointers inside
    // its structure still refer to the arrays of p, so it must not be passed to the routines.
    const StageProblem before = p;
    // Different from 0 and from the -1 used elsewhere, so any write to IER is noticed.
    int IER = -7;
    decomposeRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, p.realPivots.data(), IER,
                       p.hessReductionDue);
    EXPECT_EQ(IER, -7);
    decomposeComplexStage(p.structure, kShiftRe, kShiftIm, p.E2R.data(), p.E2I.data(), p.ldE,
                          p.complexPivots.data(), IER);
    EXPECT_EQ(IER, -7);
    EXPECT_TRUE(p.hessReductionDue);

    std::vector<double> Z1(p.n, 0.5), Z2(p.n, 0.25), Z3(p.n, 0.125), result(p.n, kJunk);
    // Ones make a stray right-hand side update visible: with the identity mass matrix of this row,
    // Z1 would go from 0.5 to 0.5 - 2.5 * 1 = -2.
    const std::vector<double> F(p.n, 1.0);
    solveRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, Z1.data(), F.data(), p.realPivots.data());
    solveComplexStage(p.structure, kShiftRe, kShiftIm, p.E2R.data(), p.E2I.data(), p.ldE, Z2.data(),
                      Z3.data(), F.data(), F.data(), p.complexPivots.data());
    solveThreeStage(p.structure, kRealShift, kShiftRe, kShiftIm, p.E1.data(), p.E2R.data(), p.E2I.data(),
                    p.ldE, Z1.data(), Z2.data(), Z3.data(), F.data(), F.data(), F.data(), p.realPivots.data(),
                    p.complexPivots.data());
    applyRealStageInverse(p.structure, kRealShift, p.E1.data(), p.ldE, Z1.data(), p.realPivots.data());
    massTimesVector(p.structure, p.n, F.data(), result.data());

    EXPECT_EQ(p.E1, before.E1);
    EXPECT_EQ(p.E2R, before.E2R);
    EXPECT_EQ(p.E2I, before.E2I);
    EXPECT_EQ(p.realPivots, before.realPivots);
    EXPECT_EQ(p.complexPivots, before.complexPivots);
    EXPECT_EQ(p.FJAC, before.FJAC);
    EXPECT_EQ(Z1, std::vector<double>(p.n, 0.5));
    EXPECT_EQ(Z2, std::vector<double>(p.n, 0.25));
    EXPECT_EQ(Z3, std::vector<double>(p.n, 0.125));
    EXPECT_EQ(result, std::vector<double>(p.n, kJunk));
  }
}

// Values outside 1..15 are the full-Jacobian kind, to the bit.
TEST(StageDecomposition, OutOfRangeKindsBehaveAsFullJacobian) {
  StageProblem reference(kKindCases[0]);
  ASSERT_NO_FATAL_FAILURE(reference.decompose());
  std::vector<double> want = reference.random.vector(reference.n);
  const std::vector<double> F = reference.random.vector(reference.n);
  // Kept apart because the solve below turns want into the solution, while each kind has to start
  // from the same right-hand side.
  const std::vector<double> start = want;
  solveRealStage(reference.structure, kRealShift, reference.E1.data(), reference.ldE, want.data(), F.data(),
                 reference.realPivots.data());
  for (const int value : {0, -3, 16, 17}) {
    SCOPED_TRACE(::testing::Message() << "kind " << value);
    StageProblem p(kKindCases[0]);
    p.structure.stageKind = static_cast<StageSystemKind>(value);
    ASSERT_NO_FATAL_FAILURE(p.decompose());
    // The comparison covers the padding row as well, so writing outside the matrix would also
    // count as a difference.
    EXPECT_EQ(p.E1, reference.E1);
    EXPECT_EQ(p.E2R, reference.E2R);
    EXPECT_EQ(p.E2I, reference.E2I);
    std::vector<double> got = start;
    solveRealStage(p.structure, kRealShift, p.E1.data(), p.ldE, got.data(), F.data(), p.realPivots.data());
    EXPECT_EQ(got, want);
  }
}

// ---------------------------------------------------------------------------------------------------
// Hessenberg transformation: with the factors of the identity the kind-7 inverse is exactly the
// forward transformation followed by the backward one, which must give the vector back.
TEST(StageSolve, HessenbergTransformationForwardThenBackwardIsIdentity) {
  constexpr int n = 6;
  struct Case {
    const char* name;
    // Entry k (counted from 1) names the row exchanged with row k. In the second case rows 2 and 4
    // and then rows 4 and 6 change places, while 3 and 5 stay put; in the first case each row is
    // its own partner.
    int interchanges[n];  // IPHES(2..n-1) used
  };
  constexpr Case kCases[] = {
      {"multipliers only", {0, 2, 3, 4, 5, 0}},
      {"with exchanges", {0, 4, 3, 6, 5, 0}},
  };
  Random random(77);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> FJAC(n * n);
    // Random numbers take the place of a real reduction. The entries below the subdiagonal act as
    // multipliers, and whatever their values, undoing the steps in reverse order must restore the
    // vector.
    for (double& x : FJAC) {
      x = random.uniform(-2.0, 2.0);
    }
    std::vector<int> IPHES(c.interchanges, c.interchanges + n);
    StageStructure s;
    s.n = n;
    s.FJAC = FJAC.data();
    s.ldJac = n;
    s.jacLowerBandwidth = s.jacUpperBandwidth = n;
    s.reducedSize = n;
    s.secondOrderStride = n;
    s.stageKind = StageSystemKind::hessenberg;
    s.band = makeBandLayout(n, n, 0, 0);
    s.IPHES = IPHES.data();
    std::vector<double> E1(n * n, 0.0);
    for (int k = 0; k < n; ++k) {
      E1[static_cast<std::size_t>(k + k * n)] = 1.0;
    }
    // Together with the identity in E1 these pivots describe a factorization without exchanges, so
    // the solve between the two transformations changes nothing.
    const std::vector<int> pivots = {1, 2, 3, 4, 5, 1};
    const std::vector<double> start = random.vector(n);
    std::vector<double> v = start;
    applyRealStageInverse(s, kRealShift, E1.data(), n, v.data(), pivots.data());
    for (int i = 0; i < n; ++i) {
      // A tolerance is needed because adding a multiple of one entry to another and subtracting it
      // again does not cancel exactly in floating point.
      EXPECT_NEAR(v[static_cast<std::size_t>(i)], start[static_cast<std::size_t>(i)], 1e-14)
          << "entry " << i + 1;
    }
  }
}

}  // namespace
}  // namespace taviro::stage
