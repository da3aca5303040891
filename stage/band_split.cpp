// Split band stage matrices on the worker pool (internal/band_split.h).
#include <stage/internal/band_split.h>
#include <stage/internal/task_set.h>

namespace taviro::stage::internal {

namespace {

// Factors large band stage matrices as two blocks joined by a separator, and solves with those
// factors. A decomposition runs in three phases: separator columns are assembled on the calling
// thread, the blocks of every matrix run as one task set, and the separators are then factored in
// turn. A solve likewise runs forward block tasks, the separator solve and back block tasks. The
// phases communicate through the caller's arrays and a context struct on the caller's stack, which
// outlives the tasks because runTaskSet returns only when all are done. A mark left in the pivots
// tells later solves which kind of factors they hold.
struct SplitDecomposition {
  const StageStructure* structure;
  const linalg::BandPartition* plan;
  SplitStageMatrix* matrices;
};

// Task 2m + b: block b of matrix m, its columns assembled and factored.
void decomposeBlockTask(void* context, int taskIndex) {
  const SplitDecomposition& set = *static_cast<const SplitDecomposition*>(context);
  const linalg::BandPartition& plan = *set.plan;
  // Task 5, for example, is block 1 of matrix 2.
  SplitStageMatrix& m = set.matrices[taskIndex / 2];
  const int block = taskIndex % 2;
  // The ranges leave out the separator's columns: both tasks of a matrix read them, so assembling
  // them here would be a data race.
  const int first = block == 0 ? 1 : plan.bottomFirst;
  const int last = block == 0 ? plan.topOrder : plan.n;
  if (m.isComplex) {
    assembleComplexBandColumns(*set.structure, m.shiftRe, m.shiftIm, m.re, m.im, plan.leadingDim, first,
                               last);
    // Each block reports into its own blockIER entry, so neither task overwrites the other's
    // failure.
    linalg::bandPartitionDecomposeBlockComplex(plan, m.re, m.im, m.pivots, block, m.scratch,
                                               m.blockIER[block]);
  } else {
    assembleRealBandColumns(*set.structure, m.shiftRe, m.re, plan.leadingDim, first, last);
    linalg::bandPartitionDecomposeBlock(plan, m.re, m.pivots, block, m.scratch, m.blockIER[block]);
  }
}

// One solve's matrices and right-hand sides: up to one real and one complex.
struct SplitSolve {
  const linalg::BandPartition* plan;
  const double* E;  // nullptr: no real system
  const int* pivots;
  double* x;
  const double* ER;  // nullptr: no complex system
  const double* EI;
  const int* complexPivots;
  double* xr;
  double* xi;
  // Carried from the forward tasks to the separator solve. The real and complex systems need one
  // each because their tasks may run at the same time.
  linalg::BandPartitionScratch realScratch;
  linalg::BandPartitionScratch complexScratch;
  // Changed only between task sets, so the tasks can read it without synchronisation.
  bool forward;
};

// Tasks: the complex system's two blocks first (the longer ones), then the real system's.
void solveBlockTask(void* context, int taskIndex) {
  SplitSolve& s = *static_cast<SplitSolve*>(context);
  // With both systems, tasks 0 and 1 are complex and 2 and 3 real; with no complex system, tasks 0
  // and 1 are the real ones.
  const bool complex = s.ER != nullptr && taskIndex < 2;
  const int block = taskIndex % 2;
  if (complex) {
    if (s.forward)
      linalg::bandPartitionSolveForwardComplex(*s.plan, s.ER, s.EI, s.complexPivots, s.xr, s.xi, block,
                                               s.complexScratch);
    else
      linalg::bandPartitionSolveBackComplex(*s.plan, s.ER, s.EI, s.complexPivots, s.xr, s.xi, block);
    return;
  }
  if (s.forward)
    linalg::bandPartitionSolveForward(*s.plan, s.E, s.pivots, s.x, block, s.realScratch);
  else
    linalg::bandPartitionSolveBack(*s.plan, s.E, s.pivots, s.x, block);
}

void solveSplit(SplitSolve& s) {
  const int taskCount = (s.E != nullptr ? 2 : 0) + (s.ER != nullptr ? 2 : 0);
  s.forward = true;
  runTaskSet(taskCount, solveBlockTask, &s);
  // Both forward blocks must be finished here, and the back tasks need the separator's solution.
  if (s.ER != nullptr)
    linalg::bandPartitionSolveSeparatorComplex(*s.plan, s.ER, s.EI, s.complexPivots, s.xr, s.xi,
                                               s.complexScratch);
  if (s.E != nullptr)
    linalg::bandPartitionSolveSeparator(*s.plan, s.E, s.pivots, s.x, s.realScratch);
  s.forward = false;
  runTaskSet(taskCount, solveBlockTask, &s);
}

}  // namespace

// Solves call this again instead of storing the plan, so it must depend only on values that stay
// the same between decomposition and solve. Bordered structures are not filtered out here; the
// routines in stage.cpp branch off for them first.
linalg::BandPartition stageBandPartition(const StageStructure& structure, int ldE) {
  const int n = structure.reducedSize;
  const int p = structure.band.lowerBandE;
  const int q = structure.band.upperBandE;
  const bool wanted =
      structure.stageKind == StageSystemKind::bandJacobian && n >= kSmallestSplitOrder && taskSetWidth() >= 2;
  return linalg::planBandPartition(n, ldE, p, q, wanted ? 2 : 1);
}

void decomposeSplitStageMatrices(const StageStructure& structure, const linalg::BandPartition& plan,
                                 SplitStageMatrix* matrices, int count) {
  // The separators' columns are read by both blocks' tasks: they are assembled before them.
  const int first = plan.topOrder + 1;
  // With topOrder 100 and width 8 these are columns 101 to 108.
  const int last = plan.topOrder + plan.width;
  for (int i = 0; i < count; ++i) {
    SplitStageMatrix& m = matrices[i];
    if (m.isComplex)
      assembleComplexBandColumns(structure, m.shiftRe, m.shiftIm, m.re, m.im, plan.leadingDim, first, last);
    else
      assembleRealBandColumns(structure, m.shiftRe, m.re, plan.leadingDim, first, last);
  }
  SplitDecomposition set{&structure, &plan, matrices};
  runTaskSet(2 * count, decomposeBlockTask, &set);
  for (int i = 0; i < count; ++i) {
    SplitStageMatrix& m = matrices[i];
    if (m.isComplex)
      linalg::bandPartitionDecomposeSeparatorComplex(plan, m.re, m.im, m.pivots, m.blockIER, m.scratch,
                                                     *m.IER);
    else
      linalg::bandPartitionDecomposeSeparator(plan, m.re, m.pivots, m.blockIER, m.scratch, *m.IER);
    if (*m.IER == 0) {
      // Set only after success. With topOrder 100 and width 8 this is pivots[107].
      m.pivots[plan.topOrder + plan.width - 1] = kSplitFactorsMark;
    } else if (m.isComplex) {
      // The split has already overwritten the storage, so the matrix is assembled afresh; IER then
      // reports the sequential result.
      decomposeComplexBandSequential(structure, m.shiftRe, m.shiftIm, m.re, m.im, plan.leadingDim, m.pivots,
                                     *m.IER);
    } else {
      decomposeRealBandSequential(structure, m.shiftRe, m.re, plan.leadingDim, m.pivots, *m.IER);
    }
  }
}

// The pivots must carry the split mark; x is overwritten with the solution.
void solveSplitReal(const linalg::BandPartition& plan, const double* E, const int* pivots, double* x) {
  SplitSolve s{&plan, E, pivots, x, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, true};
  solveSplit(s);
}

void solveSplitComplex(const linalg::BandPartition& plan, const double* ER, const double* EI,
                       const int* pivots, double* xr, double* xi) {
  SplitSolve s{&plan, nullptr, nullptr, nullptr, ER, EI, pivots, xr, xi, {}, {}, true};
  solveSplit(s);
}

// Both matrices must hold split factors; solveThreeStage solves them separately when only one
// does.
void solveSplitRealAndComplex(const linalg::BandPartition& plan, const double* E, const double* ER,
                              const double* EI, const int* pivots, const int* complexPivots, double* x,
                              double* xr, double* xi) {
  SplitSolve s{&plan, E, pivots, x, ER, EI, complexPivots, xr, xi, {}, {}, true};
  solveSplit(s);
}

}  // namespace taviro::stage::internal
