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
//
// A decomposition may also carry the forward elimination of one right-hand side (BandForwardElimination,
// BandForwardEliminationComplex): step k of that elimination is made at the end of step k of the
// decomposition, its pivot row and multipliers still in cache, instead of in a second pass over the
// factors. At the end, not before the column updates: the pivot search of the next step waits on those
// updates, and the forward step, on which nothing of the decomposition waits, fills the wait (placed
// before them it made a decomposition of order 3*10^5 some 12 % slower, at the end some 6 %).
// Without one (the default) nothing of it is compiled.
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

// No right-hand side eliminated inside the decomposition.
struct NoForwardElimination {};

// The right-hand side b(k..k + P) of the forward elimination's next steps, in local variables (the
// window of bandSolveLower: a step then waits for no store of the step before it). Real: one lane;
// complex: the real and the imaginary parts.
constexpr int kForwardWindowLower = 8;
template <int Lanes>
struct ForwardValues {
  double v[Lanes][kForwardWindowLower + 1];
};

}  // namespace internal

// The forward elimination of one real right-hand side B(1..n) inside bandDecomposeAssembled: B becomes
// what bandSolveLower with the resulting factors makes of it, bit for bit (the same operations in the
// same order: at step k the exchange of b(k) and b(IP(k)), then b(k + i) = b(k + i) + a(d + i, k) * t,
// t the new b(k), i = 1..min(p, n - k)). After a zero pivot (IER != 0) B is left partly eliminated.
// For the steps with p <= 8 rows below the diagonal that have an entry k + p + 1 to take in, the entries
// in reach are kept in a window of local variables, as bandSolveLower keeps them; the others run from
// memory.
class BandForwardElimination {
 public:
  BandForwardElimination(int matrixOrder, double* B) : n_(matrixOrder), b_(B) {}

  // Step k with pivot row m = IP(k) and the negated multipliers a(d + 1..d + lm, k).
  template <int P>
  void step(int k, int m, const double* multipliers, std::integral_constant<int, P> /*lm*/) {
    if (k + P + 1 > n_) {
      if (k > 1) {
        store<P>(k);  // the window ran the steps before
      }
      stepFromMemory(k, m, multipliers, P);
      return;
    }
    double* const w = window_.v[0];
    if (k == 1) {
      for (int i = 0; i <= P; ++i) {
        w[i] = b_[i];  // b(1 + i)
      }
    }
    // exchange of b(k) and b(m), m = k + offset
    const int offset = m - k;
    double t = w[0];
    for (int i = 1; i <= P; ++i) {
      if (i == offset) {
        t = w[i];
        w[i] = w[0];
      }
    }
    b_[k - 1] = t;  // final: no later step changes b(k)
    for (int i = 1; i <= P; ++i) {
      w[i] = w[i] + multipliers[i - 1] * t;  // b(k + i) + a(d + i, k) * t
    }
    for (int i = 0; i < P; ++i) {
      w[i] = w[i + 1];
    }
    w[P] = b_[k + P];  // b(k + P + 1), not touched before step k + 1
  }
  void step(int k, int m, const double* multipliers, int lm) { stepFromMemory(k, m, multipliers, lm); }

 private:
  void stepFromMemory(int k, int m, const double* multipliers, int lm) {
    const double t = b_[m - 1];
    b_[m - 1] = b_[k - 1];
    b_[k - 1] = t;
    internal::addScaledColumn(b_ + k, multipliers, lm, t);  // b(k + 1), a(d + 1, k)
  }
  template <int P>
  void store(int k) const {
    for (int i = 0; i <= P; ++i) {
      b_[k - 1 + i] = window_.v[0][i];  // b(k + i)
    }
  }

  int n_;
  double* b_;
  internal::ForwardValues<1> window_{};
};

// The same for a complex right-hand side BR + i BI inside bandDecomposeComplexAssembled, with the full
// complex product of bandSolveLowerComplex: pr = xr * tr - xi * ti, pi = xi * tr + xr * ti, then added.
class BandForwardEliminationComplex {
 public:
  BandForwardEliminationComplex(int matrixOrder, double* BR, double* BI)
      : n_(matrixOrder), br_(BR), bi_(BI) {}

  template <int P>
  void step(int k, int m, const double* multipliersR, const double* multipliersI,
            std::integral_constant<int, P> /*lm*/) {
    if (k + P + 1 > n_) {
      if (k > 1) {
        store<P>(k);
      }
      stepFromMemory(k, m, multipliersR, multipliersI, P);
      return;
    }
    double* const wr = window_.v[0];
    double* const wi = window_.v[1];
    if (k == 1) {
      for (int i = 0; i <= P; ++i) {
        wr[i] = br_[i];
        wi[i] = bi_[i];
      }
    }
    const int offset = m - k;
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
    br_[k - 1] = tr;
    bi_[k - 1] = ti;
    for (int i = 1; i <= P; ++i) {
      const double xr = multipliersR[i - 1];
      const double xi = multipliersI[i - 1];
      wr[i] = wr[i] + (xr * tr - xi * ti);
      wi[i] = wi[i] + (xi * tr + xr * ti);
    }
    for (int i = 0; i < P; ++i) {
      wr[i] = wr[i + 1];
      wi[i] = wi[i + 1];
    }
    wr[P] = br_[k + P];
    wi[P] = bi_[k + P];
  }
  void step(int k, int m, const double* multipliersR, const double* multipliersI, int lm) {
    stepFromMemory(k, m, multipliersR, multipliersI, lm);
  }

 private:
  void stepFromMemory(int k, int m, const double* multipliersR, const double* multipliersI, int lm) {
    const double tr = br_[m - 1];
    const double ti = bi_[m - 1];
    br_[m - 1] = br_[k - 1];
    bi_[m - 1] = bi_[k - 1];
    br_[k - 1] = tr;
    bi_[k - 1] = ti;
    internal::addScaledColumn(br_ + k, bi_ + k, multipliersR, multipliersI, lm, tr, ti);
  }
  template <int P>
  void store(int k) const {
    for (int i = 0; i <= P; ++i) {
      br_[k - 1 + i] = window_.v[0][i];
      bi_[k - 1 + i] = window_.v[1][i];
    }
  }

  int n_;
  double* br_;
  double* bi_;
  internal::ForwardValues<2> window_{};
};

// The real decomposition; arguments and results as bandDecompose, and with a BandForwardElimination
// its right-hand side eliminated.
template <typename AssembleColumn, typename ForwardElimination = internal::NoForwardElimination>
void bandDecomposeAssembled(int matrixOrder, int leadingDim, double* A, int lowerBandwidth,
                            int upperBandwidth, int* IP, int& IER, AssembleColumn assembleColumn,
                            ForwardElimination&& forward = {}) {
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
      if constexpr (!std::is_same_v<std::decay_t<ForwardElimination>, internal::NoForwardElimination>) {
        forward.step(k, ip(k), multipliers, lm);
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

// The complex decomposition; arguments and results as bandDecomposeComplex, and with a
// BandForwardEliminationComplex its right-hand side eliminated.
template <typename AssembleColumn, typename ForwardElimination = internal::NoForwardElimination>
void bandDecomposeComplexAssembled(int matrixOrder, int leadingDim, double* AR, double* AI,
                                   int lowerBandwidth, int upperBandwidth, int* IP, int& IER,
                                   AssembleColumn assembleColumn, ForwardElimination&& forward = {}) {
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
      if constexpr (!std::is_same_v<std::decay_t<ForwardElimination>, internal::NoForwardElimination>) {
        forward.step(k, ip(k), multipliersR, multipliersI, lm);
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
