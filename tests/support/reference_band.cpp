// The straightforward band kernels (see reference_band.h). Storage row r of column j holds matrix row
// r + j - d, d = p + q + 1; step k of the decomposition searches the pivot among storage rows d..d + lm
// of column k (lm = min(p, n - k)), exchanges it into row d, forms the negated multipliers
// a(r, k) * (-(1/pivot)), and updates the columns j = k + 1..ju that fill-in can reach, each exchanged
// (unless the pivot row is row k) and then updated unless its entry t in row k is exactly zero
// (complex: one of four formulas chosen by which parts of t are zero).
#include "reference_band.h"

#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace reference_band {

using taviro::linalg::MatrixView;
using taviro::linalg::VectorView;

// Factors the matrix in place, with U ending in storage rows 1..d and the negated multipliers
// below row d. IP(1..n-1) receives 1-based pivot rows; IER is 0 on success, otherwise the column
// whose pivot is exactly zero. solve needs both A and IP exactly as left here.
void decompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth, int* IP,
               int& IER) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> a(A, leadingDim, 2 * p + q + 1, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  // The last column has no pivot choice, so ip(n) holds the sign of the row exchanges instead: the
  // determinant is ip(n) times the product of row d. It becomes 0 when a zero pivot is found.
  ip(n) = 1;
  if (p != 0 && n != 1) {
    // Exchanges push entries up to p rows above the original band, so those rows must start at
    // zero. In columns up to q + 1 they lie above matrix row 1 and are never used.
    for (int j = q + 2; j <= n; ++j) {
      for (int r = 1; r <= p; ++r) {
        a(r, j) = 0.0;
      }
    }
    int ju = 0;
    for (int k = 1; k <= n - 1; ++k) {
      const int lm = std::min(p, n - k);
      int m = d;
      double largest = std::fabs(a(d, k));
      for (int r = d + 1; r <= d + lm; ++r) {
        // The strict comparison keeps the earliest row on a tie, so equal magnitudes cause no
        // needless exchange.
        if (std::fabs(a(r, k)) > largest) {
          largest = std::fabs(a(r, k));
          m = r;
        }
      }
      ip(k) = m + k - d;
      if (m != d) {
        ip(n) = -ip(n);
        std::swap(a(m, k), a(d, k));
      }
      if (a(d, k) == 0.0) {
        IER = k;
        ip(n) = 0;
        // Columns after k stay partly eliminated here, so the factors cannot be used for a solve.
        return;
      }
      const double reciprocal = -(1.0 / a(d, k));
      for (int r = d + 1; r <= d + lm; ++r) {
        a(r, k) = a(r, k) * reciprocal;
      }
      // A pivot row taken from further down reaches further right, and ju never shrinks because
      // earlier exchanges may already have widened later rows. With n = 4, p = q = 1 and ip(1) =
      // 2, ju becomes 3, one column beyond row 1's original band.
      ju = std::min(std::max(ju, q + ip(k)), n);
      for (int j = k + 1; j <= ju; ++j) {
        // A matrix row sits one storage row higher for each column to the right, hence the shift
        // by s in every access to column j.
        const int s = j - k;
        if (m != d) {
          std::swap(a(m - s, j), a(d - s, j));
        }
        const double t = a(d - s, j);
        if (t != 0.0) {
          for (int r = d + 1; r <= d + lm; ++r) {
            a(r - s, j) = a(r - s, j) + a(r, k) * t;
          }
        }
      }
    }
  }
  // The loop stops at n - 1, so the last pivot is tested separately.
  if (a(d, n) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

// Overwrites B with the solution, using the factors and pivots of a decompose call that returned
// IER = 0 with the same order and bandwidths.
void solve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
           double* B, const int* IP) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<const double> a(A, leadingDim, 2 * p + q + 1, n);
  const VectorView<double> b(B, n);
  const VectorView<const int> ip(IP, n);
  if (p != 0 && n != 1) {
    for (int k = 1; k <= n - 1; ++k) {
      // Exchange and elimination must alternate step by step: decompose does not move the
      // multipliers of earlier columns when it exchanges rows later, so applying all exchanges
      // first would pair them with wrong rows.
      const int m = ip(k);
      const double t = b(m);
      b(m) = b(k);
      b(k) = t;
      for (int r = d + 1; r <= d + std::min(p, n - k); ++r) {
        b(r + k - d) = b(r + k - d) + a(r, k) * t;
      }
    }
  }
  for (int k = n; k >= 2; --k) {
    b(k) = b(k) / a(d, k);
    const double t = -b(k);
    // The lower limit keeps the target at matrix row 1 or below; with d = 3 and k = 2, r starts at
    // 2, which is row 1. The range includes the fill-in rows.
    for (int r = std::max(1, d - k + 1); r <= d - 1; ++r) {
      b(r + k - d) = b(r + k - d) + a(r, k) * t;
    }
  }
  b(1) = b(1) / a(d, 1);
}

void decomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                      int upperBandwidth, int* IP, int& IER) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> ar(AR, leadingDim, 2 * p + q + 1, n);
  const MatrixView<double> ai(AI, leadingDim, 2 * p + q + 1, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  if (p != 0 && n != 1) {
    for (int j = q + 2; j <= n; ++j) {
      for (int r = 1; r <= p; ++r) {
        ar(r, j) = 0.0;
        ai(r, j) = 0.0;
      }
    }
    int ju = 0;
    for (int k = 1; k <= n - 1; ++k) {
      const int lm = std::min(p, n - k);
      int m = d;
      double largest = std::fabs(ar(d, k)) + std::fabs(ai(d, k));
      for (int r = d + 1; r <= d + lm; ++r) {
        // The sum of absolute parts stands in for the modulus and can choose differently: 3+4i
        // counts as 7 and beats 6, although its modulus is 5.
        const double magnitude = std::fabs(ar(r, k)) + std::fabs(ai(r, k));
        if (magnitude > largest) {
          largest = magnitude;
          m = r;
        }
      }
      ip(k) = m + k - d;
      if (m != d) {
        ip(n) = -ip(n);
        std::swap(ar(m, k), ar(d, k));
        std::swap(ai(m, k), ai(d, k));
      }
      const double pivotR = ar(d, k);
      const double pivotI = ai(d, k);
      if (std::fabs(pivotR) + std::fabs(pivotI) == 0.0) {
        IER = k;
        ip(n) = 0;
        return;
      }
      // The unscaled reciprocal of the pivot, then x = -(x * reciprocal).
      const double den = pivotR * pivotR + pivotI * pivotI;
      const double rr = pivotR / den;
      const double ri = -pivotI / den;
      for (int r = d + 1; r <= d + lm; ++r) {
        // Both parts are computed before either is stored, since each needs the old real and
        // imaginary values.
        const double pr = ar(r, k) * rr - ai(r, k) * ri;
        const double pi = ai(r, k) * rr + ar(r, k) * ri;
        ar(r, k) = -pr;
        ai(r, k) = -pi;
      }
      ju = std::min(std::max(ju, q + ip(k)), n);
      for (int j = k + 1; j <= ju; ++j) {
        const int s = j - k;
        if (m != d) {
          std::swap(ar(m - s, j), ar(d - s, j));
          std::swap(ai(m - s, j), ai(d - s, j));
        }
        const double tr = ar(d - s, j);
        const double ti = ai(d - s, j);
        if (tr == 0.0 && ti == 0.0) {
          continue;
        }
        for (int r = d + 1; r <= d + lm; ++r) {
          if (ti == 0.0) {
            ar(r - s, j) = ar(r - s, j) + ar(r, k) * tr;
            ai(r - s, j) = ai(r - s, j) + ai(r, k) * tr;
          } else if (tr == 0.0) {
            // For purely imaginary t the product swaps the parts: a multiplier 2+3i with t = 4i
            // adds -12 to the real part and 8 to the imaginary part.
            ar(r - s, j) = ar(r - s, j) + (-ti) * ai(r, k);
            ai(r - s, j) = ai(r - s, j) + ti * ar(r, k);
          } else {
            const double pr = ar(r, k) * tr - ai(r, k) * ti;
            const double pi = ai(r, k) * tr + ar(r, k) * ti;
            ar(r - s, j) = ar(r - s, j) + pr;
            ai(r - s, j) = ai(r - s, j) + pi;
          }
        }
      }
    }
  }
  if (std::fabs(ar(d, n)) + std::fabs(ai(d, n)) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

// Follows the same two sweeps as solve, with the right-hand side and solution held in BR and BI.
void solveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                  int upperBandwidth, double* BR, double* BI, const int* IP) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<const double> ar(AR, leadingDim, 2 * p + q + 1, n);
  const MatrixView<const double> ai(AI, leadingDim, 2 * p + q + 1, n);
  const VectorView<double> br(BR, n);
  const VectorView<double> bi(BI, n);
  const VectorView<const int> ip(IP, n);
  // b = b + a * t with the full complex product, b = b / a without scaling.
  const auto addProduct = [&](int row, double xr, double xi, double tr, double ti) {
    const double pr = xr * tr - xi * ti;
    const double pi = xi * tr + xr * ti;
    br(row) = br(row) + pr;
    bi(row) = bi(row) + pi;
  };
  const auto divide = [&](int row, double xr, double xi) {
    const double den = xr * xr + xi * xi;
    // Multiplies by the conjugate of the divisor: 5 divided by 1+2i gives den = 5, pr = 5, pi =
    // -10, so 1-2i.
    const double pr = br(row) * xr + bi(row) * xi;
    const double pi = bi(row) * xr - br(row) * xi;
    br(row) = pr / den;
    bi(row) = pi / den;
  };
  if (p != 0 && n != 1) {
    for (int k = 1; k <= n - 1; ++k) {
      const int m = ip(k);
      const double tr = br(m);
      const double ti = bi(m);
      br(m) = br(k);
      bi(m) = bi(k);
      br(k) = tr;
      bi(k) = ti;
      for (int r = d + 1; r <= d + std::min(p, n - k); ++r) {
        addProduct(r + k - d, ar(r, k), ai(r, k), tr, ti);
      }
    }
  }
  for (int k = n; k >= 2; --k) {
    divide(k, ar(d, k), ai(d, k));
    // Read after divide, so t is the negated finished unknown, and adding its products removes
    // column k from the rows above.
    const double tr = -br(k);
    const double ti = -bi(k);
    for (int r = std::max(1, d - k + 1); r <= d - 1; ++r) {
      addProduct(r + k - d, ar(r, k), ai(r, k), tr, ti);
    }
  }
  divide(1, ar(d, 1), ai(d, 1));
}

}  // namespace reference_band
