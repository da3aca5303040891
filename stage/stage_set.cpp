// One stage set decomposed as independent tasks (stage_set.h). The complex matrices come first in the
// task order because each costs about four times the real one: with fewer cores than matrices the
// longest ones start first. Large plain band matrices are split in two blocks each
// (internal/band_split.h), and all the blocks of the set are one set of tasks.
#include <stage/internal/band_split.h>
#include <stage/internal/pool_cost.h>
#include <stage/internal/task_set.h>
#include <stage/stage_set.h>

#include <cassert>
#include <chrono>

namespace taviro::stage {

namespace {

// The most matrices of one set: the real one and three complex ones (seven stages).
constexpr int kMostSetMatrices = 4;

// Below this order a set always runs in order on the calling thread: its matrices take a few
// microseconds, less than handing them to other threads costs.
constexpr int kSmallestParallelOrder = 48;

// From that order on, whether the sets of one shape (order, kind, pair count) are worth handing to the
// pool is decided once per shape and thread, by timing the first such set on the calling thread and
// comparing that with the pool's measured hand-over (internal/pool_cost.h). The results are the same
// bits either way. One remembered shape per pair count, so that a run that changes its stage count
// does not time again.
struct ParallelChoice {
  int order = -1;
  StageSystemKind kind = StageSystemKind::fullJacobian;
  bool parallel = false;
};
thread_local ParallelChoice choices[kMostSetMatrices];

struct StageSet {
  StageStructure* structure;
  double realShift;
  double* E1;
  int ldE;
  int* realPivots;
  int* realIER;
  bool* hessReductionDue;
  ComplexStageTarget* pairs;
  int pairCount;
  bool includesReal;
  const StageRightHandSides* rightHandSides;  // nullptr: none
};

void decomposeTask(void* context, int taskIndex) {
  StageSet& set = *static_cast<StageSet*>(context);
  const StageRightHandSides* rhs = set.rightHandSides;
  if (rhs != nullptr) {
    if (taskIndex < set.pairCount) {
      ComplexStageTarget& pair = set.pairs[taskIndex];
      decomposeComplexStageEliminating(*set.structure, pair.shiftRe, pair.shiftIm, pair.E2R, pair.E2I,
                                       set.ldE, pair.complexPivots, pair.IER, rhs->complexRe[taskIndex],
                                       rhs->complexIm[taskIndex]);
      return;
    }
    decomposeRealStageEliminating(*set.structure, set.realShift, set.E1, set.ldE, set.realPivots,
                                  *set.realIER, rhs->real);
    return;
  }
  if (taskIndex < set.pairCount) {
    ComplexStageTarget& pair = set.pairs[taskIndex];
    decomposeComplexStage(*set.structure, pair.shiftRe, pair.shiftIm, pair.E2R, pair.E2I, set.ldE,
                          pair.complexPivots, pair.IER);
    return;
  }
  decomposeRealStage(*set.structure, set.realShift, set.E1, set.ldE, set.realPivots, *set.realIER,
                     *set.hessReductionDue);
}

}  // namespace

void decomposeStageSet(StageStructure& structure, double realShift, double* E1, int ldE, int* realPivots,
                       int& realIER, bool& hessReductionDue, ComplexStageTarget* pairs, int pairCount,
                       const StageRightHandSides* rightHandSides) {
  // The Hessenberg kind reduces FJAC in the real decomposition, which the complex ones then read.
  const bool realFirst = structure.stageKind == StageSystemKind::hessenberg;
  StageSet set{&structure,        realShift, E1,        ldE,        realPivots,    &realIER,
               &hessReductionDue, pairs,     pairCount, !realFirst, rightHandSides};
  // Only the unsplit plain band kind eliminates inside its decompositions.
  assert(rightHandSides == nullptr ||
         (pairCount >= 1 && pairCount <= 2 && eliminatesInsideDecomposition(structure, ldE)));
  if (realFirst) {
    decomposeRealStage(structure, realShift, E1, ldE, realPivots, realIER, hessReductionDue);
  }
  if (!realFirst && pairCount < kMostSetMatrices) {
    // Large plain band matrices: every matrix in two blocks, all blocks as one set of tasks.
    const linalg::BandPartition plan = internal::stageBandPartition(structure, ldE);
    if (plan.isSplit()) {
      internal::SplitStageMatrix matrices[kMostSetMatrices];
      for (int i = 0; i < pairCount; ++i) {
        internal::SplitStageMatrix& m = matrices[i];
        m.isComplex = true;
        m.shiftRe = pairs[i].shiftRe;
        m.shiftIm = pairs[i].shiftIm;
        m.re = pairs[i].E2R;
        m.im = pairs[i].E2I;
        m.pivots = pairs[i].complexPivots;
        m.IER = &pairs[i].IER;
      }
      internal::SplitStageMatrix& real = matrices[pairCount];
      real.shiftRe = realShift;
      real.re = E1;
      real.pivots = realPivots;
      real.IER = &realIER;
      internal::decomposeSplitStageMatrices(structure, plan, matrices, pairCount + 1);
      hessReductionDue = false;
      return;
    }
  }
  const int taskCount = pairCount + (set.includesReal ? 1 : 0);
  if (structure.reducedSize < kSmallestParallelOrder || taskCount <= 1 || pairCount >= kMostSetMatrices) {
    for (int i = 0; i < taskCount; ++i) {
      decomposeTask(&set, i);
    }
    return;
  }
  ParallelChoice& choice = choices[pairCount];
  if (choice.order != structure.reducedSize || choice.kind != structure.stageKind) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < taskCount; ++i) {
      decomposeTask(&set, i);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    choice = {structure.reducedSize, structure.stageKind, internal::poolPays(seconds)};
    return;
  }
  if (!choice.parallel) {
    for (int i = 0; i < taskCount; ++i) {
      decomposeTask(&set, i);
    }
    return;
  }
  internal::runTaskSet(taskCount, decomposeTask, &set);
}

}  // namespace taviro::stage
