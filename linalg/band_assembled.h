// The band decompositions of kernels.h with the matrix handed in column by column: the caller's
// assembler writes each column just before the elimination first reads it, so that forming the matrix,
// clearing its fill-in rows and factoring it are one pass over the storage instead of three. On a band
// of a few hundred thousand columns each pass runs at the speed of memory; in this order a column is
// still in cache when the elimination reaches it.
//
// assembleColumn(j, column) (complex: assembleColumn(j, columnR, columnI)) is called exactly once for
// each column j = 1..n in increasing order, with the address of storage row 1 of column j, and writes
// storage rows p + 1..2p + q + 1 of that column: the matrix entries (i, j) in storage row i - j + d,
// d = p + q + 1, whatever it chooses for the places that stand for no entry. Storage rows 1..p of
// columns q + 2..n are cleared after the call, as bandDecompose clears them. The result, the pivots and
// IER are those of assembling the whole matrix first and calling bandDecompose (bandDecomposeComplex),
// bit for bit; at a zero pivot every remaining column is still assembled and cleared before the
// return, so even the partly reduced storage is the same.
#pragma once

#include <linalg/internal/column_ops.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace taviro::linalg {
namespace internal {

// a(r, j) = 0, r = 1..p, through the address of a(1, j). The common widths get a loop of fixed length,
// which the compiler writes as plain stores (a loop of variable length becomes a call of memset, which
// costs more than the four stores it makes).
template <int P>
inline void clearRowsOfWidth(double* column) {
  for (int r = 0; r < P; ++r) {
    column[r] = 0.0;
  }
}

inline void clearFillRows(double* column, int p) {
  switch (p) {
    case 1:
      clearRowsOfWidth<1>(column);
      return;
    case 2:
      clearRowsOfWidth<2>(column);
      return;
    case 3:
      clearRowsOfWidth<3>(column);
      return;
    case 4:
      clearRowsOfWidth<4>(column);
      return;
    case 5:
      clearRowsOfWidth<5>(column);
      return;
    case 6:
      clearRowsOfWidth<6>(column);
      return;
    case 7:
      clearRowsOfWidth<7>(column);
      return;
    case 8:
      clearRowsOfWidth<8>(column);
      return;
    default:
      for (int r = 0; r < p; ++r) {
        column[r] = 0.0;
      }
  }
}

// Calls run(lm) for each step k = first..last, lm = min(p, n - k) the number of rows below the
// diagonal, until run returns false (a zero pivot); returns whether every step ran. For the common
// lower widths p = 1..8 the steps with p rows below the diagonal (all but the last p) get lm as a
// constant of the type std::integral_constant<int, p>, so that the column loops of a step have a fixed
// length: the compiler writes them out, and the work per column is the arithmetic alone.
template <int P = 1, typename Step>
bool forEachEliminationStep(int n, int p, Step run) {
  if constexpr (P > 8) {
    for (int k = 1; k <= n - 1; ++k) {
      if (!run(k, std::min(p, n - k))) {
        return false;
      }
    }
    return true;
  } else {
    if (p != P) {
      return forEachEliminationStep<P + 1>(n, p, run);
    }
    int k = 1;
    for (; k <= n - P; ++k) {
      if (!run(k, std::integral_constant<int, P>{})) {
        return false;
      }
    }
    for (; k <= n - 1; ++k) {
      if (!run(k, n - k)) {
        return false;
      }
    }
    return true;
  }
}

}  // namespace internal

// The real decomposition; arguments and results as bandDecompose.
template <typename AssembleColumn>
void bandDecomposeAssembled(int matrixOrder, int leadingDim, double* A, int lowerBandwidth,
                            int upperBandwidth, int* IP, int& IER, AssembleColumn assembleColumn) {
  using internal::addScaledColumn;
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> a(A, leadingDim, 2 * p + q + 1, n);
  const VectorView<int> ip(IP, n);
  // Columns 1..entered are assembled (and cleared from column q + 2 on).
  int entered = 0;
  const auto enterThrough = [&](int last) {
    while (entered < last) {
      ++entered;
      double* const column = a.column(entered);
      assembleColumn(entered, column);
      if (entered >= q + 2) {
        internal::clearFillRows(column, p);
      }
    }
  };
  IER = 0;
  ip(n) = 1;
  if (p != 0 && n != 1) {
    int ju = 0;  // the last column reached by fill-in so far
    // Step k with lm = min(p, n - k) subdiagonal rows d + 1..d + lm; false at a zero pivot.
    const auto step = [&](int k, auto lm) {
      enterThrough(k);
      // m: the storage row of largest |a(r, k)|, r = d..d + lm, the lowest on a tie.
      const int m = d + internal::largestMagnitudeOffset(&a(d, k), lm + 1);
      ip(k) = m + k - d;  // the matrix row
      if (m != d) {
        ip(n) = -ip(n);
        std::swap(a(m, k), a(d, k));
      }
      const double pivot = a(d, k);
      if (pivot == 0.0) {
        enterThrough(n);
        IER = k;
        ip(n) = 0;
        return false;
      }
      // a(r, k) = a(r, k) * (-(1/pivot)), r = d + 1..d + lm
      double* const multipliers = a.column(k) + d;  // a(d + 1, k)
      internal::formNegatedMultipliers(multipliers, lm, pivot);
      ju = std::min(std::max(ju, q + ip(k)), n);
      enterThrough(ju);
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
      return true;
    };
    if (!internal::forEachEliminationStep(n, p, step)) {
      return;
    }
  }
  enterThrough(n);
  // With p = 0 the matrix is already triangular and only the last diagonal entry is tested.
  if (a(d, n) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

// The complex decomposition; arguments and results as bandDecomposeComplex.
template <typename AssembleColumn>
void bandDecomposeComplexAssembled(int matrixOrder, int leadingDim, double* AR, double* AI,
                                   int lowerBandwidth, int upperBandwidth, int* IP, int& IER,
                                   AssembleColumn assembleColumn) {
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int d = p + q + 1;
  const MatrixView<double> ar(AR, leadingDim, 2 * p + q + 1, n);
  const MatrixView<double> ai(AI, leadingDim, 2 * p + q + 1, n);
  const VectorView<int> ip(IP, n);
  int entered = 0;
  const auto enterThrough = [&](int last) {
    while (entered < last) {
      ++entered;
      double* const columnR = ar.column(entered);
      double* const columnI = ai.column(entered);
      assembleColumn(entered, columnR, columnI);
      if (entered >= q + 2) {
        internal::clearFillRows(columnR, p);
        internal::clearFillRows(columnI, p);
      }
    }
  };
  IER = 0;
  ip(n) = 1;
  if (p != 0 && n != 1) {
    int ju = 0;
    const auto step = [&](int k, auto lm) {
      enterThrough(k);
      // m: the storage row of largest |ar(r, k)| + |ai(r, k)|, r = d..d + lm, the lowest on a tie.
      const int m = d + internal::largestMagnitudeOffset(&ar(d, k), &ai(d, k), lm + 1);
      ip(k) = m + k - d;
      if (m != d) {
        ip(n) = -ip(n);
        std::swap(ar(m, k), ar(d, k));
        std::swap(ai(m, k), ai(d, k));
      }
      const double pivotR = ar(d, k);
      const double pivotI = ai(d, k);
      if (std::fabs(pivotR) + std::fabs(pivotI) == 0.0) {
        enterThrough(n);
        IER = k;
        ip(n) = 0;
        return false;
      }
      // a(r, k) = -(a(r, k) * (1/pivot)), r = d + 1..d + lm, with the unscaled complex reciprocal
      double* const multipliersR = ar.column(k) + d;  // ar(d + 1, k)
      double* const multipliersI = ai.column(k) + d;  // ai(d + 1, k)
      internal::formNegatedMultipliers(multipliersR, multipliersI, lm, pivotR, pivotI);
      ju = std::min(std::max(ju, q + ip(k)), n);
      enterThrough(ju);
      for (int j = k + 1; j <= ju; ++j) {
        const int s = j - k;
        if (m != d) {
          std::swap(ar(m - s, j), ar(d - s, j));
          std::swap(ai(m - s, j), ai(d - s, j));
        }
        // a(r - s, j) = a(r - s, j) + a(r, k) * t, r = d + 1..d + lm, t = a(d - s, j), by the case of t
        double* const targetR = ar.column(j) + (d - s);  // ar(d + 1 - s, j)
        double* const targetI = ai.column(j) + (d - s);  // ai(d + 1 - s, j)
        internal::addScaledColumnByCase(targetR, targetI, multipliersR, multipliersI, lm, ar(d - s, j),
                                        ai(d - s, j));
      }
      return true;
    };
    if (!internal::forEachEliminationStep(n, p, step)) {
      return;
    }
  }
  enterThrough(n);
  if (std::fabs(ar(d, n)) + std::fabs(ai(d, n)) == 0.0) {
    IER = n;
    ip(n) = 0;
  }
}

}  // namespace taviro::linalg
