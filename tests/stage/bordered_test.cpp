// The bordered band (StageStructure::borderCount): a band with dense trailing rows and columns,
// factored by the band kernels and a Schur complement of the border. Each case is built from random
// data (fixed seed), solved by the stage routines and compared with a plain Gaussian elimination of the
// whole system written out densely, in long double complex arithmetic:
//   real block     (realShift*M - J) x = Z1 - realShift*M*F1
//   complex block  ((shiftRe + i shiftIm)*M - J) x = (Z2 + i Z3) - (shiftRe + i shiftIm)*M*(F2 + i F3)
#include <stage/stage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace taviro::stage {
namespace {

using Cx = std::complex<long double>;

constexpr double kJunk = 1.0e3;  // storage that must never be read
constexpr double kRealShift = 2.5;
constexpr double kShiftRe = 1.7;
constexpr double kShiftIm = 2.9;

enum class MassKind { identity, diagonal, band };

struct BorderCase {
  const char* name;
  int n;
  int border;
  int ml;
  int mu;
  MassKind mass;
  bool algebraicBorder;  // the border rows of M are zero (a constraint, as the voltage clamp's)
};

// clang-format off
constexpr BorderCase kCases[] = {
    // name                               n  b  ml mu mass                 algebraic
    {"one border, identity mass",        12, 1, 2, 1, MassKind::identity, false},
    {"one algebraic border",             12, 1, 1, 2, MassKind::diagonal, true},
    {"two borders, band mass",           14, 2, 2, 2, MassKind::band,     true},
    {"three borders, diagonal mass",     11, 3, 1, 1, MassKind::diagonal, false},
    {"narrow band",                       9, 1, 0, 0, MassKind::diagonal, true},
};
// clang-format on

struct BorderedProblem {
  explicit BorderedProblem(const BorderCase& c) : n(c.n), b(c.border), m(c.n - c.border) {
    std::mt19937_64 engine(77);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    dense.assign(static_cast<std::size_t>(n * n), 0.0L);
    mass.assign(static_cast<std::size_t>(n * n), 0.0L);
    // J: the band among the first m components, dense border rows and columns; a diagonal that keeps
    // the band part away from singular.
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) {
        const bool inBand = i <= m && j <= m && i - j <= c.ml && j - i <= c.mu;
        if (inBand || i > m || j > m)
          jac(i, j) = unit(engine) + (i == j ? 3.0 : 0.0);
      }
    }
    const int mlm = c.mass == MassKind::band ? 1 : 0;
    const int mum = c.mass == MassKind::band ? 1 : 0;
    for (int j = 1; j <= n; ++j) {
      for (int i = std::max(1, j - mum); i <= std::min(n, j + mlm); ++i) {
        const bool border = i > m || j > m;
        if (i == j)
          massAt(i, j) = border && c.algebraicBorder
                             ? 0.0L
                             : (c.mass == MassKind::identity ? 1.0L : 0.9L + 0.2L * unit(engine));
        else if (!border)
          massAt(i, j) = 0.2 * unit(engine);
      }
    }
    const int ldJac = c.ml + c.mu + 1;
    FJAC.assign(static_cast<std::size_t>(ldJac * n + 2 * b * n), kJunk);
    for (int j = 1; j <= m; ++j) {
      for (int i = std::max(1, j - c.mu); i <= std::min(m, j + c.ml); ++i)
        FJAC[static_cast<std::size_t>((i - j + c.mu) + (j - 1) * ldJac)] = static_cast<double>(jac(i, j));
    }
    double* const columns = FJAC.data() + ldJac * n;
    for (int c2 = 1; c2 <= b; ++c2) {
      for (int i = 1; i <= n; ++i) {
        columns[(c2 - 1) * n + (i - 1)] = static_cast<double>(jac(i, m + c2));
        columns[b * n + (c2 - 1) * n + (i - 1)] = i > m ? kJunk : static_cast<double>(jac(m + c2, i));
      }
    }
    if (c.mass != MassKind::identity) {
      ldMas = mlm + mum + 1;
      FMAS.assign(static_cast<std::size_t>(ldMas * n), kJunk);
      for (int j = 1; j <= n; ++j) {
        for (int i = std::max(1, j - mum); i <= std::min(n, j + mlm); ++i)
          FMAS[static_cast<std::size_t>((i - j + mum) + (j - 1) * ldMas)] = static_cast<double>(massAt(i, j));
      }
    }
    structure.n = n;
    structure.FJAC = FJAC.data();
    structure.ldJac = ldJac;
    structure.jacLowerBandwidth = c.ml;
    structure.jacUpperBandwidth = c.mu;
    structure.FMAS = FMAS.empty() ? nullptr : FMAS.data();
    structure.ldMas = ldMas;
    structure.massLowerBandwidth = mlm;
    structure.massUpperBandwidth = mum;
    structure.reducedSize = n;
    structure.stageKind =
        c.mass == MassKind::identity ? StageSystemKind::bandJacobian : StageSystemKind::bandJacobianBandMass;
    structure.band = makeBandLayout(c.ml, c.mu, mlm, mum);
    structure.borderCount = b;
    ldE = 2 * c.ml + c.mu + 1;
    const std::size_t size =
        static_cast<std::size_t>(ldE * n) + static_cast<std::size_t>(borderedExtent(n, b));
    E1.assign(size, kJunk);
    E2R.assign(size, kJunk);
    E2I.assign(size, kJunk);
    realPivots.assign(static_cast<std::size_t>(n), -1);
    complexPivots.assign(static_cast<std::size_t>(n), -1);
    Z = vector(engine);
    Z2 = vector(engine);
    Z3 = vector(engine);
    F1 = vector(engine);
    F2 = vector(engine);
    F3 = vector(engine);
  }

  std::vector<double> vector(std::mt19937_64& engine) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v)
      x = unit(engine);
    return v;
  }
  long double& jac(int i, int j) { return dense[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; }
  long double& massAt(int i, int j) { return mass[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; }

  void decompose(int& realIER, int& complexIER) {
    bool hessReductionDue = false;
    decomposeRealStage(structure, kRealShift, E1.data(), ldE, realPivots.data(), realIER, hessReductionDue);
    decomposeComplexStage(structure, kShiftRe, kShiftIm, E2R.data(), E2I.data(), ldE, complexPivots.data(),
                          complexIER);
  }

  // The solution of (shift M - J) x = z - shift M f by Gaussian elimination with partial pivoting.
  std::vector<Cx> reference(Cx shift, const std::vector<Cx>& z, const std::vector<Cx>& f) {
    std::vector<Cx> a(static_cast<std::size_t>(n * n));
    std::vector<Cx> x(z);
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) {
        a[static_cast<std::size_t>((i - 1) + (j - 1) * n)] = shift * massAt(i, j) - jac(i, j);
        x[static_cast<std::size_t>(i - 1)] -= shift * massAt(i, j) * f[static_cast<std::size_t>(j - 1)];
      }
    }
    const auto at = [&](int i, int j) -> Cx& { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; };
    for (int k = 1; k <= n; ++k) {
      int pivot = k;
      for (int i = k + 1; i <= n; ++i) {
        if (std::abs(at(i, k)) > std::abs(at(pivot, k)))
          pivot = i;
      }
      for (int j = 1; j <= n; ++j)
        std::swap(at(k, j), at(pivot, j));
      std::swap(x[static_cast<std::size_t>(k - 1)], x[static_cast<std::size_t>(pivot - 1)]);
      for (int i = k + 1; i <= n; ++i) {
        const Cx factor = at(i, k) / at(k, k);
        for (int j = k; j <= n; ++j)
          at(i, j) -= factor * at(k, j);
        x[static_cast<std::size_t>(i - 1)] -= factor * x[static_cast<std::size_t>(k - 1)];
      }
    }
    for (int k = n; k >= 1; --k) {
      Cx sum = x[static_cast<std::size_t>(k - 1)];
      for (int j = k + 1; j <= n; ++j)
        sum -= at(k, j) * x[static_cast<std::size_t>(j - 1)];
      x[static_cast<std::size_t>(k - 1)] = sum / at(k, k);
    }
    return x;
  }

  int n, b, m;
  std::vector<long double> dense, mass;
  std::vector<double> FJAC, FMAS;
  int ldMas = 1;
  StageStructure structure;
  int ldE = 0;
  std::vector<double> E1, E2R, E2I;
  std::vector<int> realPivots, complexPivots;
  std::vector<double> Z, Z2, Z3, F1, F2, F3;
};

std::vector<Cx> complexOf(const std::vector<double>& re, const std::vector<double>* im = nullptr) {
  std::vector<Cx> z(re.size());
  for (std::size_t i = 0; i < re.size(); ++i)
    z[i] = Cx(re[i], im != nullptr ? (*im)[i] : 0.0);
  return z;
}

double relativeError(const std::vector<double>& re, const std::vector<double>* im,
                     const std::vector<Cx>& want) {
  long double error = 0;
  long double scale = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    error = std::max(error, std::abs(Cx(re[i], im != nullptr ? (*im)[i] : 0.0) - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return static_cast<double>(error / scale);
}

TEST(BorderedBand, RealComplexAndThreeStageSolvesMatchTheWholeSystem) {
  for (const BorderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    BorderedProblem problem(c);
    int realIER = -1;
    int complexIER = -1;
    problem.decompose(realIER, complexIER);
    ASSERT_EQ(realIER, 0);
    ASSERT_EQ(complexIER, 0);
    const std::vector<Cx> wantReal =
        problem.reference(Cx(kRealShift), complexOf(problem.Z), complexOf(problem.F1));
    const std::vector<Cx> wantComplex = problem.reference(
        Cx(kShiftRe, kShiftIm), complexOf(problem.Z2, &problem.Z3), complexOf(problem.F2, &problem.F3));

    std::vector<double> z1 = problem.Z;
    solveRealStage(problem.structure, kRealShift, problem.E1.data(), problem.ldE, z1.data(),
                   problem.F1.data(), problem.realPivots.data());
    EXPECT_LT(relativeError(z1, nullptr, wantReal), 1e-13);

    std::vector<double> z2 = problem.Z2;
    std::vector<double> z3 = problem.Z3;
    solveComplexStage(problem.structure, kShiftRe, kShiftIm, problem.E2R.data(), problem.E2I.data(),
                      problem.ldE, z2.data(), z3.data(), problem.F2.data(), problem.F3.data(),
                      problem.complexPivots.data());
    EXPECT_LT(relativeError(z2, &z3, wantComplex), 1e-13);

    // The three-stage pass gives the same bits as the two solves.
    std::vector<double> t1 = problem.Z;
    std::vector<double> t2 = problem.Z2;
    std::vector<double> t3 = problem.Z3;
    solveThreeStage(problem.structure, kRealShift, kShiftRe, kShiftIm, problem.E1.data(), problem.E2R.data(),
                    problem.E2I.data(), problem.ldE, t1.data(), t2.data(), t3.data(), problem.F1.data(),
                    problem.F2.data(), problem.F3.data(), problem.realPivots.data(),
                    problem.complexPivots.data());
    EXPECT_EQ(t1, z1);
    EXPECT_EQ(t2, z2);
    EXPECT_EQ(t3, z3);

    // The inverse alone, as the error estimate applies it: F = 0.
    std::vector<double> v = problem.Z;
    applyRealStageInverse(problem.structure, kRealShift, problem.E1.data(), problem.ldE, v.data(),
                          problem.realPivots.data());
    const std::vector<Cx> wantInverse =
        problem.reference(Cx(kRealShift), complexOf(problem.Z), std::vector<Cx>(problem.Z.size()));
    EXPECT_LT(relativeError(v, nullptr, wantInverse), 1e-13);
  }
}

// A border that is coupled to nothing (zero rows and columns, zero mass) leaves the Schur complement
// singular: its zero pivot is reported behind the band part, m + 1.
TEST(BorderedBand, SingularBorderIsReportedBehindTheBand) {
  BorderedProblem problem(kCases[1]);
  double* const border = problem.FJAC.data() + problem.structure.ldJac * problem.n;
  std::fill(border, border + 2 * problem.n, 0.0);
  int realIER = -1;
  int complexIER = -1;
  problem.decompose(realIER, complexIER);
  EXPECT_EQ(realIER, problem.m + 1);
  EXPECT_EQ(complexIER, problem.m + 1);
}

}  // namespace
}  // namespace taviro::stage
