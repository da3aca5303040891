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
// Real solve.

// Forward elimination, steps k..n - 1 from memory.
void eliminateForward(int n, int p, int d, const MatrixView<const double>& a, const VectorView<double>& b,
                      const VectorView<const int>& ip, int k) {
  for (; k <= n - 1; ++k) {
    const int m = ip(k);
    const double t = b(m);
    b(m) = b(k);
    b(k) = t;
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = d + 1..d + min(p, n - k)
    addScaledColumn(&b(k + 1), a.column(k) + d, std::min(p, n - k), t);  // b(k + 1), a(d + 1, k)
  }
}

// Forward elimination with b(k..k + P) in the window w(0..P), for the steps k = 1..n - P - 1 (n >= P + 2):
// load(), then step(k) for k = 1, 2, ..., then store(k) with the step not taken.
template <int P>
struct ForwardWindow {
  int d;
  const MatrixView<const double>& a;
  const VectorView<double>& b;
  const VectorView<const int>& ip;
  double w[P + 1];

  void load() {
    for (int i = 0; i <= P; ++i) {
      w[i] = b(1 + i);
    }
  }
  void step(int k) {
    // exchange of b(k) and b(IP(k)), IP(k) = k + offset
    const int offset = ip(k) - k;
    double t = w[0];
    for (int i = 1; i <= P; ++i) {
      if (i == offset) {
        t = w[i];
        w[i] = w[0];
      }
    }
    b(k) = t;  // final: no later step of the elimination changes b(k)
    // b(k + i) = b(k + i) + a(d + i, k) * t, i = 1..P
    const double* const multipliers = a.column(k) + d;  // a(d + 1, k)
    for (int i = 1; i <= P; ++i) {
      w[i] += multipliers[i - 1] * t;
    }
    for (int i = 0; i < P; ++i) {
      w[i] = w[i + 1];
    }
    w[P] = b(k + P + 1);  // not touched before step k + 1
  }
  void store(int k) const {
    for (int i = 0; i <= P; ++i) {
      b(k + i) = w[i];
    }
  }
};

// Back substitution, columns k..2 and the first entry, from memory.
void substituteBack(int d, const MatrixView<const double>& a, const VectorView<double>& b, int k) {
  for (; k >= 2; --k) {
    b(k) = b(k) / a(d, k);
    const double t = -b(k);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = max(1, d - k + 1)..d - 1: the p + q rows above row k
    const int first = firstUpperRow(d, k);
    addScaledColumn(&b(first + k - d), &a(first, k), d - first, t);
  }
  b(1) = b(1) / a(d, 1);
}

// Back substitution with b(k - W..k) in the window c(0..W), W = p + q = d - 1, for the columns
// k = n..W + 2 (n >= W + 2): load(n), then step(k) for k = n, n - 1, ..., then store(k) with the column
// not taken.
template <int W>
struct BackWindow {
  const MatrixView<const double>& a;
  const VectorView<double>& b;
  double c[W + 1];

  void load(int n) {
    for (int i = 0; i <= W; ++i) {
      c[i] = b(n - W + i);
    }
  }
  void step(int k) {
    const double* const column = a.column(k);  // a(1, k)
    c[W] = c[W] / column[W];                   // b(k) / a(d, k)
    b(k) = c[W];
    const double t = -c[W];
    // b(k - W + i) = b(k - W + i) + a(i + 1, k) * t, i = 0..W - 1
    for (int i = 0; i < W; ++i) {
      c[i] += column[i] * t;
    }
    for (int i = W; i >= 1; --i) {
      c[i] = c[i - 1];
    }
    c[0] = b(k - 1 - W);  // not touched before column k - 1
  }
  void store(int k) const {
    for (int i = 0; i <= W; ++i) {
      b(k - W + i) = c[i];
    }
  }
};

// ---------------------------------------------------------------------------------------------------
// Complex solve: the same steps on (br, bi), with the full complex product.

void eliminateForwardComplex(int n, int p, int d, const MatrixView<const double>& ar,
                             const MatrixView<const double>& ai, const VectorView<double>& br,
                             const VectorView<double>& bi, const VectorView<const int>& ip, int k) {
  for (; k <= n - 1; ++k) {
    const int m = ip(k);
    const double tr = br(m);
    const double ti = bi(m);
    br(m) = br(k);
    bi(m) = bi(k);
    br(k) = tr;
    bi(k) = ti;
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = d + 1..d + min(p, n - k), full complex product
    const double* const multipliersR = ar.column(k) + d;  // ar(d + 1, k)
    const double* const multipliersI = ai.column(k) + d;  // ai(d + 1, k)
    addScaledColumn(&br(k + 1), &bi(k + 1), multipliersR, multipliersI, std::min(p, n - k), tr, ti);
  }
}

template <int P>
struct ForwardWindowComplex {
  int d;
  const MatrixView<const double>& ar;
  const MatrixView<const double>& ai;
  const VectorView<double>& br;
  const VectorView<double>& bi;
  const VectorView<const int>& ip;
  double wr[P + 1];
  double wi[P + 1];

  void load() {
    for (int i = 0; i <= P; ++i) {
      wr[i] = br(1 + i);
      wi[i] = bi(1 + i);
    }
  }
  void step(int k) {
    const int offset = ip(k) - k;
    double tr = wr[0];
    double ti = wi[0];
    for (int i = 1; i <= P; ++i) {
      if (i == offset) {
        tr = wr[i];
        ti = wi[i];
        wr[i] = wr[0];
        wi[i] = wi[0];
      }
    }
    br(k) = tr;
    bi(k) = ti;
    // b(k + i) = b(k + i) + (a(d + i, k) * t), i = 1..P:
    // br += (xr * tr - xi * ti), bi += (xi * tr + xr * ti)
    const double* const multipliersR = ar.column(k) + d;  // ar(d + 1, k)
    const double* const multipliersI = ai.column(k) + d;  // ai(d + 1, k)
    for (int i = 1; i <= P; ++i) {
      const double pr = multipliersR[i - 1] * tr - multipliersI[i - 1] * ti;
      const double pi = multipliersI[i - 1] * tr + multipliersR[i - 1] * ti;
      wr[i] += pr;
      wi[i] += pi;
    }
    for (int i = 0; i < P; ++i) {
      wr[i] = wr[i + 1];
      wi[i] = wi[i + 1];
    }
    wr[P] = br(k + P + 1);
    wi[P] = bi(k + P + 1);
  }
  void store(int k) const {
    for (int i = 0; i <= P; ++i) {
      br(k + i) = wr[i];
      bi(k + i) = wi[i];
    }
  }
};

void substituteBackComplex(int d, const MatrixView<const double>& ar, const MatrixView<const double>& ai,
                           const VectorView<double>& br, const VectorView<double>& bi, int k) {
  for (; k >= 2; --k) {
    divideComplex(br(k), bi(k), ar(d, k), ai(d, k));
    const double tr = -br(k);
    const double ti = -bi(k);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = max(1, d - k + 1)..d - 1, full complex product
    const int first = firstUpperRow(d, k);
    addScaledColumn(&br(first + k - d), &bi(first + k - d), &ar(first, k), &ai(first, k), d - first, tr, ti);
  }
  divideComplex(br(1), bi(1), ar(d, 1), ai(d, 1));
}

template <int W>
struct BackWindowComplex {
  const MatrixView<const double>& ar;
  const MatrixView<const double>& ai;
  const VectorView<double>& br;
  const VectorView<double>& bi;
  double cr[W + 1];
  double ci[W + 1];

  void load(int n) {
    for (int i = 0; i <= W; ++i) {
      cr[i] = br(n - W + i);
      ci[i] = bi(n - W + i);
    }
  }
  void step(int k) {
    const double* const columnR = ar.column(k);           // ar(1, k)
    const double* const columnI = ai.column(k);           // ai(1, k)
    divideComplex(cr[W], ci[W], columnR[W], columnI[W]);  // b(k) / a(d, k)
    br(k) = cr[W];
    bi(k) = ci[W];
    const double tr = -cr[W];
    const double ti = -ci[W];
    // b(k - W + i) = b(k - W + i) + (a(i + 1, k) * t), i = 0..W - 1, full complex product
    for (int i = 0; i < W; ++i) {
      const double pr = columnR[i] * tr - columnI[i] * ti;
      const double pi = columnI[i] * tr + columnR[i] * ti;
      cr[i] += pr;
      ci[i] += pi;
    }
    for (int i = W; i >= 1; --i) {
      cr[i] = cr[i - 1];
      ci[i] = ci[i - 1];
    }
    cr[0] = br(k - 1 - W);
    ci[0] = bi(k - 1 - W);
  }
  void store(int k) const {
    for (int i = 0; i <= W; ++i) {
      br(k - W + i) = cr[i];
      bi(k - W + i) = ci[i];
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

}  // namespace

void bandDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth,
                   int* IP, int& IER) {
  bandDecomposeAssembled(matrixOrder, leadingDim, A, lowerBandwidth, upperBandwidth, IP, IER,
                         [](int, double*) {});
}

void bandSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
               double* B, const int* IP) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<const double> a(A, leadingDim, storageRowCount(p, q), n);
  const VectorView<double> b(B, n);
  const VectorView<const int> ip(IP, n);
  if (p != 0 && n != 1) {
    int k = 1;
    if (n >= p + 2) {
      withWindowWidth<kWindowLower>(p, [&](auto width) {
        ForwardWindow<width> window{d, a, b, ip, {}};
        k = runForwardWindows(n, width, window);
      });
    }
    eliminateForward(n, p, d, a, b, ip, k);
  }
  int k = n;
  if (n >= d + 1) {
    withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
      BackWindow<width> window{a, b, {}};
      k = runBackWindows(n, width, window);
    });
  }
  substituteBack(d, a, b, k);
}

void bandDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int upperBandwidth, int* IP, int& IER) {
  bandDecomposeComplexAssembled(matrixOrder, leadingDim, AR, AI, lowerBandwidth, upperBandwidth, IP, IER,
                                [](int, double*, double*) {});
}

void bandSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      int upperBandwidth, double* BR, double* BI, const int* IP) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<const double> ar(AR, leadingDim, storageRowCount(p, q), n);
  const MatrixView<const double> ai(AI, leadingDim, storageRowCount(p, q), n);
  const VectorView<double> br(BR, n);
  const VectorView<double> bi(BI, n);
  const VectorView<const int> ip(IP, n);
  if (p != 0 && n != 1) {
    int k = 1;
    if (n >= p + 2) {
      withWindowWidth<kWindowLower>(p, [&](auto width) {
        ForwardWindowComplex<width> window{d, ar, ai, br, bi, ip, {}, {}};
        k = runForwardWindows(n, width, window);
      });
    }
    eliminateForwardComplex(n, p, d, ar, ai, br, bi, ip, k);
  }
  int k = n;
  if (n >= d + 1) {
    withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
      BackWindowComplex<width> window{ar, ai, br, bi, {}, {}};
      k = runBackWindows(n, width, window);
    });
  }
  substituteBackComplex(d, ar, ai, br, bi, k);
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
  const MatrixView<const double> a(A, leadingDim, storageRowCount(p, q), n);
  const MatrixView<const double> ar(AR, leadingDim, storageRowCount(p, q), n);
  const MatrixView<const double> ai(AI, leadingDim, storageRowCount(p, q), n);
  const VectorView<double> b(B, n);
  const VectorView<double> br(BR, n);
  const VectorView<double> bi(BI, n);
  const VectorView<const int> ip(IP, n);
  const VectorView<const int> ipc(IPC, n);
  // n >= d + 1 >= p + 2: both windows apply in both directions.
  int k = 1;
  withWindowWidth<kWindowLower>(p, [&](auto width) {
    ForwardWindow<width> real{d, a, b, ip, {}};
    ForwardWindowComplex<width> complex{d, ar, ai, br, bi, ipc, {}, {}};
    k = runForwardWindows(n, width, real, complex);
  });
  eliminateForward(n, p, d, a, b, ip, k);
  eliminateForwardComplex(n, p, d, ar, ai, br, bi, ipc, k);
  withWindowWidth<kWindowUpper>(d - 1, [&](auto width) {
    BackWindow<width> real{a, b, {}};
    BackWindowComplex<width> complex{ar, ai, br, bi, {}, {}};
    k = runBackWindows(n, width, real, complex);
  });
  substituteBack(d, a, b, k);
  substituteBackComplex(d, ar, ai, br, bi, k);
}

}  // namespace taviro::linalg
