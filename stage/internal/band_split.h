// The band stage matrices of the plain band kind (band Jacobian, no mass matrix, no second-order
// structure) split in two blocks and a separator (linalg/band_partitioned.h) when they are large and
// the worker pool has more than one thread: the blocks of every matrix of a stage set are assembled
// and factored as tasks of one set, and each solve runs its two blocks (of each matrix) as tasks.
//
// Whether a matrix is split depends only on its structure, its leading dimension and the pool's width,
// never on timing, so that the decomposition and every later solve agree on it and a run gives the same
// results each time on the same machine. A split result agrees with the sequential kernels to
// rounding; TAVIRO_TASK_THREADS=1 (or a single core) keeps the sequential kernels and their bits.
#pragma once

#include <linalg/band_partitioned.h>
#include <stage/stage.h>

namespace taviro::stage::internal {

// From this order on a plain band stage matrix is split (bench/bench_band_partitioned: at order
// 3·10^5 the split decomposition on two threads takes 0.60 (real) and 0.74 (complex) of the sequential
// one, the solves about 0.6; below some 10^4 the pool's hand-over costs more than half a pass saves).
inline constexpr int kSmallestSplitOrder = 20000;

// The split of the structure's stage matrices, or an unsplit plan.
linalg::BandPartition stageBandPartition(const StageStructure& structure, int ldE);

// One stage matrix of a split decomposition: its shift and storage (imaginary part and shiftIm unused
// for the real one), its pivots and where its IER goes.
struct SplitStageMatrix {
  bool isComplex = false;
  double shiftRe = 0.0;
  double shiftIm = 0.0;
  double* re = nullptr;
  double* im = nullptr;
  int* pivots = nullptr;
  int* IER = nullptr;
  int blockIER[2] = {0, 0};
  linalg::BandPartitionScratch scratch;
};

// Written into the pivots of factors that are split (at IP(m0 + w), which no solve reads): factors
// of the sequential kernel never hold it there (a row number), so that a matrix whose split failed
// and that was factored again by the sequential kernel is solved by it.
inline constexpr int kSplitFactorsMark = -0x5D117;
inline bool holdsSplitFactors(const linalg::BandPartition& plan, const int* pivots) {
  return plan.isSplit() && pivots[plan.topOrder + plan.width - 1] == kSplitFactorsMark;
}

// Assembles and factors `count` matrices of one split plan: their separator columns first, then the
// two blocks of each as tasks of one set (in the order given: the longest first), then each separator.
// A matrix whose split meets a zero pivot (in a block, or in the separator's system, which need not
// mean that the matrix is singular) is factored again by the sequential kernel, from its Jacobian.
void decomposeSplitStageMatrices(const StageStructure& structure, const linalg::BandPartition& plan,
                                 SplitStageMatrix* matrices, int count);

// Solves with split factors, the blocks as tasks.
void solveSplitReal(const linalg::BandPartition& plan, const double* E, const int* pivots, double* x);
void solveSplitComplex(const linalg::BandPartition& plan, const double* ER, const double* EI,
                       const int* pivots, double* xr, double* xi);
void solveSplitRealAndComplex(const linalg::BandPartition& plan, const double* E, const double* ER,
                              const double* EI, const int* pivots, const int* complexPivots, double* x,
                              double* xr, double* xi);

// Columns first..last of the plain band stage matrices (stage.cpp), as the decompositions that
// assemble inside themselves write them.
void assembleRealBandColumns(const StageStructure& structure, double realShift, double* E1, int ldE,
                             int first, int last);
void assembleComplexBandColumns(const StageStructure& structure, double shiftRe, double shiftIm, double* E2R,
                                double* E2I, int ldE, int first, int last);
// The sequential decompositions of the plain band kind, assembling inside themselves (stage.cpp).
void decomposeRealBandSequential(const StageStructure& structure, double realShift, double* E1, int ldE,
                                 int* realPivots, int& IER);
void decomposeComplexBandSequential(const StageStructure& structure, double shiftRe, double shiftIm,
                                    double* E2R, double* E2I, int ldE, int* complexPivots, int& IER);

}  // namespace taviro::stage::internal
