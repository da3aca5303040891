// The decompositions of one stage set: the real stage matrix and the complex ones of the current stage
// count, which are independent of one another and so run at the same time on a machine with more than
// one core (internal/task_set.h). The results are those of decomposeRealStage followed by
// decomposeComplexStage for each pair, bit for bit; the difference is that all matrices are factored
// even when an earlier one turns out singular, so the caller examines the IERs in the order of the
// sequential calls and acts on the first nonzero one.
#pragma once

#include <stage/stage.h>

namespace taviro::stage {

// One complex stage matrix of the set: its shift, where it goes, and its IER on return.
struct ComplexStageTarget {
  double shiftRe = 0.0;
  double shiftIm = 0.0;
  double* E2R = nullptr;
  double* E2I = nullptr;
  int* complexPivots = nullptr;
  int IER = 0;
};

// The first solve's right-hand sides of a three- or five-stage set, for a structure that
// eliminatesInsideDecomposition (stage.h): real for the real matrix, complexRe[k] + i complexIm[k] for
// complex matrix k; each is eliminated forward inside the decomposition of its matrix.
struct StageRightHandSides {
  double* real = nullptr;
  double* complexRe[2] = {nullptr, nullptr};
  double* complexIm[2] = {nullptr, nullptr};
};

// E1 = realShift*M - J and the pairCount complex matrices, each factored in place. For the Hessenberg
// kind the real decomposition (which reduces FJAC once per Jacobian) runs first, the complex ones
// after it. With right-hand sides (pairCount 1 or 2) they are eliminated forward as well.
void decomposeStageSet(StageStructure& structure, double realShift, double* E1, int ldE, int* realPivots,
                       int& realIER, bool& hessReductionDue, ComplexStageTarget* pairs, int pairCount,
                       const StageRightHandSides* rightHandSides = nullptr);

}  // namespace taviro::stage
