// The twisted band factorisation with a separator (band_partitioned.h), real and complex, written once
// over a storage type whose entries are a real or a complex value.
//
// Frames: the top block is factored as it stands, its local row k the global row k. The bottom block
// is factored reversed: its local (reversed) row k is the global row n + 1 - k, and its bandwidths
// are (q, p). In both frames the separator touches the block at its last rows and columns only:
// A_TS (A_BS) in the last q (p) rows, A_ST (A_SB) in the last p (q) columns, that is the last
// `upper` rows and the last `lower` columns of the block in its own frame.
#include <linalg/band_partitioned.h>
#include <linalg/kernels.h>

#include <algorithm>
#include <utility>

namespace taviro::linalg {

namespace {

constexpr int kMaxWidth = kBandPartitionMaxWidth;
constexpr int kMaxTail = 2 * kMaxWidth;          // p + q
constexpr int kMaxBandRows = 3 * kMaxWidth + 1;  // 2p + q + 1

struct Value {
  double re = 0.0;
  double im = 0.0;
};

inline Value times(const Value& a, const Value& b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// A band storage (real, or real and imaginary parts) seen from one of its columns on; entries counted
// from 1 as in kernels.h.
template <bool IsComplex>
struct Band {
  double* re;
  double* im;
  int ld;

  long offset(int r, int j) const { return (r - 1) + static_cast<long>(j - 1) * ld; }
  Value get(int r, int j) const {
    const long o = offset(r, j);
    return {re[o], IsComplex ? im[o] : 0.0};
  }
  void set(int r, int j, const Value& v) const {
    const long o = offset(r, j);
    re[o] = v.re;
    if constexpr (IsComplex)
      im[o] = v.im;
  }
  // Column j as column 1.
  Band from(int j) const {
    const long o = static_cast<long>(j - 1) * ld;
    return {re + o, IsComplex ? im + o : nullptr, ld};
  }
};

template <bool IsComplex>
struct Vector {
  double* re;
  double* im;

  Value get(int i) const { return {re[i - 1], IsComplex ? im[i - 1] : 0.0}; }
  void set(int i, const Value& v) const {
    re[i - 1] = v.re;
    if constexpr (IsComplex)
      im[i - 1] = v.im;
  }
  Vector from(int i) const { return {re + (i - 1), IsComplex ? im + (i - 1) : nullptr}; }
};

// A vector of up to kMaxTail entries on the stack.
template <bool IsComplex>
struct SmallVector {
  double re[kMaxTail] = {};
  double im[kMaxTail] = {};
  Vector<IsComplex> view() { return {re, IsComplex ? im : nullptr}; }
};

// ---- The sequential kernels of either kind --------------------------------------------------------

template <bool IsComplex>
void decompose(int n, const Band<IsComplex>& a, int p, int q, int* ip, int& ier) {
  if constexpr (IsComplex)
    bandDecomposeComplex(n, a.ld, a.re, a.im, p, q, ip, ier);
  else
    bandDecompose(n, a.ld, a.re, p, q, ip, ier);
}

template <bool IsComplex>
void solveLower(int n, const Band<IsComplex>& a, int p, int q, const Vector<IsComplex>& v, const int* ip) {
  if constexpr (IsComplex)
    bandSolveLowerComplex(n, a.ld, a.re, a.im, p, q, v.re, v.im, ip);
  else
    bandSolveLower(n, a.ld, a.re, p, q, v.re, ip);
}

template <bool IsComplex>
void solveUpper(int n, const Band<IsComplex>& a, int p, int q, const Vector<IsComplex>& v) {
  if constexpr (IsComplex)
    bandSolveUpperComplex(n, a.ld, a.re, a.im, p, q, v.re, v.im);
  else
    bandSolveUpper(n, a.ld, a.re, p, q, v.re);
}

// The dense LU of the separator's system, in storage rows 1..w of the separator columns.
template <bool IsComplex>
void decomposeDense(int w, const Band<IsComplex>& a, int* ip, int& ier) {
  if constexpr (IsComplex)
    luDecomposeComplex(w, a.ld, a.re, a.im, ip, ier);
  else
    luDecompose(w, a.ld, a.re, ip, ier);
}

template <bool IsComplex>
void solveDense(int w, const Band<IsComplex>& a, const Vector<IsComplex>& v, const int* ip) {
  if constexpr (IsComplex)
    luSolveComplex(w, a.ld, a.re, a.im, v.re, v.im, ip);
  else
    luSolve(w, a.ld, a.re, v.re, ip);
}

// ---- Geometry ----------------------------------------------------------------------------------------

// One block in its own frame.
struct Block {
  int order;  // m
  int first;  // the global column of its storage column 1
  int lower;  // its lower bandwidth in its frame
  int upper;  // its upper bandwidth in its frame
  bool reversed;
  // The first row of the tail that the separator's columns reach through L: the last lower + upper rows.
  int tailFirst() const { return order - lower - upper + 1; }
  int tailLength() const { return lower + upper; }
};

Block blockOf(const BandPartition& plan, int block) {
  if (block == 0)
    return {plan.topOrder, 1, plan.lower, plan.upper, false};
  return {plan.bottomOrder, plan.bottomFirst, plan.upper, plan.lower, true};
}

// The global row (and column) of local row k of a block.
int globalIndex(const BandPartition& plan, const Block& b, int k) {
  return b.reversed ? plan.n + 1 - k : k;
}

// Entry (i, j) of the original matrix in its original storage place (separator columns, and the
// places of A_ST in the top block's columns); zero outside the band.
template <bool IsComplex>
Value originalEntry(const BandPartition& plan, const Band<IsComplex>& a, int i, int j) {
  if (i < 1 || i > plan.n || i - j > plan.lower || j - i > plan.upper)
    return {};
  return a.get(i - j + plan.lower + plan.upper + 1, j);
}

// Entry (i, j) of A_SB (i in the separator, j in the bottom block) in the reversed block's storage:
// column n + 1 - j of the block, storage row d + j - i.
template <bool IsComplex>
Value reversedEntry(const BandPartition& plan, const Band<IsComplex>& a, int i, int j) {
  if (j - i > plan.upper || i - j > plan.lower)
    return {};
  const int d = plan.lower + plan.upper + 1;
  return a.get(d + j - i, plan.bottomFirst - 1 + (plan.n + 1 - j));
}

// Entry (i, k) of A_S,block: i a separator row, k a local column of the block (in its last `lower`).
template <bool IsComplex>
Value couplingEntry(const BandPartition& plan, const Band<IsComplex>& a, const Block& b, int i, int k) {
  const int j = globalIndex(plan, b, k);
  return b.reversed ? reversedEntry(plan, a, i, j) : originalEntry(plan, a, i, j);
}

// The bottom block's rows and columns reversed in place: entry (i, j) of the block moves to
// (m + 1 - i, m + 1 - j), storage row r of column j to row 2d - r of column m + 1 - j. Every storage
// place of the band (rows p + 1..2p + q + 1) moves, the entries of A_SB in the block's first columns
// with them.
template <bool IsComplex>
void reverseBlock(const BandPartition& plan, const Band<IsComplex>& a) {
  const int p = plan.lower;
  const int q = plan.upper;
  const int d = p + q + 1;
  const int m = plan.bottomOrder;
  const int rows = d;  // storage rows p + 1..2p + q + 1
  for (int part = 0; part < (IsComplex ? 2 : 1); ++part) {
    double* const base = part == 0 ? a.re : a.im;
    for (int left = 1; 2 * left <= m + 1; ++left) {
      double* const c0 = base + static_cast<long>(plan.bottomFirst - 2 + left) * a.ld;
      double* const c1 = base + static_cast<long>(plan.bottomFirst - 1 + m - left) * a.ld;
      double first[kMaxBandRows];
      double second[kMaxBandRows];
      for (int k = 0; k < rows; ++k) {
        first[k] = c0[p + k];  // storage row p + 1 + k
        second[k] = c1[p + k];
      }
      // storage row r = p + 1 + k goes to row 2d - r = 2d - p - 1 - k
      for (int k = 0; k < rows; ++k) {
        c1[2 * d - p - 2 - k] = first[k];
        c0[2 * d - p - 2 - k] = second[k];
      }
    }
  }
}

template <bool IsComplex>
void reverseVector(const BandPartition& plan, const Vector<IsComplex>& v) {
  for (int i = plan.bottomFirst, j = plan.n; i < j; ++i, --j) {
    const Value t = v.get(i);
    v.set(i, v.get(j));
    v.set(j, t);
  }
}

// The forward elimination of a block's last steps on its tail t(1..len), t(l) its local row
// tailFirst - 1 + l: exact for a vector that is zero above the last `upper` rows of the block, which
// no earlier step reaches.
template <bool IsComplex>
void eliminateTail(const Block& b, const Band<IsComplex>& blockBand, const int* blockPivots,
                   const Vector<IsComplex>& t) {
  const int first = b.tailFirst();
  const int len = b.tailLength();
  int pivots[kMaxTail];
  for (int l = 1; l <= len - 1; ++l)
    pivots[l - 1] = blockPivots[first - 1 + l - 1] - (first - 1);
  pivots[len - 1] = 1;
  solveLower(len, blockBand.from(first), b.lower, b.upper, t, pivots);
}

// The last `lower` rows of U^-1 t for a tail t (they depend on those rows of t alone).
template <bool IsComplex>
void substituteTailEnd(const Block& b, const Band<IsComplex>& blockBand, const Vector<IsComplex>& t) {
  solveUpper(b.lower, blockBand.from(b.order - b.lower + 1), b.lower, b.upper, t.from(b.upper + 1));
}

// sum over the block's last `lower` columns k of A(i, k) * t(k), t the tail.
template <bool IsComplex>
Value couplingTimesTail(const BandPartition& plan, const Band<IsComplex>& a, const Block& b, int i,
                        const Vector<IsComplex>& t) {
  Value sum;
  for (int l = b.upper + 1; l <= b.tailLength(); ++l) {
    const Value product = times(couplingEntry(plan, a, b, i, b.tailFirst() - 1 + l), t.get(l));
    sum.re += product.re;
    sum.im += product.im;
  }
  return sum;
}

// ---- The phases ----------------------------------------------------------------------------------------

template <bool IsComplex>
void decomposeBlock(const BandPartition& plan, const Band<IsComplex>& a, int* IP, int block,
                    BandPartitionScratch& scratch, int& blockIER) {
  const Block b = blockOf(plan, block);
  const Band<IsComplex> blockBand = a.from(b.first);
  if (b.reversed)
    reverseBlock(plan, a);
  decompose(b.order, blockBand, b.lower, b.upper, IP + (b.first - 1), blockIER);
  if (blockIER != 0)
    return;
  const int w = plan.width;
  const int m0 = plan.topOrder;
  for (int c = 1; c <= w; ++c) {
    // The separator's column j restricted to the block, in the block's frame, on its tail.
    const int j = m0 + c;
    SmallVector<IsComplex> tail;
    const Vector<IsComplex> t = tail.view();
    for (int l = 1; l <= b.tailLength(); ++l)
      t.set(l, originalEntry(plan, a, globalIndex(plan, b, b.tailFirst() - 1 + l), j));
    eliminateTail(b, blockBand, IP + (b.first - 1), t);
    substituteTailEnd(b, blockBand, t);
    for (int r = 1; r <= w; ++r) {
      const Value term = couplingTimesTail(plan, a, b, m0 + r, t);
      scratch.termRe[block][(r - 1) + (c - 1) * w] = term.re;
      scratch.termIm[block][(r - 1) + (c - 1) * w] = term.im;
    }
  }
}

template <bool IsComplex>
void decomposeSeparator(const BandPartition& plan, const Band<IsComplex>& a, int* IP, const int blockIER[2],
                        const BandPartitionScratch& scratch, int& IER) {
  IER = 0;
  if (blockIER[0] != 0) {
    IER = blockIER[0];
    return;
  }
  if (blockIER[1] != 0) {
    IER = plan.n + 1 - blockIER[1];
    return;
  }
  const int w = plan.width;
  const int p = plan.lower;
  const int q = plan.upper;
  const int m0 = plan.topOrder;
  Value reduced[kMaxWidth * kMaxWidth];
  Value topCoupling[kMaxWidth * kMaxWidth];     // A_TS: rows m0 - q + t, t = 1..q
  Value bottomCoupling[kMaxWidth * kMaxWidth];  // A_BS: rows m0 + w + t, t = 1..p
  for (int c = 1; c <= w; ++c) {
    const int j = m0 + c;
    for (int r = 1; r <= w; ++r) {
      const Value entry = originalEntry(plan, a, m0 + r, j);
      const int at = (r - 1) + (c - 1) * w;
      reduced[at] = {entry.re - scratch.termRe[0][at] - scratch.termRe[1][at],
                     entry.im - scratch.termIm[0][at] - scratch.termIm[1][at]};
    }
    for (int t = 1; t <= q; ++t)
      topCoupling[(t - 1) + (c - 1) * q] = originalEntry(plan, a, m0 - q + t, j);
    for (int t = 1; t <= p; ++t)
      bottomCoupling[(t - 1) + (c - 1) * p] = originalEntry(plan, a, plan.bottomFirst - 1 + t, j);
  }
  for (int c = 1; c <= w; ++c) {
    const int j = m0 + c;
    for (int r = 1; r <= w; ++r)
      a.set(r, j, reduced[(r - 1) + (c - 1) * w]);
    for (int t = 1; t <= q; ++t)
      a.set(w + t, j, topCoupling[(t - 1) + (c - 1) * q]);
    for (int t = 1; t <= p; ++t)
      a.set(w + q + t, j, bottomCoupling[(t - 1) + (c - 1) * p]);
  }
  int reducedIER = 0;
  decomposeDense(w, a.from(m0 + 1), IP + m0, reducedIER);
  if (reducedIER != 0)
    IER = m0 + reducedIER;
}

template <bool IsComplex>
void solveForward(const BandPartition& plan, const Band<IsComplex>& a, const int* IP,
                  const Vector<IsComplex>& B, int block, BandPartitionScratch& scratch) {
  const Block b = blockOf(plan, block);
  const Band<IsComplex> blockBand = a.from(b.first);
  if (b.reversed)
    reverseVector(plan, B);
  const Vector<IsComplex> v = B.from(b.first);
  solveLower(b.order, blockBand, b.lower, b.upper, v, IP + (b.first - 1));
  // The block's last rows of A_bb^-1 b, for the separator's right-hand side.
  SmallVector<IsComplex> tail;
  const Vector<IsComplex> t = tail.view();
  for (int l = b.upper + 1; l <= b.tailLength(); ++l)
    t.set(l, v.get(b.tailFirst() - 1 + l));
  substituteTailEnd(b, blockBand, t);
  for (int r = 1; r <= plan.width; ++r) {
    const Value term = couplingTimesTail(plan, a, b, plan.topOrder + r, t);
    scratch.termRe[block][r - 1] = term.re;
    scratch.termIm[block][r - 1] = term.im;
  }
}

template <bool IsComplex>
void solveSeparator(const BandPartition& plan, const Band<IsComplex>& a, const int* IP,
                    const Vector<IsComplex>& B, const BandPartitionScratch& scratch) {
  const int w = plan.width;
  const int m0 = plan.topOrder;
  SmallVector<IsComplex> x;
  const Vector<IsComplex> v = x.view();
  for (int r = 1; r <= w; ++r) {
    const Value b = B.get(m0 + r);
    v.set(r, {b.re - scratch.termRe[0][r - 1] - scratch.termRe[1][r - 1],
              b.im - scratch.termIm[0][r - 1] - scratch.termIm[1][r - 1]});
  }
  solveDense(w, a.from(m0 + 1), v, IP + m0);
  for (int r = 1; r <= w; ++r)
    B.set(m0 + r, v.get(r));
}

template <bool IsComplex>
void solveBack(const BandPartition& plan, const Band<IsComplex>& a, const int* IP, const Vector<IsComplex>& B,
               int block) {
  const Block b = blockOf(plan, block);
  const Band<IsComplex> blockBand = a.from(b.first);
  const Vector<IsComplex> v = B.from(b.first);
  const int w = plan.width;
  const int m0 = plan.topOrder;
  // c = A_bS x_S on the tail, through L, taken out of the forward result.
  SmallVector<IsComplex> tail;
  const Vector<IsComplex> t = tail.view();
  const int couplingRows = b.reversed ? plan.lower : plan.upper;
  const int couplingRow0 = b.reversed ? w + plan.upper : w;  // storage rows of the copies
  for (int c = 1; c <= w; ++c) {
    const Value x = B.get(m0 + c);
    for (int tt = 1; tt <= couplingRows; ++tt) {
      const int i = b.reversed ? plan.bottomFirst - 1 + tt : m0 - plan.upper + tt;  // global row
      const int l = globalIndex(plan, b, i) - b.tailFirst() + 1;  // the block's frame is an involution
      const Value product = times(a.get(couplingRow0 + tt, m0 + c), x);
      const Value old = t.get(l);
      t.set(l, {old.re + product.re, old.im + product.im});
    }
  }
  eliminateTail(b, blockBand, IP + (b.first - 1), t);
  for (int l = 1; l <= b.tailLength(); ++l) {
    const int k = b.tailFirst() - 1 + l;
    const Value y = v.get(k);
    const Value s = t.get(l);
    v.set(k, {y.re - s.re, y.im - s.im});
  }
  solveUpper(b.order, blockBand, b.lower, b.upper, v);
  if (b.reversed)
    reverseVector(plan, B);
}

Band<false> realBand(const BandPartition& plan, double* A) {
  return {A, nullptr, plan.leadingDim};
}
Band<true> complexBand(const BandPartition& plan, double* AR, double* AI) {
  return {AR, AI, plan.leadingDim};
}

}  // namespace

BandPartition planBandPartition(int matrixOrder, int leadingDim, int lowerBandwidth, int upperBandwidth,
                                int blocks) {
  BandPartition plan;
  const int n = matrixOrder;
  const int p = lowerBandwidth;
  const int q = upperBandwidth;
  const int w = std::max(p, q);
  plan.n = n;
  plan.leadingDim = leadingDim;
  plan.lower = p;
  plan.upper = q;
  plan.width = w;
  const bool fits = blocks >= 2 && p >= 1 && q >= 1 && w <= kMaxWidth &&
                    leadingDim >= std::max(2 * p + q + 1, 2 * q + p + 1) && n >= 8 * (p + q + 1) + w;
  if (!fits)
    return plan;
  plan.topOrder = (n - w) / 2;
  plan.bottomFirst = plan.topOrder + w + 1;
  plan.bottomOrder = n - plan.topOrder - w;
  return plan;
}

void bandPartitionDecomposeBlock(const BandPartition& plan, double* A, int* IP, int block,
                                 BandPartitionScratch& scratch, int& blockIER) {
  decomposeBlock(plan, realBand(plan, A), IP, block, scratch, blockIER);
}
void bandPartitionDecomposeSeparator(const BandPartition& plan, double* A, int* IP, const int blockIER[2],
                                     BandPartitionScratch& scratch, int& IER) {
  decomposeSeparator(plan, realBand(plan, A), IP, blockIER, scratch, IER);
}
void bandPartitionDecomposeBlockComplex(const BandPartition& plan, double* AR, double* AI, int* IP, int block,
                                        BandPartitionScratch& scratch, int& blockIER) {
  decomposeBlock(plan, complexBand(plan, AR, AI), IP, block, scratch, blockIER);
}
void bandPartitionDecomposeSeparatorComplex(const BandPartition& plan, double* AR, double* AI, int* IP,
                                            const int blockIER[2], BandPartitionScratch& scratch, int& IER) {
  decomposeSeparator(plan, complexBand(plan, AR, AI), IP, blockIER, scratch, IER);
}

// The solves read the factors only; the views are built on non-const pointers that they never write.
void bandPartitionSolveForward(const BandPartition& plan, const double* A, const int* IP, double* B,
                               int block, BandPartitionScratch& scratch) {
  solveForward(plan, realBand(plan, const_cast<double*>(A)), IP, Vector<false>{B, nullptr}, block, scratch);
}
void bandPartitionSolveSeparator(const BandPartition& plan, const double* A, const int* IP, double* B,
                                 const BandPartitionScratch& scratch) {
  solveSeparator(plan, realBand(plan, const_cast<double*>(A)), IP, Vector<false>{B, nullptr}, scratch);
}
void bandPartitionSolveBack(const BandPartition& plan, const double* A, const int* IP, double* B, int block) {
  solveBack(plan, realBand(plan, const_cast<double*>(A)), IP, Vector<false>{B, nullptr}, block);
}
void bandPartitionSolveForwardComplex(const BandPartition& plan, const double* AR, const double* AI,
                                      const int* IP, double* BR, double* BI, int block,
                                      BandPartitionScratch& scratch) {
  solveForward(plan, complexBand(plan, const_cast<double*>(AR), const_cast<double*>(AI)), IP,
               Vector<true>{BR, BI}, block, scratch);
}
void bandPartitionSolveSeparatorComplex(const BandPartition& plan, const double* AR, const double* AI,
                                        const int* IP, double* BR, double* BI,
                                        const BandPartitionScratch& scratch) {
  solveSeparator(plan, complexBand(plan, const_cast<double*>(AR), const_cast<double*>(AI)), IP,
                 Vector<true>{BR, BI}, scratch);
}
void bandPartitionSolveBackComplex(const BandPartition& plan, const double* AR, const double* AI,
                                   const int* IP, double* BR, double* BI, int block) {
  solveBack(plan, complexBand(plan, const_cast<double*>(AR), const_cast<double*>(AI)), IP,
            Vector<true>{BR, BI}, block);
}

void bandDecomposePartitioned(const BandPartition& plan, double* A, int* IP, int& IER) {
  if (!plan.isSplit()) {
    bandDecompose(plan.n, plan.leadingDim, A, plan.lower, plan.upper, IP, IER);
    return;
  }
  BandPartitionScratch scratch;
  int blockIER[2] = {0, 0};
  for (int block = 0; block < 2; ++block)
    bandPartitionDecomposeBlock(plan, A, IP, block, scratch, blockIER[block]);
  bandPartitionDecomposeSeparator(plan, A, IP, blockIER, scratch, IER);
}

void bandSolvePartitioned(const BandPartition& plan, const double* A, double* B, const int* IP) {
  if (!plan.isSplit()) {
    bandSolve(plan.n, plan.leadingDim, A, plan.lower, plan.upper, B, IP);
    return;
  }
  BandPartitionScratch scratch;
  for (int block = 0; block < 2; ++block)
    bandPartitionSolveForward(plan, A, IP, B, block, scratch);
  bandPartitionSolveSeparator(plan, A, IP, B, scratch);
  for (int block = 0; block < 2; ++block)
    bandPartitionSolveBack(plan, A, IP, B, block);
}

void bandDecomposePartitionedComplex(const BandPartition& plan, double* AR, double* AI, int* IP, int& IER) {
  if (!plan.isSplit()) {
    bandDecomposeComplex(plan.n, plan.leadingDim, AR, AI, plan.lower, plan.upper, IP, IER);
    return;
  }
  BandPartitionScratch scratch;
  int blockIER[2] = {0, 0};
  for (int block = 0; block < 2; ++block)
    bandPartitionDecomposeBlockComplex(plan, AR, AI, IP, block, scratch, blockIER[block]);
  bandPartitionDecomposeSeparatorComplex(plan, AR, AI, IP, blockIER, scratch, IER);
}

void bandSolvePartitionedComplex(const BandPartition& plan, const double* AR, const double* AI, double* BR,
                                 double* BI, const int* IP) {
  if (!plan.isSplit()) {
    bandSolveComplex(plan.n, plan.leadingDim, AR, AI, plan.lower, plan.upper, BR, BI, IP);
    return;
  }
  BandPartitionScratch scratch;
  for (int block = 0; block < 2; ++block)
    bandPartitionSolveForwardComplex(plan, AR, AI, IP, BR, BI, block, scratch);
  bandPartitionSolveSeparatorComplex(plan, AR, AI, IP, BR, BI, scratch);
  for (int block = 0; block < 2; ++block)
    bandPartitionSolveBackComplex(plan, AR, AI, IP, BR, BI, block);
}

}  // namespace taviro::linalg
