// The Hessenberg LU decompositions and solves, real and complex: Gaussian elimination with partial
// pivoting by rows limited to a few subdiagonals (the dense decompositions, the same elimination done by
// tiles, and the dense solves are in dense_lu_tiled.cpp).
//
// At step k the rows k + 1..na take part, na = min(n, k + lowerBandwidth): the column-by-column dense
// elimination cut off below the band. Every entry outside those rows is neither read nor written, so
// whatever lies below the band of a Hessenberg matrix (the reduction leaves its multipliers there) does
// not matter.
//
// The factors: U on and above the diagonal, the pivots themselves on the diagonal; below the diagonal
// of column k the negated multipliers of step k, in the rows where they were computed. The exchange
// of step k is applied to columns k..n only, so the solve replays exchange and elimination step by
// step. IP(k) is the row exchanged with row k at step k, IP(n) the sign of the permutation (0 when the
// matrix is singular).
#include <linalg/internal/column_ops.h>
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace taviro::linalg {

using internal::addScaledColumn;
using internal::addScaledColumnByCase;
using internal::divideComplex;
using internal::formNegatedMultipliers;
using internal::largestMagnitudeOffset;

namespace {

// The last row that takes part in elimination step k.
int lastEliminatedRow(int n, int k, int lowerBandwidth) {
  return std::min(n, k + lowerBandwidth);
}

void decomposeRowLimited(int n, int leadingDim, double* A, int lowerBandwidth, int* IP, int& IER) {
  const MatrixView<double> a(A, leadingDim, n, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  for (int k = 1; k <= n - 1; ++k) {
    const int na = lastEliminatedRow(n, k, lowerBandwidth);
    const int belowCount = na - k;  // rows k + 1..na
    // m: the row of largest |a(i, k)|, i = k..na, the lowest row on a tie.
    const int m = k + largestMagnitudeOffset(&a(k, k), belowCount + 1);
    ip(k) = m;
    if (m != k) {
      ip(n) = -ip(n);
      std::swap(a(m, k), a(k, k));
    }
    const double pivot = a(k, k);
    if (pivot == 0.0) {  // the whole candidate column is zero: no threshold, any other pivot is accepted
      IER = k;
      ip(n) = 0;
      return;
    }
    // a(i, k) = a(i, k) * (-(1/pivot)), i = k + 1..na
    double* const multipliers = a.column(k) + k;  // a(k + 1, k)
    formNegatedMultipliers(multipliers, belowCount, pivot);
    for (int j = k + 1; j <= n; ++j) {
      // Exchange a(m, j) and a(k, j); done also when m = k, where it changes nothing.
      std::swap(a(m, j), a(k, j));
      const double t = a(k, j);
      // a(i, j) = a(i, j) + a(i, k) * t, i = k + 1..na; a zero t leaves the column alone.
      if (t != 0.0) {
        addScaledColumn(a.column(j) + k, multipliers, belowCount, t);  // a(k + 1, j), a(k + 1, k)
      }
    }
  }
  if (a(n, n) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

void solveRowLimited(int n, int leadingDim, const double* A, int lowerBandwidth, double* B, const int* IP) {
  const MatrixView<const double> a(A, leadingDim, n, n);
  const VectorView<double> b(B, n);
  const VectorView<const int> ip(IP, n);
  // Forward elimination, replaying the exchange and the elimination of each step.
  for (int k = 1; k <= n - 1; ++k) {
    const int na = lastEliminatedRow(n, k, lowerBandwidth);
    const int m = ip(k);
    const double t = b(m);
    b(m) = b(k);
    b(k) = t;
    // b(i) = b(i) + a(i, k) * t, i = k + 1..na
    addScaledColumn(&b(k + 1), a.column(k) + k, na - k, t);  // b(k + 1), a(k + 1, k)
  }
  // Back substitution with the full upper triangle, by a true division by each stored pivot.
  for (int k = n; k >= 2; --k) {
    b(k) = b(k) / a(k, k);
    const double t = -b(k);
    // b(i) = b(i) + a(i, k) * t, i = 1..k - 1
    addScaledColumn(&b(1), a.column(k), k - 1, t);  // b(1), a(1, k)
  }
  b(1) = b(1) / a(1, 1);
}

// The complex decomposition; with lowerBandwidth = 0 it performs no step at all (IP(1..n - 1) stay
// unwritten) and tests only the last diagonal entry.
void decomposeRowLimitedComplex(int n, int leadingDim, double* AR, double* AI, int lowerBandwidth, int* IP,
                                int& IER) {
  const MatrixView<double> ar(AR, leadingDim, n, n);
  const MatrixView<double> ai(AI, leadingDim, n, n);
  const VectorView<int> ip(IP, n);
  IER = 0;
  ip(n) = 1;
  const int stepCount = lowerBandwidth == 0 ? 0 : n - 1;
  for (int k = 1; k <= stepCount; ++k) {
    const int na = lastEliminatedRow(n, k, lowerBandwidth);
    const int belowCount = na - k;  // rows k + 1..na
    // m: the row of largest |ar(i, k)| + |ai(i, k)|, i = k..na, the lowest row on a tie.
    const int m = k + largestMagnitudeOffset(&ar(k, k), &ai(k, k), belowCount + 1);
    ip(k) = m;
    if (m != k) {
      ip(n) = -ip(n);
      std::swap(ar(m, k), ar(k, k));
      std::swap(ai(m, k), ai(k, k));
    }
    const double pivotR = ar(k, k);
    const double pivotI = ai(k, k);
    if (std::fabs(pivotR) + std::fabs(pivotI) == 0.0) {
      IER = k;
      ip(n) = 0;
      return;
    }
    // a(i, k) = -(a(i, k) * (1/pivot)), i = k + 1..na, with the unscaled complex reciprocal
    double* const multipliersR = ar.column(k) + k;  // ar(k + 1, k)
    double* const multipliersI = ai.column(k) + k;  // ai(k + 1, k)
    formNegatedMultipliers(multipliersR, multipliersI, belowCount, pivotR, pivotI);
    for (int j = k + 1; j <= n; ++j) {
      // Exchange a(m, j) and a(k, j), both parts; done also when m = k.
      std::swap(ar(m, j), ar(k, j));
      std::swap(ai(m, j), ai(k, j));
      // a(i, j) = a(i, j) + a(i, k) * t, i = k + 1..na, t = a(k, j), by the case of t
      double* const targetR = ar.column(j) + k;  // ar(k + 1, j)
      double* const targetI = ai.column(j) + k;  // ai(k + 1, j)
      addScaledColumnByCase(targetR, targetI, multipliersR, multipliersI, belowCount, ar(k, j), ai(k, j));
    }
  }
  if (std::fabs(ar(n, n)) + std::fabs(ai(n, n)) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

// The complex solve; with lowerBandwidth = 0 there is no forward elimination (and IP is not read).
void solveRowLimitedComplex(int n, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                            double* BR, double* BI, const int* IP) {
  const MatrixView<const double> ar(AR, leadingDim, n, n);
  const MatrixView<const double> ai(AI, leadingDim, n, n);
  const VectorView<double> br(BR, n);
  const VectorView<double> bi(BI, n);
  const VectorView<const int> ip(IP, n);
  const int stepCount = lowerBandwidth == 0 ? 0 : n - 1;
  for (int k = 1; k <= stepCount; ++k) {
    const int na = lastEliminatedRow(n, k, lowerBandwidth);
    const int m = ip(k);
    const double tr = br(m);
    const double ti = bi(m);
    br(m) = br(k);
    bi(m) = bi(k);
    br(k) = tr;
    bi(k) = ti;
    // b(i) = b(i) + a(i, k) * t, i = k + 1..na, full complex product
    const double* const multipliersR = ar.column(k) + k;  // ar(k + 1, k)
    const double* const multipliersI = ai.column(k) + k;  // ai(k + 1, k)
    addScaledColumn(&br(k + 1), &bi(k + 1), multipliersR, multipliersI, na - k, tr, ti);
  }
  for (int k = n; k >= 2; --k) {
    divideComplex(br(k), bi(k), ar(k, k), ai(k, k));
    const double tr = -br(k);
    const double ti = -bi(k);
    // b(i) = b(i) + a(i, k) * t, i = 1..k - 1, full complex product
    addScaledColumn(&br(1), &bi(1), ar.column(k), ai.column(k), k - 1, tr, ti);  // b(1), a(1, k)
  }
  divideComplex(br(1), bi(1), ar(1, 1), ai(1, 1));
}

}  // namespace

// The Hessenberg kernels: the callers pass lowerBandwidth = 1 for an upper Hessenberg matrix. With
// lowerBandwidth = 0 the real decomposition still runs every step (IP(k) = k, each pivot tested for
// zero), while the complex one runs none.

void hessDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int* IP, int& IER) {
  decomposeRowLimited(matrixOrder, leadingDim, A, lowerBandwidth, IP, IER);
}

void hessSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, double* B,
               const int* IP) {
  solveRowLimited(matrixOrder, leadingDim, A, lowerBandwidth, B, IP);
}

void hessDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int* IP, int& IER) {
  decomposeRowLimitedComplex(matrixOrder, leadingDim, AR, AI, lowerBandwidth, IP, IER);
}

void hessSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      double* BR, double* BI, const int* IP) {
  solveRowLimitedComplex(matrixOrder, leadingDim, AR, AI, lowerBandwidth, BR, BI, IP);
}

}  // namespace taviro::linalg
