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
// a column's exchange is skipped when the pivot row is row k itself.
#include <linalg/internal/column_ops.h>
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <utility>

using linalg_internal::addScaledColumn;
using linalg_internal::addScaledColumnByCase;
using linalg_internal::divideComplex;
using linalg_internal::formNegatedMultipliers;
using linalg_internal::largestMagnitudeOffset;

namespace {

// The storage of a band matrix being factored: fill-in rows, superdiagonals, diagonal, subdiagonals.
int storageRowCount(int p, int q) {
  return 2 * p + q + 1;
}

// a(r, j) = 0, r = 1..p, j = q + 2..n. Storage columns 1..q + 1 are left as they are: their rows 1..p
// stand for matrix rows r + j - d <= 0, which do not exist, so nothing ever reads or writes them.
void clearFillIn(const MatrixView<double>& a, int n, int p, int q) {
  for (int j = q + 2; j <= n; ++j) {
    double* fill = a.column(j);  // a(1, j)
    for (int r = 1; r <= p; ++r) {
      *fill++ = 0.0;  // a(r, j)
    }
  }
}

// The first storage row above the diagonal of column k that the back substitution reaches:
// max(1, d - k + 1), which is matrix row max(1, k - (d - 1)).
int firstUpperRow(int d, int k) {
  return std::max(1, d - k + 1);
}

}  // namespace

void bandDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth,
                   int* IP, int& IER) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> a(A, leadingDim, storageRowCount(p, q), n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  if (p != 0 && n != 1) {
    clearFillIn(a, n, p, q);
    int ju = 0;  // the last column reached by fill-in so far
    for (int k = 1; k <= n - 1; ++k) {
      const int lm = std::min(p, n - k);  // subdiagonal rows d + 1..d + lm
      // m: the storage row of largest |a(r, k)|, r = d..d + lm, the lowest on a tie.
      const int m = d + largestMagnitudeOffset(&a(d, k), lm + 1);
      ip(k) = m + k - d;  // the matrix row
      if (m != d) {
        ip(n) = -ip(n);
        std::swap(a(m, k), a(d, k));
      }
      const double pivot = a(d, k);
      if (pivot == 0.0) {
        IER = k;
        ip(n) = 0;
        return;
      }
      // a(r, k) = a(r, k) * (-(1/pivot)), r = d + 1..d + lm
      double* const multipliers = a.column(k) + d;  // a(d + 1, k)
      formNegatedMultipliers(multipliers, lm, pivot);
      ju = std::min(std::max(ju, q + ip(k)), n);
      for (int j = k + 1; j <= ju; ++j) {
        // Column j holds the pivot row in storage row m - s and row k in storage row d - s.
        const int s = j - k;
        if (m != d) {
          std::swap(a(m - s, j), a(d - s, j));
        }
        const double t = a(d - s, j);
        // a(r - s, j) = a(r - s, j) + a(r, k) * t, r = d + 1..d + lm
        if (t != 0.0) {
          addScaledColumn(a.column(j) + (d - s), multipliers, lm, t);  // a(d + 1 - s, j), a(d + 1, k)
        }
      }
    }
  }
  // With p = 0 the matrix is already triangular and only the last diagonal entry is tested.
  if (a(d, n) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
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
    for (int k = 1; k <= n - 1; ++k) {
      const int m = ip(k);
      const double t = b(m);
      b(m) = b(k);
      b(k) = t;
      // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = d + 1..d + min(p, n - k)
      addScaledColumn(&b(k + 1), a.column(k) + d, std::min(p, n - k), t);  // b(k + 1), a(d + 1, k)
    }
  }
  for (int k = n; k >= 2; --k) {
    b(k) = b(k) / a(d, k);
    const double t = -b(k);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = max(1, d - k + 1)..d - 1: the p + q rows above row k
    const int first = firstUpperRow(d, k);
    addScaledColumn(&b(first + k - d), &a(first, k), d - first, t);
  }
  b(1) = b(1) / a(d, 1);
}

void bandDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int upperBandwidth, int* IP, int& IER) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> ar(AR, leadingDim, storageRowCount(p, q), n);
  const MatrixView<double> ai(AI, leadingDim, storageRowCount(p, q), n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  if (p != 0 && n != 1) {
    clearFillIn(ar, n, p, q);
    clearFillIn(ai, n, p, q);
    int ju = 0;
    for (int k = 1; k <= n - 1; ++k) {
      const int lm = std::min(p, n - k);
      // m: the storage row of largest |ar(r, k)| + |ai(r, k)|, r = d..d + lm, the lowest on a tie.
      const int m = d + largestMagnitudeOffset(&ar(d, k), &ai(d, k), lm + 1);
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
      // a(r, k) = -(a(r, k) * (1/pivot)), r = d + 1..d + lm, with the unscaled complex reciprocal
      double* const multipliersR = ar.column(k) + d;  // ar(d + 1, k)
      double* const multipliersI = ai.column(k) + d;  // ai(d + 1, k)
      formNegatedMultipliers(multipliersR, multipliersI, lm, pivotR, pivotI);
      ju = std::min(std::max(ju, q + ip(k)), n);
      for (int j = k + 1; j <= ju; ++j) {
        const int s = j - k;
        if (m != d) {
          std::swap(ar(m - s, j), ar(d - s, j));
          std::swap(ai(m - s, j), ai(d - s, j));
        }
        // a(r - s, j) = a(r - s, j) + a(r, k) * t, r = d + 1..d + lm, t = a(d - s, j), by the case of t
        double* const targetR = ar.column(j) + (d - s);  // ar(d + 1 - s, j)
        double* const targetI = ai.column(j) + (d - s);  // ai(d + 1 - s, j)
        addScaledColumnByCase(targetR, targetI, multipliersR, multipliersI, lm, ar(d - s, j), ai(d - s, j));
      }
    }
  }
  if (std::fabs(ar(d, n)) + std::fabs(ai(d, n)) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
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
    for (int k = 1; k <= n - 1; ++k) {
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
  for (int k = n; k >= 2; --k) {
    divideComplex(br(k), bi(k), ar(d, k), ai(d, k));
    const double tr = -br(k);
    const double ti = -bi(k);
    // b(r + k - d) = b(r + k - d) + a(r, k) * t, r = max(1, d - k + 1)..d - 1, full complex product
    const int first = firstUpperRow(d, k);
    addScaledColumn(&br(first + k - d), &bi(first + k - d), &ar(first, k), &ai(first, k), d - first, tr, ti);
  }
  divideComplex(br(1), bi(1), ar(d, 1), ai(d, 1));
}
