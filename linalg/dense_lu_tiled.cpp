// The dense real and complex LU decompositions, luDecompose and luDecomposeComplex, by a recursive
// blocked elimination that gives the factors, pivots and IER of the column-by-column elimination bit
// for bit, at the speed of cache-tiled matrix products.
//
// The column-by-column elimination at step k: pivot search in column k, exchange of rows k and m in
// columns k..n, negated multipliers l(i, k) below the pivot, then for each column j > k the update
// a(i, j) = a(i, j) + l(i, k) * t with t = a(k, j), skipped when t is exactly zero. Any schedule that
// hands every entry the same values in the same order gives the same bits. The recursion here splits
// the columns into a left and a right part, eliminates the left part (recursively), brings the right
// part up to date with all of the left part's steps at once, and eliminates the right part:
//
// - The exchanges of the left steps are applied to the right columns first, all of them. A value in a
//   right column then sits in its final row before it is updated, so at step k it must be met by the
//   multiplier of the row it will end in. The left multipliers are therefore exchanged the same way
//   for the duration of the update (each column k by the exchanges of the steps after k) and put back
//   afterwards, because the factors keep each multiplier in the row where it was computed.
// - Rows of the left steps (the pivot rows) are finished by a unit lower triangular solve, the rows
//   below by the product C = C + L * U, both in increasing k per entry and with the same skip of zero
//   pivot-row entries (internal/tile_kernels.h). The triangular solve is itself split recursively into
//   two smaller solves around a product.
// - A narrow panel is eliminated column by column exactly as written above.
//
// An exactly zero pivot at step k ends the elimination as it would column by column: each level that
// is waiting on its left part applies the steps before k to its right part, so every column beyond k
// holds the values of steps 1..k - 1, and the decomposition returns with IER = k.
//
// Both schedules give the same bits, so the choice between them is one of speed alone. A small matrix
// with few nonzero entries is eliminated column by column over its whole width: there the skip of a
// zero pivot-row entry leaves out a whole column update (and most entries stay zero until late), while
// the blocked products still run over every entry of their tiles. Stage matrices of chemical kinetics
// (a sparse Jacobian plus the shifted identity) are of that kind.
//
// Offsets here are 0-based (rowOffset, colOffset, step offset k = step number - 1); IP keeps 1-based
// row numbers as everywhere else.
#include <linalg/internal/column_ops.h>
#include <linalg/internal/dense_lu_tiled.h>
#include <linalg/internal/tile_kernels.h>
#include <linalg/kernels.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace taviro::linalg {

using internal::divideComplex;
using internal::kTileBlocking;
using internal::TileKernels;
using internal::tileKernels;

namespace {

constexpr int kPanelWidth = kTileBlocking.panelWidth;        // columns eliminated one at a time
constexpr int kSolveWidth = kTileBlocking.solveWidth;        // pivot rows solved by one leaf
constexpr int kSplitMultiple = kTileBlocking.splitMultiple;  // the left part of a split is a multiple
// Orders up to kSparseOrderLimit with at most a third of the entries nonzero are eliminated column by
// column (measured on Zen 2: 0.5-0.9 of the blocked time at orders 12-48 and densities 0.15-0.3, where
// dense matrices of these orders take up to 1.3 times the blocked time column by column).
constexpr int kSparseOrderLimit = 48;

// The left part of a split of `width` columns: half, rounded up to a multiple of kSplitMultiple.
int leftWidth(int width) {
  const int half = (width + 1) / 2;
  return std::min(width - 1, (half + kSplitMultiple - 1) / kSplitMultiple * kSplitMultiple);
}

// The matrix being decomposed, with the operations of the schedule below in the arithmetic of its kind
// of entry: RealMatrix and ComplexMatrix. Both hold the pivots, the running sign of the permutation and
// the table of leaf kernels; offsets are 0-based.
struct RealMatrix {
  double* A;
  int ld;  // leading dimension; offsets are formed in long
  int n;
  int* IP;
  int sign;
  const TileKernels& kernels;

  double* at(int rowOffset, int colOffset) const { return A + rowOffset + static_cast<long>(colOffset) * ld; }
  int pivotRowOffset(int k) const { return IP[k] - 1; }
  // The nonzero entries of column j.
  int nonzeroCount(int j) const {
    const double* column = at(0, j);
    int count = 0;
    for (int i = 0; i < n; ++i)
      count += column[i] != 0.0 ? 1 : 0;
    return count;
  }

  // Rows k and m of column j exchanged.
  void exchange(int j, int k, int m) const {
    double* column = at(0, j);
    std::swap(column[k], column[m]);
  }
  // The row of largest |a(i, k)|, i >= k, the lowest row on a tie; a NaN never wins.
  int pivotRow(int k) const { return k + kernels.largestMagnitudeOffset(at(k, k), n - k); }
  bool isZero(int rowOffset, int colOffset) const { return *at(rowOffset, colOffset) == 0.0; }
  // l(i, k) = a(i, k) * (-(1/pivot)), i > k
  void formMultipliers(int k) const { kernels.scale(at(k + 1, k), n - k - 1, -(1.0 / *at(k, k))); }
  // a(i, j) = a(i, j) + l(i, k) * t, i > k, t = a(k, j); not when t = 0
  void eliminate(int k, int j) const {
    const double t = *at(k, j);
    if (t != 0.0) {
      kernels.addScaled(at(k + 1, j), at(k + 1, k), n - k - 1, t);
    }
  }
  // The unit lower solve of the pivot rows stepBegin..stepBegin + count - 1 in the columns
  // colBegin..colEnd - 1.
  void solveUnitLower(int stepBegin, int count, int colBegin, int colEnd) const {
    kernels.solveUnitLower(count, colEnd - colBegin, at(stepBegin, stepBegin), ld, at(stepBegin, colBegin),
                           ld);
  }
  // eliminatePanel over all n columns, in one kernel.
  int eliminateSmall() { return kernels.eliminateSmall(n, ld, A, IP, sign); }
  // C = C + L * U for the rows rowBegin..rowBegin + rowCount - 1 of the columns colBegin..colEnd - 1,
  // with the multipliers of the steps stepBegin..stepBegin + depth - 1.
  void multiplyAdd(int rowBegin, int rowCount, int stepBegin, int depth, int colBegin, int colEnd) const {
    kernels.multiplyAdd(rowCount, colEnd - colBegin, depth, at(rowBegin, stepBegin), ld,
                        at(stepBegin, colBegin), ld, at(rowBegin, colBegin), ld);
  }
};

// A zero entry has both parts zero; the pivot is the entry of largest |re| + |im|, the multipliers are
// formed with the unscaled reciprocal of the pivot, and the column update takes the case of t.
struct ComplexMatrix {
  double* AR;
  double* AI;
  int ld;  // leading dimension; offsets are formed in long
  int n;
  int* IP;
  int sign;
  const TileKernels& kernels;

  long offset(int rowOffset, int colOffset) const { return rowOffset + static_cast<long>(colOffset) * ld; }
  double* re(int rowOffset, int colOffset) const { return AR + offset(rowOffset, colOffset); }
  double* im(int rowOffset, int colOffset) const { return AI + offset(rowOffset, colOffset); }
  int pivotRowOffset(int k) const { return IP[k] - 1; }
  // The nonzero real parts of column j (the count only chooses the schedule; the imaginary parts of
  // a stage matrix are its diagonal).
  int nonzeroCount(int j) const {
    const double* columnR = re(0, j);
    int count = 0;
    for (int i = 0; i < n; ++i)
      count += columnR[i] != 0.0 ? 1 : 0;
    return count;
  }

  void exchange(int j, int k, int m) const {
    double* columnR = re(0, j);
    double* columnI = im(0, j);
    std::swap(columnR[k], columnR[m]);
    std::swap(columnI[k], columnI[m]);
  }
  int pivotRow(int k) const { return k + kernels.largestMagnitudeOffsetComplex(re(k, k), im(k, k), n - k); }
  bool isZero(int rowOffset, int colOffset) const {
    return std::fabs(*re(rowOffset, colOffset)) + std::fabs(*im(rowOffset, colOffset)) == 0.0;
  }
  // l(i, k) = -(a(i, k) * (rr + i ri)), the unscaled reciprocal of the pivot
  void formMultipliers(int k) const {
    const double tr = *re(k, k);
    const double ti = *im(k, k);
    const double den = tr * tr + ti * ti;
    const double rr = tr / den;
    const double ri = -ti / den;
    kernels.scaleComplexNegated(re(k + 1, k), im(k + 1, k), n - k - 1, rr, ri);
  }
  // (the kernel adds nothing for t = 0; the test here saves the call, which a sparse matrix makes for
  // most columns)
  void eliminate(int k, int j) const {
    const double tr = *re(k, j);
    const double ti = *im(k, j);
    if (tr != 0.0 || ti != 0.0) {
      kernels.addScaledComplex(re(k + 1, j), im(k + 1, j), re(k + 1, k), im(k + 1, k), n - k - 1, tr, ti);
    }
  }
  void solveUnitLower(int stepBegin, int count, int colBegin, int colEnd) const {
    kernels.solveUnitLowerComplex(count, colEnd - colBegin, re(stepBegin, stepBegin),
                                  im(stepBegin, stepBegin), ld, re(stepBegin, colBegin),
                                  im(stepBegin, colBegin), ld);
  }
  int eliminateSmall() { return kernels.eliminateSmallComplex(n, ld, AR, AI, IP, sign); }
  void multiplyAdd(int rowBegin, int rowCount, int stepBegin, int depth, int colBegin, int colEnd) const {
    kernels.multiplyAddComplex(rowCount, colEnd - colBegin, depth, re(rowBegin, stepBegin),
                               im(rowBegin, stepBegin), ld, re(stepBegin, colBegin), im(stepBegin, colBegin),
                               ld, re(rowBegin, colBegin), im(rowBegin, colBegin), ld);
  }
};

// ---------------------------------------------------------------------------------------------------
// The schedule, one for both kinds.

// Rows k and IP(k) exchanged in columns colBegin..colEnd - 1 for the steps k = stepBegin..stepEnd - 1.
template <typename M>
void exchangeRows(const M& a, int stepBegin, int stepEnd, int colBegin, int colEnd) {
  for (int j = colBegin; j < colEnd; ++j) {
    for (int k = stepBegin; k < stepEnd; ++k) {
      a.exchange(j, k, a.pivotRowOffset(k));
    }
  }
}

// The multipliers of the steps stepBegin..stepEnd - 1 moved to the rows their partners end in: column k
// exchanged by the steps after k, in order (forward), or that undone in reverse order.
template <typename M>
void moveMultipliers(const M& a, int stepBegin, int stepEnd, bool forward) {
  for (int count = 1; count < stepEnd - stepBegin; ++count) {
    const int k = forward ? stepBegin + count : stepEnd - count;
    if (a.pivotRowOffset(k) != k) {
      exchangeRows(a, k, k + 1, stepBegin, k);
    }
  }
}

// Column-by-column elimination of the columns colBegin..colBegin + width - 1 (their earlier steps all
// applied), steps only up to n - 1. Returns 0 or the 1-based step of an exactly zero pivot.
template <typename M>
int eliminatePanel(M& a, int colBegin, int width) {
  const int colEnd = colBegin + width;
  for (int k = colBegin; k < std::min(colEnd, a.n - 1); ++k) {
    const int m = a.pivotRow(k);
    a.IP[k] = m + 1;
    if (m != k) {
      a.sign = -a.sign;
      a.exchange(k, k, m);
    }
    if (a.isZero(k, k)) {
      return k + 1;
    }
    a.formMultipliers(k);
    if (m != k) {
      for (int j = k + 1; j < colEnd; ++j) {
        a.exchange(j, k, m);
        a.eliminate(k, j);
      }
    } else {
      for (int j = k + 1; j < colEnd; ++j) {
        a.eliminate(k, j);
      }
    }
  }
  return 0;
}

// The pivot rows stepBegin..stepBegin + count - 1 of the columns colBegin..colEnd - 1: a unit lower
// triangular solve with the (moved) multipliers of those steps.
template <typename M>
void solvePivotRows(const M& a, int stepBegin, int count, int colBegin, int colEnd) {
  if (count <= kSolveWidth) {
    a.solveUnitLower(stepBegin, count, colBegin, colEnd);
    return;
  }
  const int upper = leftWidth(count);
  solvePivotRows(a, stepBegin, upper, colBegin, colEnd);
  const int lowerBegin = stepBegin + upper;
  a.multiplyAdd(lowerBegin, count - upper, stepBegin, upper, colBegin, colEnd);
  solvePivotRows(a, lowerBegin, count - upper, colBegin, colEnd);
}

// The steps stepBegin..stepBegin + count - 1 applied to the columns colBegin..colEnd - 1, which have
// all earlier steps.
template <typename M>
void applySteps(const M& a, int stepBegin, int count, int colBegin, int colEnd) {
  const int stepEnd = stepBegin + count;
  exchangeRows(a, stepBegin, stepEnd, colBegin, colEnd);
  moveMultipliers(a, stepBegin, stepEnd, true);
  solvePivotRows(a, stepBegin, count, colBegin, colEnd);
  if (stepEnd < a.n) {
    a.multiplyAdd(stepEnd, a.n - stepEnd, stepBegin, count, colBegin, colEnd);
  }
  moveMultipliers(a, stepBegin, stepEnd, false);
}

template <typename M>
int eliminateColumns(M& a, int colBegin, int width) {
  if (width <= kPanelWidth) {
    return eliminatePanel(a, colBegin, width);
  }
  const int left = leftWidth(width);
  const int IER = eliminateColumns(a, colBegin, left);
  const int stepsDone = IER != 0 ? IER - 1 - colBegin : left;
  if (stepsDone > 0) {
    applySteps(a, colBegin, stepsDone, colBegin + left, colBegin + width);
  }
  if (IER != 0) {
    return IER;
  }
  return eliminateColumns(a, colBegin + left, width - left);
}

// Whether a matrix of order kPanelWidth < n <= kSparseOrderLimit has at most a third of its entries
// nonzero, judged on every fourth column (the count stops once it is over; on a dense matrix it costs
// about 1 % of the decomposition).
template <typename M>
bool isSmallAndSparse(const M& a) {
  if (a.n <= kPanelWidth || a.n > kSparseOrderLimit)
    return false;
  const int sampledColumns = (a.n + 3) / 4;
  const int limit = sampledColumns * a.n / 3;
  int count = 0;
  for (int j = 0; j < a.n && count <= limit; j += 4)
    count += a.nonzeroCount(j);
  return count <= limit;
}

// The whole decomposition: every step, then the test of the last diagonal entry; IP(n) the sign.
template <typename M>
void decompose(M& a, int& IER) {
  const int n = a.n;
  IER = isSmallAndSparse(a) ? a.eliminateSmall() : eliminateColumns(a, 0, n);
  if (IER == 0 && a.isZero(n - 1, n - 1)) {
    IER = n;
  }
  a.IP[n - 1] = IER != 0 ? 0 : a.sign;
}

}  // namespace

namespace internal {

void luDecomposeTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* A, int* IP,
                      int& IER) {
  RealMatrix a{A, leadingDim, matrixOrder, IP, 1, kernels};
  decompose(a, IER);
}

void luDecomposeComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* AR,
                             double* AI, int* IP, int& IER) {
  ComplexMatrix a{AR, AI, leadingDim, matrixOrder, IP, 1, kernels};
  decompose(a, IER);
}

}  // namespace internal

void luDecompose(int matrixOrder, int leadingDim, double* A, int* IP, int& IER) {
  internal::luDecomposeTiled(tileKernels(), matrixOrder, leadingDim, A, IP, IER);
}

void luDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int* IP, int& IER) {
  internal::luDecomposeComplexTiled(tileKernels(), matrixOrder, leadingDim, AR, AI, IP, IER);
}

// The dense solves: exchange and elimination replayed step by step, then back substitution with a true
// division by each stored pivot, the column updates vectorised by the same leaf kernels.

void internal::luSolveTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, const double* A,
                            double* B, const int* IP) {
  const int n = matrixOrder;
  const long ld = leadingDim;
  for (int k = 0; k < n - 1; ++k) {
    const int m = IP[k] - 1;
    const double t = B[m];
    B[m] = B[k];
    B[k] = t;
    // b(i) = b(i) + a(i, k) * t, i > k
    kernels.addScaled(B + k + 1, A + k + 1 + k * ld, n - k - 1, t);
  }
  for (int k = n - 1; k >= 1; --k) {
    B[k] = B[k] / A[k + k * ld];
    // b(i) = b(i) + a(i, k) * (-b(k)), i < k
    kernels.addScaled(B, A + k * ld, k, -B[k]);
  }
  B[0] = B[0] / A[0];
}

void internal::luSolveComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim,
                                   const double* AR, const double* AI, double* BR, double* BI,
                                   const int* IP) {
  const int n = matrixOrder;
  const long ld = leadingDim;
  for (int k = 0; k < n - 1; ++k) {
    const int m = IP[k] - 1;
    const double tr = BR[m];
    const double ti = BI[m];
    BR[m] = BR[k];
    BI[m] = BI[k];
    BR[k] = tr;
    BI[k] = ti;
    // b(i) = b(i) + a(i, k) * t, i > k, full complex product
    const long below = k + 1 + k * ld;
    kernels.addScaledComplexFull(BR + k + 1, BI + k + 1, AR + below, AI + below, n - k - 1, tr, ti);
  }
  for (int k = n - 1; k >= 1; --k) {
    divideComplex(BR[k], BI[k], AR[k + k * ld], AI[k + k * ld]);
    kernels.addScaledComplexFull(BR, BI, AR + k * ld, AI + k * ld, k, -BR[k], -BI[k]);
  }
  divideComplex(BR[0], BI[0], AR[0], AI[0]);
}

void internal::luSolveRealAndComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim,
                                          const double* A, const double* AR, const double* AI, double* B,
                                          double* BR, double* BI, const int* IP, const int* IPC) {
  kernels.luSolveRealAndComplex(matrixOrder, leadingDim, A, AR, AI, B, BR, BI, IP, IPC);
}

void internal::luSolveRealAndComplexSetTiled(const TileKernels& kernels, int matrixOrder, int leadingDim,
                                             const double* A, double* B, const int* IP, int complexCount,
                                             const double* const* AR, const double* const* AI,
                                             double* const* BR, double* const* BI, const int* const* IPC) {
  kernels.luSolveRealAndComplexSet(matrixOrder, leadingDim, A, B, IP, complexCount, AR, AI, BR, BI, IPC);
}

void luSolveRealAndComplexSet(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP,
                              int complexCount, const double* const* AR, const double* const* AI,
                              double* const* BR, double* const* BI, const int* const* IPC) {
  internal::luSolveRealAndComplexSetTiled(tileKernels(), matrixOrder, leadingDim, A, B, IP, complexCount, AR,
                                          AI, BR, BI, IPC);
}

void luSolveRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                           const double* AI, double* B, double* BR, double* BI, const int* IP,
                           const int* IPC) {
  internal::luSolveRealAndComplexTiled(tileKernels(), matrixOrder, leadingDim, A, AR, AI, B, BR, BI, IP, IPC);
}

void luSolve(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP) {
  internal::luSolveTiled(tileKernels(), matrixOrder, leadingDim, A, B, IP);
}

void luSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, double* BR,
                    double* BI, const int* IP) {
  internal::luSolveComplexTiled(tileKernels(), matrixOrder, leadingDim, AR, AI, BR, BI, IP);
}

}  // namespace taviro::linalg
