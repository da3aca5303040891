// Reduction of a real matrix to upper Hessenberg form by stabilised elementary similarity
// transformations (Gaussian elimination with interchanges, applied from both sides).
//
// Step m (m = low + 1..high - 1) takes the entry of largest magnitude among a(m..high, m - 1) as the
// pivot x, exchanges its row and column with row and column m, and then, for each row i > m, subtracts
// y = a(i, m - 1) / x times row m from row i and adds y times column i to column m, so that the
// eigenvalues stay those of the matrix given. The multipliers y stay below the first subdiagonal of
// column m - 1 and the interchanges in INT(m): together they are the transformation T with H = T A T^-1,
// which the stage solves apply to a right-hand side (exchange v(m) and v(INT(m)), then v(i) -= y v(m)).
//
// The reduction costs about (5/3) n^3 operations, once per Jacobian; every shifted Hessenberg matrix
// formed from it then factors in O(n^2).
#include <linalg/kernels.h>
#include <linalg/matrix_view.h>

#include <cmath>

namespace taviro::linalg {

void reduceToHessenberg(int leadingDim, int matrixOrder, int low, int high, double* A, int* INT) {
  const int n = matrixOrder;
  const MatrixView<double> a(A, leadingDim, n, n);
  const VectorView<int> interchanges(INT, n);
  // A block of fewer than three rows (high - low < 2) runs no step and changes nothing.
  for (int m = low + 1; m <= high - 1; ++m) {
    // Pivot search in column m - 1, rows m..high: a candidate replaces x unless |a(j, m - 1)| <= |x|,
    // so the largest wins, the lowest row on a tie, and row m stays when the column is zero.
    double x = 0.0;
    int pivotRow = m;
    const double* candidate = &a(m, m - 1);
    for (int row = m; row <= high; ++row, ++candidate) {  // a(row, m - 1)
      if (!(std::fabs(*candidate) <= std::fabs(x))) {
        x = *candidate;
        pivotRow = row;
      }
    }
    interchanges(m) = pivotRow;
    if (pivotRow != m) {
      // Rows pivotRow and m in columns m - 1..n (along a row), then columns pivotRow and m in rows 1..high.
      for (int col = m - 1; col <= n; ++col) {
        const double y = a(pivotRow, col);
        a(pivotRow, col) = a(m, col);
        a(m, col) = y;
      }
      double* colPivot = a.column(pivotRow);
      double* colM = a.column(m);
      for (int row = 1; row <= high; ++row) {
        const double y = *colPivot;  // a(row, pivotRow)
        *colPivot++ = *colM;         // a(row, m)
        *colM++ = y;
      }
    }
    if (x == 0.0) {
      continue;
    }
    for (int i = m + 1; i <= high; ++i) {
      double y = a(i, m - 1);
      if (y == 0.0) {
        continue;
      }
      y = y / x;
      a(i, m - 1) = y;
      // a(i, col) = a(i, col) - y * a(m, col), col = m..n (along rows i and m)
      for (int col = m; col <= n; ++col) {
        a(i, col) = a(i, col) - y * a(m, col);
      }
      // a(row, m) = a(row, m) + y * a(row, i), row = 1..high
      double* colM = a.column(m);
      const double* colI = a.column(i);
      for (int row = 1; row <= high; ++row) {
        *colM++ += y * *colI++;  // a(row, m), a(row, i)
      }
    }
  }
}

}  // namespace taviro::linalg
