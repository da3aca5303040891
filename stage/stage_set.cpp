// One stage set decomposed as independent tasks (stage_set.h). The complex matrices come first in the
// task order because each costs about four times the real one: with fewer cores than matrices the
// longest ones start first.
#include <stage/internal/task_set.h>
#include <stage/stage_set.h>

namespace taviro::stage {

namespace {

// Below this order a set runs in order on the calling thread: handing the matrices to other threads
// would cost more than it saves.
constexpr int kSmallestParallelOrder = 48;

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
};

void decomposeTask(void* context, int taskIndex) {
  StageSet& set = *static_cast<StageSet*>(context);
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
                       int& realIER, bool& hessReductionDue, ComplexStageTarget* pairs, int pairCount) {
  // The Hessenberg kind reduces FJAC in the real decomposition, which the complex ones then read.
  const bool realFirst = structure.stageKind == StageSystemKind::hessenberg;
  StageSet set{&structure, realShift,         E1,    ldE,       realPivots,
               &realIER,   &hessReductionDue, pairs, pairCount, !realFirst};
  if (realFirst) {
    decomposeRealStage(structure, realShift, E1, ldE, realPivots, realIER, hessReductionDue);
  }
  const int taskCount = pairCount + (set.includesReal ? 1 : 0);
  if (structure.reducedSize < kSmallestParallelOrder) {
    for (int i = 0; i < taskCount; ++i) {
      decomposeTask(&set, i);
    }
    return;
  }
  internal::runTaskSet(taskCount, decomposeTask, &set);
}

}  // namespace taviro::stage
