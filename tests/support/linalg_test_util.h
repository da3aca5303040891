// Helpers for tests of the linear algebra routines: reproducible random numbers, column-major arrays
// that own their storage and carry a sentinel wherever no routine may write, conversion between full
// and band storage, products, norms, and the transformation recorded by the Hessenberg reduction.
//
// Matrices here are plain column-major arrays with a leading dimension, rows and columns counted from
// 1, exactly as the kernels see them; complex matrices and vectors are pairs of real ones.
#pragma once

#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "reference_band.h"

namespace linalg_test {

using taviro::linalg::BandView;
using taviro::linalg::MatrixView;
using taviro::linalg::VectorView;

// Fills every place of an array that a routine must leave alone; a finite value no computation here
// produces, so a stray write shows as a changed value and a stray read as a huge result.
inline constexpr double kSentinel = -7.25e77;
inline constexpr int kIntSentinel = -999;

// SplitMix64: the same sequence on every platform and standard library (std:: distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }

 private:
  std::uint64_t state_;
};

// A leadingDim x colCount column-major array that owns its storage; (row, col) counted from 1 and
// allowed up to leadingDim, so that tests can look at the rows a kernel must not touch.
struct Matrix {
  Matrix(int leadingDimension, int columnCount, double fill = kSentinel)
      : leadingDim(leadingDimension),
        colCount(columnCount),
        values(static_cast<std::size_t>(leadingDimension) * static_cast<std::size_t>(columnCount), fill) {}

  double& operator()(int row, int col) { return view()(row, col); }
  double operator()(int row, int col) const { return constView()(row, col); }
  double* data() { return values.data(); }
  const double* data() const { return values.data(); }
  MatrixView<double> view() { return MatrixView<double>(values.data(), leadingDim, leadingDim, colCount); }
  MatrixView<const double> constView() const {
    return MatrixView<const double>(values.data(), leadingDim, leadingDim, colCount);
  }
  // Bitwise equality of every entry, sentinels included.
  bool sameBits(const Matrix& other) const {
    return leadingDim == other.leadingDim && colCount == other.colCount &&
           std::memcmp(values.data(), other.values.data(), values.size() * sizeof(double)) == 0;
  }

  int leadingDim;
  int colCount;
  std::vector<double> values;
};

struct ComplexMatrix {
  ComplexMatrix(int leadingDim, int colCount, double fill = kSentinel)
      : re(leadingDim, colCount, fill), im(leadingDim, colCount, fill) {}
  Matrix re;
  Matrix im;
};

using Vector = std::vector<double>;  // entry i at [i - 1]

struct ComplexVector {
  bool operator==(const ComplexVector&) const = default;
  Vector re;
  Vector im;
};

// An n x n matrix in an array of leadingDim rows: rows 1..n from values (column by column), the rows
// beyond n hold the sentinel.
inline Matrix matrixFromColumns(int n, int leadingDim, const std::vector<double>& columnMajor) {
  Matrix a(leadingDim, n);
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      a(row, col) = columnMajor[static_cast<std::size_t>((row - 1) + (col - 1) * n)];
    }
  }
  return a;
}

// Rows 1..n of every column uniform in [-1, 1); entries outside the band (row > col + lowerBandwidth or
// row < col - upperBandwidth) set to `outside` (0 for a band matrix, n - 1 widths for a full one).
inline Matrix randomMatrix(int n, int leadingDim, Random& rng, int lowerBandwidth, int upperBandwidth,
                           double outside = 0.0) {
  Matrix a(leadingDim, n);
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      const bool inBand = row <= col + lowerBandwidth && row >= col - upperBandwidth;
      a(row, col) = inBand ? rng.uniform() : outside;
    }
  }
  return a;
}
inline Matrix randomMatrix(int n, int leadingDim, Random& rng) {
  return randomMatrix(n, leadingDim, rng, n - 1, n - 1);
}
inline ComplexMatrix randomComplexMatrix(int n, int leadingDim, Random& rng, int lowerBandwidth,
                                         int upperBandwidth, double outside = 0.0) {
  ComplexMatrix a(leadingDim, n);
  a.re = randomMatrix(n, leadingDim, rng, lowerBandwidth, upperBandwidth, outside);
  a.im = randomMatrix(n, leadingDim, rng, lowerBandwidth, upperBandwidth, outside);
  return a;
}
inline ComplexMatrix randomComplexMatrix(int n, int leadingDim, Random& rng) {
  return randomComplexMatrix(n, leadingDim, rng, n - 1, n - 1);
}

inline Vector randomVector(int n, Random& rng) {
  Vector v(static_cast<std::size_t>(n));
  for (double& x : v) {
    x = rng.uniform();
  }
  return v;
}
inline ComplexVector randomComplexVector(int n, Random& rng) {
  ComplexVector v;
  v.re = randomVector(n, rng);
  v.im = randomVector(n, rng);
  return v;
}

// b = A x over rows and columns 1..n.
inline Vector multiply(const Matrix& a, int n, const Vector& x) {
  Vector b(static_cast<std::size_t>(n), 0.0);
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      b[static_cast<std::size_t>(row - 1)] += a(row, col) * x[static_cast<std::size_t>(col - 1)];
    }
  }
  return b;
}
inline ComplexVector multiply(const ComplexMatrix& a, int n, const ComplexVector& x) {
  const Vector rr = multiply(a.re, n, x.re);
  const Vector ii = multiply(a.im, n, x.im);
  const Vector ri = multiply(a.re, n, x.im);
  const Vector ir = multiply(a.im, n, x.re);
  ComplexVector b{Vector(static_cast<std::size_t>(n)), Vector(static_cast<std::size_t>(n))};
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    b.re[i] = rr[i] - ii[i];
    b.im[i] = ri[i] + ir[i];
  }
  return b;
}

inline double maxAbs(const Vector& v) {
  double m = 0.0;
  for (double x : v) {
    m = std::max(m, std::fabs(x));
  }
  return m;
}
inline double maxAbs(const ComplexVector& v) {
  return std::max(maxAbs(v.re), maxAbs(v.im));
}
inline double maxAbsDiff(const Vector& a, const Vector& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    m = std::max(m, std::fabs(a[i] - b[i]));
  }
  return m;
}
inline double maxAbsDiff(const ComplexVector& a, const ComplexVector& b) {
  return std::max(maxAbsDiff(a.re, b.re), maxAbsDiff(a.im, b.im));
}
// The largest row sum of |a(row, col)| over rows and columns 1..n.
inline double normInf(const Matrix& a, int n) {
  double m = 0.0;
  for (int row = 1; row <= n; ++row) {
    double sum = 0.0;
    for (int col = 1; col <= n; ++col) {
      sum += std::fabs(a(row, col));
    }
    m = std::max(m, sum);
  }
  return m;
}
inline double normInf(const ComplexMatrix& a, int n) {
  return normInf(a.re, n) + normInf(a.im, n);
}

// ||x - exact|| / ||exact||
template <typename V>
double relativeError(const V& x, const V& exact) {
  return maxAbsDiff(x, exact) / maxAbs(exact);
}
// ||A x - b|| / (||A|| ||x|| n eps): of order 1 for a backward stable solve.
template <typename M, typename V>
double scaledResidual(const M& a, int n, const V& x, const V& b) {
  return maxAbsDiff(multiply(a, n, x), b) / (normInf(a, n) * maxAbs(x) * n * 2.220446049250313e-16);
}

// Whether rows n + 1..leadingDim of every column still hold the sentinel.
inline bool rowsBeyondUntouched(const Matrix& a, int n) {
  for (int col = 1; col <= a.colCount; ++col) {
    for (int row = n + 1; row <= a.leadingDim; ++row) {
      if (a(row, col) != kSentinel) {
        return false;
      }
    }
  }
  return true;
}
inline bool rowsBeyondUntouched(const ComplexMatrix& a, int n) {
  return rowsBeyondUntouched(a.re, n) && rowsBeyondUntouched(a.im, n);
}

// Band storage of the n x n matrix `dense` with lowerBandwidth p and upperBandwidth q, leading
// dimension bandLeadingDim >= fillRowCount + p + q + 1 (fillRowCount = p for a matrix to be factored):
// matrix entry (i, j) in storage row i - j + fillRowCount + q + 1 of column j. The fill-in rows hold
// `fillValue` (whatever a caller may leave there); every other storage place that stands for no
// matrix entry (above row 1, below row n, rows beyond the band) holds the sentinel.
inline Matrix denseToBand(const Matrix& dense, int n, int p, int q, int bandLeadingDim, int fillRowCount,
                          double fillValue = kSentinel) {
  Matrix band(bandLeadingDim, n);
  const BandView<double> bandView(band.data(), bandLeadingDim, n, p, q, fillRowCount);
  for (int col = 1; col <= n; ++col) {
    for (int r = 1; r <= fillRowCount; ++r) {
      band(r, col) = fillValue;
    }
    for (int row = std::max(1, col - q); row <= std::min(n, col + p); ++row) {
      bandView(row, col) = dense(row, col);
    }
  }
  return band;
}

// The n x n matrix with lowerBandwidth p and upperBandwidth q held in band storage (see denseToBand),
// zeros outside the band, in an array of leadingDim rows.
inline Matrix bandToDense(const Matrix& band, int n, int p, int q, int fillRowCount, int leadingDim) {
  Matrix dense(leadingDim, n);
  const BandView<const double> bandView(band.data(), band.leadingDim, n, p, q, fillRowCount);
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      dense(row, col) = bandView.inBand(row, col) ? bandView(row, col) : 0.0;
    }
  }
  return dense;
}

inline ComplexMatrix denseToBand(const ComplexMatrix& dense, int n, int p, int q, int bandLeadingDim,
                                 int fillRowCount, double fillValue = kSentinel) {
  ComplexMatrix band(bandLeadingDim, n);
  band.re = denseToBand(dense.re, n, p, q, bandLeadingDim, fillRowCount, fillValue);
  band.im = denseToBand(dense.im, n, p, q, bandLeadingDim, fillRowCount, fillValue);
  return band;
}

// The Hessenberg reduction of rows and columns 1..n records a transformation T (H = T A T^-1) in
// INT(2..n - 1) and in the multipliers y below the first subdiagonal of the reduced array. Step m
// exchanges v(m) and v(INT(m)), then subtracts y(i, m - 1) v(m) from v(i), i = m + 1..n.
inline void applyHessenbergTransform(const Matrix& reduced, int n, const std::vector<int>& INT, double* v) {
  for (int m = 2; m <= n - 1; ++m) {
    const int pivotRow = INT[static_cast<std::size_t>(m - 1)];
    std::swap(v[m - 1], v[pivotRow - 1]);
    for (int i = m + 1; i <= n; ++i) {
      v[i - 1] -= reduced(i, m - 1) * v[m - 1];
    }
  }
}
// v = T^-1 v: the steps undone in decreasing order.
inline void undoHessenbergTransform(const Matrix& reduced, int n, const std::vector<int>& INT, double* v) {
  for (int m = n - 1; m >= 2; --m) {
    for (int i = m + 1; i <= n; ++i) {
      v[i - 1] += reduced(i, m - 1) * v[m - 1];
    }
    const int pivotRow = INT[static_cast<std::size_t>(m - 1)];
    std::swap(v[m - 1], v[pivotRow - 1]);
  }
}

// The upper Hessenberg part of a reduced array (entries with row <= col + 1), zeros below.
inline Matrix hessenbergPart(const Matrix& reduced, int n) {
  Matrix h(reduced.leadingDim, n);
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= reduced.leadingDim; ++row) {
      h(row, col) = row > n ? kSentinel : (row <= col + 1 ? reduced(row, col) : 0.0);
    }
  }
  return h;
}

// ---------------------------------------------------------------------------------------------------
// The real and the complex kernels behind one set of calls, overloaded on the matrix type, for the tests
// and benchmarks that hold for both (typed tests over Matrix and ComplexMatrix).

// The name of a typed test's parameter: "real" or "complex" (gtest's third TYPED_TEST_SUITE argument).
struct KindName {
  template <typename M>
  static std::string GetName(int) {
    return std::is_same_v<M, ComplexMatrix> ? "complex" : "real";
  }
};

template <typename M>
using VectorOf = std::conditional_t<std::is_same_v<M, ComplexMatrix>, ComplexVector, Vector>;

template <typename M>
M randomOf(int n, int leadingDim, Random& rng, int lowerBandwidth, int upperBandwidth, double outside = 0.0) {
  if constexpr (std::is_same_v<M, ComplexMatrix>) {
    return randomComplexMatrix(n, leadingDim, rng, lowerBandwidth, upperBandwidth, outside);
  } else {
    return randomMatrix(n, leadingDim, rng, lowerBandwidth, upperBandwidth, outside);
  }
}
template <typename M>
VectorOf<M> randomVectorOf(int n, Random& rng) {
  if constexpr (std::is_same_v<M, ComplexMatrix>) {
    return randomComplexVector(n, rng);
  } else {
    return randomVector(n, rng);
  }
}

// The real and imaginary parts (one part for a real matrix).
inline std::vector<Matrix*> parts(Matrix& a) {
  return {&a};
}
inline std::vector<Matrix*> parts(ComplexMatrix& a) {
  return {&a.re, &a.im};
}
inline std::vector<const Matrix*> parts(const Matrix& a) {
  return {&a};
}
inline std::vector<const Matrix*> parts(const ComplexMatrix& a) {
  return {&a.re, &a.im};
}
inline std::vector<Vector*> parts(Vector& v) {
  return {&v};
}
inline std::vector<Vector*> parts(ComplexVector& v) {
  return {&v.re, &v.im};
}

inline bool sameBits(const Matrix& a, const Matrix& b) {
  return a.sameBits(b);
}
inline bool sameBits(const ComplexMatrix& a, const ComplexMatrix& b) {
  return a.re.sameBits(b.re) && a.im.sameBits(b.im);
}

inline void decomposeDense(int n, Matrix& a, int* IP, int& IER) {
  taviro::linalg::luDecompose(n, a.leadingDim, a.data(), IP, IER);
}
inline void decomposeDense(int n, ComplexMatrix& a, int* IP, int& IER) {
  taviro::linalg::luDecomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), IP, IER);
}
inline void solveDense(int n, const Matrix& a, Vector& b, const int* IP) {
  taviro::linalg::luSolve(n, a.leadingDim, a.data(), b.data(), IP);
}
inline void solveDense(int n, const ComplexMatrix& a, ComplexVector& b, const int* IP) {
  taviro::linalg::luSolveComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), b.re.data(), b.im.data(), IP);
}

inline void decomposeBand(int n, Matrix& a, int p, int q, int* IP, int& IER) {
  taviro::linalg::bandDecompose(n, a.leadingDim, a.data(), p, q, IP, IER);
}
inline void decomposeBand(int n, ComplexMatrix& a, int p, int q, int* IP, int& IER) {
  taviro::linalg::bandDecomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, IP, IER);
}
inline void solveBand(int n, const Matrix& a, int p, int q, Vector& b, const int* IP) {
  taviro::linalg::bandSolve(n, a.leadingDim, a.data(), p, q, b.data(), IP);
}
inline void solveBand(int n, const ComplexMatrix& a, int p, int q, ComplexVector& b, const int* IP) {
  taviro::linalg::bandSolveComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, b.re.data(),
                                   b.im.data(), IP);
}
// The same four through the straightforward band kernels of reference_band.h.
inline void referenceDecomposeBand(int n, Matrix& a, int p, int q, int* IP, int& IER) {
  reference_band::decompose(n, a.leadingDim, a.data(), p, q, IP, IER);
}
inline void referenceDecomposeBand(int n, ComplexMatrix& a, int p, int q, int* IP, int& IER) {
  reference_band::decomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, IP, IER);
}
inline void referenceSolveBand(int n, const Matrix& a, int p, int q, Vector& b, const int* IP) {
  reference_band::solve(n, a.leadingDim, a.data(), p, q, b.data(), IP);
}
inline void referenceSolveBand(int n, const ComplexMatrix& a, int p, int q, ComplexVector& b, const int* IP) {
  reference_band::solveComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, b.re.data(), b.im.data(),
                               IP);
}

inline void decomposeHess(int n, Matrix& a, int lowerBandwidth, int* IP, int& IER) {
  taviro::linalg::hessDecompose(n, a.leadingDim, a.data(), lowerBandwidth, IP, IER);
}
inline void decomposeHess(int n, ComplexMatrix& a, int lowerBandwidth, int* IP, int& IER) {
  taviro::linalg::hessDecomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), lowerBandwidth, IP, IER);
}
inline void solveHess(int n, const Matrix& a, int lowerBandwidth, Vector& b, const int* IP) {
  taviro::linalg::hessSolve(n, a.leadingDim, a.data(), lowerBandwidth, b.data(), IP);
}
inline void solveHess(int n, const ComplexMatrix& a, int lowerBandwidth, ComplexVector& b, const int* IP) {
  taviro::linalg::hessSolveComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), lowerBandwidth, b.re.data(),
                                   b.im.data(), IP);
}

}  // namespace linalg_test
