// The straightforward dense kernels (see reference_lu.h): step k searches the pivot in column k,
// exchanges it into row k, forms the negated multipliers, then walks the columns j = k + 1..n, each
// exchanged and then updated by a(i, j) = a(i, j) + a(i, k) * t, t = a(k, j), unless t is exactly zero
// (complex: one of four formulas chosen by which parts of t are zero).
#include "reference_lu.h"

#include <linalg/matrix_view.h>

#include <cmath>
#include <utility>

namespace reference_lu {

using taviro::linalg::MatrixView;
using taviro::linalg::VectorView;

void decompose(int n, int leadingDim, double* A, int* IP, int& IER) {
  const MatrixView<double> a(A, leadingDim, n, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  for (int k = 1; k <= n - 1; ++k) {
    // m: the row of largest |a(i, k)|, i = k..n, the lowest row on a tie; a NaN never wins.
    int m = k;
    double largest = std::fabs(a(k, k));
    for (int i = k + 1; i <= n; ++i) {
      if (std::fabs(a(i, k)) > largest) {
        largest = std::fabs(a(i, k));
        m = i;
      }
    }
    ip(k) = m;
    if (m != k) {
      ip(n) = -ip(n);
      std::swap(a(m, k), a(k, k));
    }
    const double pivot = a(k, k);
    if (pivot == 0.0) {
      IER = k;
      ip(n) = 0;
      return;
    }
    // a(i, k) = a(i, k) * r, r = -(1/pivot)
    const double r = -(1.0 / pivot);
    for (int i = k + 1; i <= n; ++i) {
      a(i, k) *= r;
    }
    for (int j = k + 1; j <= n; ++j) {
      std::swap(a(m, j), a(k, j));
      const double t = a(k, j);
      if (t != 0.0) {
        // a(i, j) = a(i, j) + a(i, k) * t
        for (int i = k + 1; i <= n; ++i) {
          a(i, j) += a(i, k) * t;
        }
      }
    }
  }
  if (a(n, n) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

void solve(int n, int leadingDim, const double* A, double* B, const int* IP) {
  const MatrixView<const double> a(A, leadingDim, n, n);
  const VectorView<double> b(B, n);
  const VectorView<const int> ip(IP, n);
  for (int k = 1; k <= n - 1; ++k) {
    const int m = ip(k);
    const double t = b(m);
    b(m) = b(k);
    b(k) = t;
    // b(i) = b(i) + a(i, k) * t
    for (int i = k + 1; i <= n; ++i) {
      b(i) += a(i, k) * t;
    }
  }
  for (int k = n; k >= 2; --k) {
    b(k) = b(k) / a(k, k);
    const double t = -b(k);
    // b(i) = b(i) + a(i, k) * t
    for (int i = 1; i <= k - 1; ++i) {
      b(i) += a(i, k) * t;
    }
  }
  b(1) = b(1) / a(1, 1);
}

void decomposeComplex(int n, int leadingDim, double* AR, double* AI, int* IP, int& IER) {
  const MatrixView<double> ar(AR, leadingDim, n, n);
  const MatrixView<double> ai(AI, leadingDim, n, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  for (int k = 1; k <= n - 1; ++k) {
    // m: the row of largest |ar(i, k)| + |ai(i, k)|, i = k..n, the lowest row on a tie.
    int m = k;
    double largest = std::fabs(ar(k, k)) + std::fabs(ai(k, k));
    for (int i = k + 1; i <= n; ++i) {
      const double magnitude = std::fabs(ar(i, k)) + std::fabs(ai(i, k));
      if (magnitude > largest) {
        largest = magnitude;
        m = i;
      }
    }
    ip(k) = m;
    if (m != k) {
      ip(n) = -ip(n);
      std::swap(ar(m, k), ar(k, k));
      std::swap(ai(m, k), ai(k, k));
    }
    const double tr = ar(k, k);
    const double ti = ai(k, k);
    if (std::fabs(tr) + std::fabs(ti) == 0.0) {
      IER = k;
      ip(n) = 0;
      return;
    }
    // a(i, k) = -(a(i, k) * (rr + i ri)), the unscaled reciprocal of the pivot
    const double den = tr * tr + ti * ti;
    const double rr = tr / den;
    const double ri = -ti / den;
    for (int i = k + 1; i <= n; ++i) {
      const double pr = ar(i, k) * rr - ai(i, k) * ri;
      const double pi = ai(i, k) * rr + ar(i, k) * ri;
      ar(i, k) = -pr;
      ai(i, k) = -pi;
    }
    for (int j = k + 1; j <= n; ++j) {
      std::swap(ar(m, j), ar(k, j));
      std::swap(ai(m, j), ai(k, j));
      const double br = ar(k, j);
      const double bi = ai(k, j);
      if (br == 0.0 && bi == 0.0) {
        continue;
      }
      if (bi == 0.0) {
        for (int i = k + 1; i <= n; ++i) {
          ar(i, j) += ar(i, k) * br;
          ai(i, j) += ai(i, k) * br;
        }
      } else if (br == 0.0) {
        const double minusBi = -bi;
        for (int i = k + 1; i <= n; ++i) {
          ar(i, j) += minusBi * ai(i, k);
          ai(i, j) += bi * ar(i, k);
        }
      } else {
        for (int i = k + 1; i <= n; ++i) {
          const double pr = ar(i, k) * br - ai(i, k) * bi;
          const double pi = ai(i, k) * br + ar(i, k) * bi;
          ar(i, j) += pr;
          ai(i, j) += pi;
        }
      }
    }
  }
  if (std::fabs(ar(n, n)) + std::fabs(ai(n, n)) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

namespace {

// b = b / (ar + i ai), unscaled, both new parts from the old ones.
void divideComplex(double& br, double& bi, double ar, double ai) {
  const double den = ar * ar + ai * ai;
  const double pr = br * ar + bi * ai;
  const double pi = bi * ar - br * ai;
  br = pr / den;
  bi = pi / den;
}

}  // namespace

void solveComplex(int n, int leadingDim, const double* AR, const double* AI, double* BR, double* BI,
                  const int* IP) {
  const MatrixView<const double> ar(AR, leadingDim, n, n);
  const MatrixView<const double> ai(AI, leadingDim, n, n);
  const VectorView<double> br(BR, n);
  const VectorView<double> bi(BI, n);
  const VectorView<const int> ip(IP, n);
  for (int k = 1; k <= n - 1; ++k) {
    const int m = ip(k);
    const double tr = br(m);
    const double ti = bi(m);
    br(m) = br(k);
    bi(m) = bi(k);
    br(k) = tr;
    bi(k) = ti;
    // b(i) = b(i) + a(i, k) * t, full complex product
    for (int i = k + 1; i <= n; ++i) {
      const double pr = ar(i, k) * tr - ai(i, k) * ti;
      const double pi = ai(i, k) * tr + ar(i, k) * ti;
      br(i) += pr;
      bi(i) += pi;
    }
  }
  for (int k = n; k >= 2; --k) {
    divideComplex(br(k), bi(k), ar(k, k), ai(k, k));
    const double tr = -br(k);
    const double ti = -bi(k);
    for (int i = 1; i <= k - 1; ++i) {
      const double pr = ar(i, k) * tr - ai(i, k) * ti;
      const double pi = ai(i, k) * tr + ar(i, k) * ti;
      br(i) += pr;
      bi(i) += pi;
    }
  }
  divideComplex(br(1), bi(1), ar(1, 1), ai(1, 1));
}

}  // namespace reference_lu
