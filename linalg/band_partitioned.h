// A band LU split in two halves that are factored and solved at the same time: a twisted (two-sided)
// factorisation with a separator.
//
// The unknowns are cut into a top block T = 1..m0, a separator S of w = max(p, q) unknowns and a bottom
// block B = m0 + w + 1..n. No entry of the band joins T and B (they are more than max(p, q) apart), so
//
//   A = [A_TT  A_TS  0   ]      Schur complement on the separator:
//       [A_ST  A_SS  A_SB]      R = A_SS - A_ST A_TT^-1 A_TS - A_SB A_BB^-1 A_BS   (w x w).
//       [0     A_BS  A_BB]
//
// A_TT is factored downwards by bandDecompose (partial pivoting inside the block), A_BB upwards: its
// rows and columns are reversed in place (the reversed block is again a band, with the widths
// exchanged) and then factored by bandDecompose as well. Each block touches the separator only at its
// far end, where the factors are cheap to use: A_ST needs the last p rows of A_TT^-1 A_TS, and A_TS is
// non-zero in the last q rows of T only, so that L^-1 reaches only the last p + q rows and U^-1 only its
// last p rows: a few steps at the end of the block instead of a pass over it (likewise at the end of
// the reversed bottom block). The decomposition is thus two independent band decompositions, a few
// small solves at their ends, and the dense LU of R; a solve is per block one forward elimination
// (then the last rows of the back substitution, for R's right-hand side), the dense solve of R for the
// separator, and per block one back substitution after the separator's values are taken out of its
// last rows. Both phases of either kind run the two blocks at the same time on two threads; the
// results agree with the sequential kernel to rounding (the pivots differ: they are chosen within each
// block).
//
// Storage is that of bandDecompose (kernels.h), with leadingDim >= max(2p + q + 1, 2q + p + 1) (the
// reversed block needs the second). After the decomposition the columns of T hold T's factors and IP(1..m0)
// its pivots; the columns of B hold the factors of the reversed block and IP(m0 + w + 1..n) its pivots
// (numbered inside the reversed block); the w separator columns hold in storage rows 1..w the LU of R
// (pivots in IP(m0 + 1..m0 + w)), in rows w + 1..w + q the entries of A_TS and in rows w + q + 1..
// w + q + p those of A_BS. The entries of A_ST and A_SB stay where they were (in the block columns, at
// storage places that the blocks' factors do not use). IP(n) is not the sign of the determinant.
//
// A zero pivot in a block or in R gives IER != 0 although the matrix may be regular (pivoting is
// restricted to each block): a caller who must factor every regular matrix factors a fresh copy with
// bandDecompose then. Nothing allocates; the scratch record holds what the phases hand on.
//
// Real and complex (the complex matrix as its real and imaginary parts, as in kernels.h).
#pragma once

namespace taviro::linalg {

// Separator widths up to this (w = max(p, q)); wider bands are not split.
inline constexpr int kBandPartitionMaxWidth = 16;

// How one matrix is split; topOrder = 0 when it is not (then the sequential kernels apply).
struct BandPartition {
  int n = 0;
  int leadingDim = 0;
  int lower = 0;        // p
  int upper = 0;        // q
  int width = 0;        // w = max(p, q)
  int topOrder = 0;     // m0: rows 1..m0
  int bottomFirst = 0;  // m0 + w + 1
  int bottomOrder = 0;  // n - m0 - w
  bool isSplit() const { return topOrder > 0; }
};

// The split for `blocks` blocks: two when blocks >= 2 and the band is wide enough to cut (1 <= p, q,
// w <= kBandPartitionMaxWidth, the leading dimension as above, and n at least 8(p + q + 1) + w so that
// each block is several bandwidths long); else not split.
BandPartition planBandPartition(int matrixOrder, int leadingDim, int lowerBandwidth, int upperBandwidth,
                                int blocks);

// What a decomposition or a solve hands from its block phases to its separator phase: per block the
// w x w (decomposition) or w (solve) values of its term of R or of R's right-hand side. The caller
// keeps one for the duration of one call sequence.
struct BandPartitionScratch {
  double termRe[2][kBandPartitionMaxWidth * kBandPartitionMaxWidth];
  double termIm[2][kBandPartitionMaxWidth * kBandPartitionMaxWidth];
};

// ---- Decomposition: the two blocks (block 0, 1, in any order or at the same time), then the separator.
// blockIER: 0, or the step of the block's zero pivot. IER: 0, or nonzero when a block or R is singular.
void bandPartitionDecomposeBlock(const BandPartition& plan, double* A, int* IP, int block,
                                 BandPartitionScratch& scratch, int& blockIER);
void bandPartitionDecomposeSeparator(const BandPartition& plan, double* A, int* IP, const int blockIER[2],
                                     BandPartitionScratch& scratch, int& IER);
void bandPartitionDecomposeBlockComplex(const BandPartition& plan, double* AR, double* AI, int* IP, int block,
                                        BandPartitionScratch& scratch, int& blockIER);
void bandPartitionDecomposeSeparatorComplex(const BandPartition& plan, double* AR, double* AI, int* IP,
                                            const int blockIER[2], BandPartitionScratch& scratch, int& IER);

// ---- Solve (after IER = 0): forward for both blocks, the separator, back for both blocks.
void bandPartitionSolveForward(const BandPartition& plan, const double* A, const int* IP, double* B,
                               int block, BandPartitionScratch& scratch);
void bandPartitionSolveSeparator(const BandPartition& plan, const double* A, const int* IP, double* B,
                                 const BandPartitionScratch& scratch);
void bandPartitionSolveBack(const BandPartition& plan, const double* A, const int* IP, double* B, int block);
void bandPartitionSolveForwardComplex(const BandPartition& plan, const double* AR, const double* AI,
                                      const int* IP, double* BR, double* BI, int block,
                                      BandPartitionScratch& scratch);
void bandPartitionSolveSeparatorComplex(const BandPartition& plan, const double* AR, const double* AI,
                                        const int* IP, double* BR, double* BI,
                                        const BandPartitionScratch& scratch);
void bandPartitionSolveBackComplex(const BandPartition& plan, const double* AR, const double* AI,
                                   const int* IP, double* BR, double* BI, int block);

// The phases in order on the calling thread (tests, and callers without threads). A plan that is not
// split calls bandDecompose / bandSolve (and their complex twins) instead.
void bandDecomposePartitioned(const BandPartition& plan, double* A, int* IP, int& IER);
void bandSolvePartitioned(const BandPartition& plan, const double* A, double* B, const int* IP);
void bandDecomposePartitionedComplex(const BandPartition& plan, double* AR, double* AI, int* IP, int& IER);
void bandSolvePartitionedComplex(const BandPartition& plan, const double* AR, const double* AI, double* BR,
                                 double* BI, const int* IP);

}  // namespace taviro::linalg
