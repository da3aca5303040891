// Gaussian elimination with partial pivoting on a band matrix stored by diagonals, real and complex.
//
// Storage (leading dimension >= 2p + q + 1, d = p + q + 1): matrix entry (i, j) lies in storage row
// i - j + d of column j; storage rows 1..p are the room that the row exchanges fill above the band.
// Below, a(r, j) always means storage row r of column j. After the decomposition storage rows 1..d of
// column j hold U (upper bandwidth p + q, its diagonal in row d), and rows d + 1..d + min(p, n - k) of
// column k the negated multipliers of step k, in the rows where they were computed.
//
// The work is the dense elimination restricted to what partial pivoting can reach: at step k the p rows
// below the diagonal, and the columns k + 1..ju, where ju is the furthest column that any row exchanged
// so far reaches (row IP(k) of the original matrix ends in column IP(k) + q). Unlike the dense kernel,
// a column's exchange is skipped when the pivot row is row k itself. The decompositions themselves are
// in band_assembled.h (here with the matrix already in storage).
//
// The solves carry each step's result to the next through memory: step k of the forward elimination
// updates b(k + 1..k + p), whose first entry step k + 1 reads at once, and the back substitution
// likewise. Run as plain loops over memory, every step waits for the stores of the last one, and with
// vector stores and shifted vector loads those stores cannot be handed on (the loads straddle two of
// them). For the usual narrow widths the entries in reach of the next steps are therefore kept in a
// window of local variables instead: the same operations on the same values, in the same order, so the
// same bits; each entry leaves the window when no later step can change it.
#include <linalg/band_assembled.h>
#include <linalg/internal/column_ops.h>
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace taviro::linalg {

using internal::addScaledColumn;
using internal::divideComplex;

namespace {

// The storage of a band matrix being factored: fill-in rows, superdiagonals, diagonal, subdiagonals.
int storageRowCount(int p, int q) {
  return 2 * p + q + 1;
}

// The first storage row above the diagonal of column k that the back substitution reaches:
// max(1, d - k + 1), which is matrix row max(1, k - (d - 1)).
int firstUpperRow(int d, int k) {
  return std::max(1, d - k + 1);
}

// ---------------------------------------------------------------------------------------------------
// The solves, written once for a real and a complex right-hand side. The scalar of a system is double
// or Complex, whose product and quotient are the ones the complex factors are defined by: the full
// product (each of its two products formed before they are combined) and the unscaled quotient of
// divideComplex. Each complex step thus makes the operations of the real one on both parts.

struct Complex {
  double re;
  double im;
};

// x * t: pr = xr * tr - xi * ti, pi = xi * tr + xr * ti
inline Complex operator*(const Complex& x, const Complex& t) {
  return {x.re * t.re - x.im * t.im, x.im * t.re + x.re * t.im};
}
inline Complex operator+(const Complex& y, const Complex& x) {
  return {y.re + x.re, y.im + x.im};
}
inline Complex operator-(const Complex& x) {
  return {-x.re, -x.im};
}
// b / a without scaling (divideComplex)
inline Complex operator/(Complex b, const Complex& a) {
  divideComplex(b.re, b.im, a.re, a.im);
  return b;
}

// A column of complex factors read down from one storage row: x[i] is the entry i rows further down.
struct ComplexColumn {
  const double* re;
  const double* im;
  Complex operator[](int offset) const { return {re[offset], im[offset]}; }
};

// The factors and the right-hand side of one band system: a(r, k) is storage row r of column k, b(i)
// entry i of the right-hand side; column(r, k) reads down column k from storage row r.
template <typename Scalar>
struct BandSystem;

template <>
struct BandSystem<double> {
  MatrixView<const double> a;
  VectorView<double> b;

  double entry(int r, int k) const { return a(r, k); }
  const double* column(int r, int k) const { return &a(r, k); }
  double get(int i) const { return b(i); }
  void set(int i, double value) const { b(i) = value; }
  // b(first + i) = b(first + i) + a(r + i, k) * t, i = 0..count - 1
  void addScaled(int first, int r, int k, int count, double t) const {
    addScaledColumn(&b(first), &a(r, k), count, t);
  }
};

template <>
struct BandSystem<Complex> {
  MatrixView<const double> ar;
  MatrixView<const double> ai;
  VectorView<double> br;
  VectorView<double> bi;

  Complex entry(int r, int k) const { return {ar(r, k), ai(r, k)}; }
  ComplexColumn column(int r, int k) const { return {&ar(r, k), &ai(r, k)}; }
  Complex get(int i) const { return {br(i), bi(i)}; }
  void set(int i, const Complex& value) const {
    br(i) = value.re;
    bi(i) = value.im;
  }
  // The same with the full complex product
  void addScaled(int first, int r, int k, int count, const Complex& t) const {
    addScaledColumn(&br(first), &bi(first), &ar(r, k), &ai(r, k), count, t.re, t.im);
  }
};

// Size values of the right-hand side kept in local variables, w(i), i = 0..Size - 1. A complex window
// keeps its real and its imaginary parts in two arrays of doubles, which the compiler holds in
// registers as it holds a real window.
template <typename Scalar, int Size>
struct Values;

template <int Size>
struct Values<double, Size> {
  double v[Size];

  double operator()(int i) const { return v[i]; }
  void set(int i, double value) { v[i] = value; }
};

template <int Size>
struct Values<Complex, Size> {
  double re[Size];
  double im[Size];

  Complex operator()(int i) const { return {re[i], im[i]}; }
  void set(int i, const Complex& value) {
    re[i] = value.re;
    im[i] = value.im;
  }
};

// Forward elimination, steps k..n - 1 from memory.
template <typename Scalar>
void eliminateForward(int n, int p, int d, const BandSystem<Scalar>& s, const VectorView<const int>& ip,
                      int k) {
  for (; k <= n - 1; ++k) {
    const int m = ip(k);
    const Scalar t = s.get(m);
    s.set(m, s.get(k));
    s.set(k, t);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = d + 1..d + min(p, n - k)
    s.addScaled(k + 1, d + 1, k, std::min(p, n - k), t);
  }
}

// Forward elimination with b(k..k + P) in the window w(0..P), for the steps k = 1..n - P - 1 (n >= P + 2):
// load(), then step(k) for k = 1, 2, ..., then store(k) with the step not taken.
template <typename Scalar, int P>
struct ForwardWindow {
  int d;
  const BandSystem<Scalar>& s;
  const VectorView<const int>& ip;
  Values<Scalar, P + 1> w;

  void load() {
    for (int i = 0; i <= P; ++i) {
      w.set(i, s.get(1 + i));
    }
  }
  void step(int k) {
    // exchange of b(k) and b(IP(k)), IP(k) = k + offset
    const int offset = ip(k) - k;
    Scalar t = w(0);
    for (int i = 1; i <= P; ++i) {
      if (i == offset) {
        t = w(i);
        w.set(i, w(0));
      }
    }
    s.set(k, t);  // final: no later step of the elimination changes b(k)
    // b(k + i) = b(k + i) + a(d + i, k) * t, i = 1..P
    const auto multipliers = s.column(d + 1, k);  // a(d + 1, k)
    for (int i = 1; i <= P; ++i) {
      w.set(i, w(i) + multipliers[i - 1] * t);
    }
    for (int i = 0; i < P; ++i) {
      w.set(i, w(i + 1));
    }
    w.set(P, s.get(k + P + 1));  // not touched before step k + 1
  }
  void store(int k) const {
    for (int i = 0; i <= P; ++i) {
      s.set(k + i, w(i));
    }
  }
};

// Back substitution, columns k..2 and the first entry, from memory.
template <typename Scalar>
void substituteBack(int d, const BandSystem<Scalar>& s, int k) {
  for (; k >= 2; --k) {
    s.set(k, s.get(k) / s.entry(d, k));
    const Scalar t = -s.get(k);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = max(1, d - k + 1)..d - 1: the p + q rows above row k
    const int first = firstUpperRow(d, k);
    s.addScaled(first + k - d, first, k, d - first, t);
  }
  s.set(1, s.get(1) / s.entry(d, 1));
}

// Back substitution with b(k - W..k) in the window c(0..W), W = p + q = d - 1, for the columns
// k = n..W + 2 (n >= W + 2): load(n), then step(k) for k = n, n - 1, ..., then store(k) with the column
// not taken.
template <typename Scalar, int W>
struct BackWindow {
  const BandSystem<Scalar>& s;
  Values<Scalar, W + 1> c;

  void load(int n) {
    for (int i = 0; i <= W; ++i) {
      c.set(i, s.get(n - W + i));
    }
  }
  void step(int k) {
    const auto column = s.column(1, k);  // a(1, k)
    c.set(W, c(W) / column[W]);          // b(k) / a(d, k)
    s.set(k, c(W));
    const Scalar t = -c(W);
    // b(k - W + i) = b(k - W + i) + a(i + 1, k) * t, i = 0..W - 1
    for (int i = 0; i < W; ++i) {
      c.set(i, c(i) + column[i] * t);
    }
    for (int i = W; i >= 1; --i) {
      c.set(i, c(i - 1));
    }
    c.set(0, s.get(k - 1 - W));  // not touched before column k - 1
  }
  void store(int k) const {
    for (int i = 0; i <= W; ++i) {
      s.set(k - W + i, c(i));
    }
  }
};

// The forward steps k = 1..n - P - 1 of the windows (n >= P + 2) side by side, each window's steps in
// its own order; returns the step to go on with from memory.
template <typename... Windows>
int runForwardWindows(int n, int width, Windows&... windows) {
  (windows.load(), ...);
  int k = 1;
  for (; k + width + 1 <= n; ++k) {
    (windows.step(k), ...);
  }
  (windows.store(k), ...);
  return k;
}

// The back columns k = n..W + 2 of the windows (n >= W + 2) side by side; returns the column to go on
// with from memory.
template <typename... Windows>
int runBackWindows(int n, int width, Windows&... windows) {
  (windows.load(n), ...);
  int k = n;
  for (; k >= width + 2; --k) {
    (windows.step(k), ...);
  }
  (windows.store(k), ...);
  return k;
}

// ---------------------------------------------------------------------------------------------------
// The windows are instantiated for p = 1..kWindowLower and p + q = 1..kWindowUpper; calls
// run(std::integral_constant<int, width>) for the given width and returns true, or false beyond them.

constexpr int kWindowLower = 8;
constexpr int kWindowUpper = 16;

template <int Limit, int Width = 1, typename Run>
bool withWindowWidth(int width, Run run) {
  if constexpr (Width > Limit) {
    return false;
  } else {
    if (width == Width) {
      run(std::integral_constant<int, Width>{});
      return true;
    }
    return withWindowWidth<Limit, Width + 1>(width, run);
  }
}

// A solve with the factors of bandDecompose or bandDecomposeComplex, in two halves: the forward
// elimination with L and the row interchanges, and the back substitution with U (the split LU applies
// them to its blocks apart). Each runs windows where their width applies, memory for the steps before
// and after them.
template <typename Scalar>
void solveBandLower(int n, int p, int q, const BandSystem<Scalar>& s, const VectorView<const int>& ip) {
  const int d = p + q + 1;
  if (p == 0 || n == 1) {
    return;
  }
  int k = 1;
  if (n >= p + 2) {
    withWindowWidth<kWindowLower>(p, [&](auto width) {
      ForwardWindow<Scalar, width> window{d, s, ip, {}};
      k = runForwardWindows(n, width, window);
    });
  }
  eliminateForward(n, p, d, s, ip, k);
}

template <typename Scalar>
void solveBandUpper(int n, int p, int q, const BandSystem<Scalar>& s) {
  const int d = p + q + 1;
  int k = n;
  if (n >= d + 1) {
    withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
      BackWindow<Scalar, width> window{s, {}};
      k = runBackWindows(n, width, window);
    });
  }
  substituteBack(d, s, k);
}

// The whole solve: the two halves in turn (the same operations in the same order).
template <typename Scalar>
void solveBand(int n, int p, int q, const BandSystem<Scalar>& s, const VectorView<const int>& ip) {
  solveBandLower(n, p, q, s, ip);
  solveBandUpper(n, p, q, s);
}

}  // namespace

void bandDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth,
                   int* IP, int& IER) {
  bandDecomposeAssembled(matrixOrder, leadingDim, A, lowerBandwidth, upperBandwidth, IP, IER,
                         [](int, double*) {});
}

void bandSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
               double* B, const int* IP) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<double> system{MatrixView<const double>(A, leadingDim, rowCount, n),
                                  VectorView<double>(B, n)};
  solveBand(n, lowerBandwidth, upperBandwidth, system, VectorView<const int>(IP, n));
}

void bandDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int upperBandwidth, int* IP, int& IER) {
  bandDecomposeComplexAssembled(matrixOrder, leadingDim, AR, AI, lowerBandwidth, upperBandwidth, IP, IER,
                                [](int, double*, double*) {});
}

void bandSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      int upperBandwidth, double* BR, double* BI, const int* IP) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<Complex> system{MatrixView<const double>(AR, leadingDim, rowCount, n),
                                   MatrixView<const double>(AI, leadingDim, rowCount, n),
                                   VectorView<double>(BR, n), VectorView<double>(BI, n)};
  solveBand(n, lowerBandwidth, upperBandwidth, system, VectorView<const int>(IP, n));
}

void bandSolveRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                             const double* AI, int lowerBandwidth, int upperBandwidth, double* B, double* BR,
                             double* BI, const int* IP, const int* IPC) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  if (p == 0 || n < d + 1 || p > kWindowLower || d - 1 > kWindowUpper) {
    bandSolve(n, leadingDim, A, p, q, B, IP);
    bandSolveComplex(n, leadingDim, AR, AI, p, q, BR, BI, IPC);
    return;
  }
  const int rowCount = storageRowCount(p, q);
  const BandSystem<double> real{MatrixView<const double>(A, leadingDim, rowCount, n),
                                VectorView<double>(B, n)};
  const BandSystem<Complex> complex{MatrixView<const double>(AR, leadingDim, rowCount, n),
                                    MatrixView<const double>(AI, leadingDim, rowCount, n),
                                    VectorView<double>(BR, n), VectorView<double>(BI, n)};
  const VectorView<const int> ip(IP, n);
  const VectorView<const int> ipc(IPC, n);
  // n >= d + 1 >= p + 2: both windows apply in both directions.
  int k = 1;
  withWindowWidth<kWindowLower>(p, [&](auto width) {
    ForwardWindow<double, width> realWindow{d, real, ip, {}};
    ForwardWindow<Complex, width> complexWindow{d, complex, ipc, {}};
    k = runForwardWindows(n, width, realWindow, complexWindow);
  });
  eliminateForward(n, p, d, real, ip, k);
  eliminateForward(n, p, d, complex, ipc, k);
  // One copy of the back windows side by side: the compiler inlines it where it has one caller, and keeps
  // the windows in registers.
  bandSolveUpperRealAndComplex(n, leadingDim, A, AR, AI, p, q, B, BR, BI);
}

void bandSolveUpperRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                                  const double* AI, int lowerBandwidth, int upperBandwidth, double* B,
                                  double* BR, double* BI) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  if (n < d + 1 || d - 1 > kWindowUpper) {
    bandSolveUpper(n, leadingDim, A, p, q, B);
    bandSolveUpperComplex(n, leadingDim, AR, AI, p, q, BR, BI);
    return;
  }
  const int rowCount = storageRowCount(p, q);
  const BandSystem<double> real{MatrixView<const double>(A, leadingDim, rowCount, n),
                                VectorView<double>(B, n)};
  const BandSystem<Complex> complex{MatrixView<const double>(AR, leadingDim, rowCount, n),
                                    MatrixView<const double>(AI, leadingDim, rowCount, n),
                                    VectorView<double>(BR, n), VectorView<double>(BI, n)};
  int k = n;
  withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
    BackWindow<double, width> realWindow{real, {}};
    BackWindow<Complex, width> complexWindow{complex, {}};
    k = runBackWindows(n, width, realWindow, complexWindow);
  });
  substituteBack(d, real, k);
  substituteBack(d, complex, k);
}

namespace {

// The real system and ComplexCount complex ones side by side, forward and back, for widths that have
// windows in both directions (n >= d + 1, p <= kWindowLower, p + q <= kWindowUpper, p >= 1).
template <int ComplexCount>
[[gnu::flatten]] void solveBandSet(int n, int p, int q, const BandSystem<double>& real,
                                   const VectorView<const int>& ip,
                                   const BandSystem<Complex> (&complex)[ComplexCount],
                                   const VectorView<const int> (&ipc)[ComplexCount]) {
  static_assert(ComplexCount == 2 || ComplexCount == 3);
  const int d = p + q + 1;
  int k = 1;
  withWindowWidth<kWindowLower>(p, [&](auto width) {
    ForwardWindow<double, width> r{d, real, ip, {}};
    ForwardWindow<Complex, width> c0{d, complex[0], ipc[0], {}};
    ForwardWindow<Complex, width> c1{d, complex[1], ipc[1], {}};
    if constexpr (ComplexCount == 3) {
      ForwardWindow<Complex, width> c2{d, complex[2], ipc[2], {}};
      k = runForwardWindows(n, width, r, c0, c1, c2);
    } else {
      k = runForwardWindows(n, width, r, c0, c1);
    }
  });
  eliminateForward(n, p, d, real, ip, k);
  for (int c = 0; c < ComplexCount; ++c) {
    eliminateForward(n, p, d, complex[c], ipc[c], k);
  }
  k = n;
  withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
    BackWindow<double, width> r{real, {}};
    BackWindow<Complex, width> c0{complex[0], {}};
    BackWindow<Complex, width> c1{complex[1], {}};
    if constexpr (ComplexCount == 3) {
      BackWindow<Complex, width> c2{complex[2], {}};
      k = runBackWindows(n, width, r, c0, c1, c2);
    } else {
      k = runBackWindows(n, width, r, c0, c1);
    }
  });
  substituteBack(d, real, k);
  for (int c = 0; c < ComplexCount; ++c) {
    substituteBack(d, complex[c], k);
  }
}

}  // namespace

void bandSolveRealAndComplexSet(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth,
                                int upperBandwidth, double* B, const int* IP, int complexCount,
                                const double* const* AR, const double* const* AI, double* const* BR,
                                double* const* BI, const int* const* IPC) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  if (p == 0 || n < d + 1 || p > kWindowLower || d - 1 > kWindowUpper) {
    bandSolve(n, leadingDim, A, p, q, B, IP);
    for (int c = 0; c < complexCount; ++c) {
      bandSolveComplex(n, leadingDim, AR[c], AI[c], p, q, BR[c], BI[c], IPC[c]);
    }
    return;
  }
  const int rowCount = storageRowCount(p, q);
  const BandSystem<double> real{MatrixView<const double>(A, leadingDim, rowCount, n),
                                VectorView<double>(B, n)};
  const VectorView<const int> ip(IP, n);
  const auto system = [&](int c) {
    return BandSystem<Complex>{MatrixView<const double>(AR[c], leadingDim, rowCount, n),
                               MatrixView<const double>(AI[c], leadingDim, rowCount, n),
                               VectorView<double>(BR[c], n), VectorView<double>(BI[c], n)};
  };
  if (complexCount == 3) {
    const BandSystem<Complex> complex[3] = {system(0), system(1), system(2)};
    const VectorView<const int> ipc[3] = {{IPC[0], n}, {IPC[1], n}, {IPC[2], n}};
    solveBandSet<3>(n, p, q, real, ip, complex, ipc);
  } else {
    const BandSystem<Complex> complex[2] = {system(0), system(1)};
    const VectorView<const int> ipc[2] = {{IPC[0], n}, {IPC[1], n}};
    solveBandSet<2>(n, p, q, real, ip, complex, ipc);
  }
}

void bandSolveLower(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
                    double* B, const int* IP) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<double> system{MatrixView<const double>(A, leadingDim, rowCount, n),
                                  VectorView<double>(B, n)};
  solveBandLower(n, lowerBandwidth, upperBandwidth, system, VectorView<const int>(IP, n));
}

void bandSolveUpper(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
                    double* B) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<double> system{MatrixView<const double>(A, leadingDim, rowCount, n),
                                  VectorView<double>(B, n)};
  solveBandUpper(n, lowerBandwidth, upperBandwidth, system);
}

void bandSolveLowerComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI,
                           int lowerBandwidth, int upperBandwidth, double* BR, double* BI, const int* IP) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<Complex> system{MatrixView<const double>(AR, leadingDim, rowCount, n),
                                   MatrixView<const double>(AI, leadingDim, rowCount, n),
                                   VectorView<double>(BR, n), VectorView<double>(BI, n)};
  solveBandLower(n, lowerBandwidth, upperBandwidth, system, VectorView<const int>(IP, n));
}

void bandSolveUpperComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI,
                           int lowerBandwidth, int upperBandwidth, double* BR, double* BI) {
  const int n = matrixOrder;
  const int rowCount = storageRowCount(lowerBandwidth, upperBandwidth);
  const BandSystem<Complex> system{MatrixView<const double>(AR, leadingDim, rowCount, n),
                                   MatrixView<const double>(AI, leadingDim, rowCount, n),
                                   VectorView<double>(BR, n), VectorView<double>(BI, n)};
  solveBandUpper(n, lowerBandwidth, upperBandwidth, system);
}

}  // namespace taviro::linalg
