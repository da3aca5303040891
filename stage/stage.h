// Stage-system routines of the Radau IIA integrator: assembly and LU decomposition of the real stage
// matrix realShift*M - J and of the complex stage matrices (shiftRe + i*shiftIm)*M - J, and the
// solution of the transformed stage equations with those factors.
//
// These routines call only the kernels of <linalg/kernels.h>. The structure of the stage systems
// (the twelve values common to every routine, the kind and the band layout) is handed over as one
// StageStructure record, filled once by the integrator before the first step. Conventions as in
// kernels.h: column-major storage, rows and columns counted from 1, the caller owns every array,
// nothing allocates.
#pragma once

namespace taviro::stage {

// Which storage and kernels the stage systems use. The integrator adds secondOrderOffset when the
// problem has second-order structure. Values 6, 8, 9 and 10 are never produced: the routines return
// at once for them without writing anything. Any other value outside 1..15 is handled like 1.
enum class StageSystemKind : int {
  fullJacobian = 1,          // full Jacobian, no mass matrix
  bandJacobian = 2,          // band Jacobian, no mass matrix
  fullJacobianBandMass = 3,  // full Jacobian, band mass matrix
  bandJacobianBandMass = 4,  // band Jacobian, band mass matrix
  fullJacobianFullMass = 5,  // full Jacobian, full mass matrix
  hessenberg = 7,            // full Jacobian reduced to Hessenberg form, no mass matrix
  secondOrderFull = 11,      // the kinds 11..15 are 1..5 with second-order structure
  secondOrderBand = 12,
  secondOrderFullBandMass = 13,
  secondOrderBandBandMass = 14,
  secondOrderFullFullMass = 15,
};
inline constexpr int secondOrderOffset = 10;

// Band geometry shared by the core and every stage routine; written once per integration.
struct BandLayout {
  int lowerBandE = 0;    // jacLowerBandwidth: lower bandwidth of the stage matrices
  int upperBandE = 0;    // jacUpperBandwidth: upper bandwidth of the stage matrices
  int jacBandRows = 0;   // jacLowerBandwidth + jacUpperBandwidth + 1: stored rows of a band FJAC
  int masBandRows = 0;   // massLowerBandwidth + massUpperBandwidth + 1: stored rows of a band FMAS
  int diagRow = 0;       // lowerBandE + upperBandE + 1: storage row of the diagonal in E1, E2R, E2I
  int masRowOffset = 0;  // lowerBandE + upperBandE - massUpperBandwidth: FMAS row r lands in E row r + this
  int masDiagRow = 0;    // massUpperBandwidth + 1: storage row of the diagonal in a band FMAS
};
BandLayout makeBandLayout(int jacLowerBandwidth, int jacUpperBandwidth, int massLowerBandwidth,
                          int massUpperBandwidth);

// The structure of the stage systems: the values every stage routine receives.
struct StageStructure {
  int n = 0;                  // number of equations
  double* FJAC = nullptr;     // Jacobian of equations secondOrderCount+1..n (reduced in place for kind 7)
  int ldJac = 0;              // leading dimension of FJAC
  int jacLowerBandwidth = 0;  // bandwidths of the Jacobian (reducedSize when full)
  int jacUpperBandwidth = 0;
  const double* FMAS = nullptr;  // mass matrix of order reducedSize (unused without one)
  int ldMas = 1;                 // max(1, leading dimension of FMAS)
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  int secondOrderCount = 0;  // leading components whose derivative is component i + secondOrderStride
  int secondOrderStride = 0;
  int reducedSize = 0;  // n - secondOrderCount: order of every stage matrix
  StageSystemKind stageKind = StageSystemKind::fullJacobian;
  BandLayout band;
  int* IPHES = nullptr;  // interchanges of the Hessenberg reduction (kind 7), reducedSize entries
  // A bordered band (kinds 2 and 4 only): the trailing borderCount components are coupled to every
  // other one, so their rows and columns of J lie beside the band (see "Bordered band" below).
  int borderCount = 0;
};

// ---- Bordered band --------------------------------------------------------------------------------
// With borderCount = b > 0 the matrix of order n is a band of order m = n - b (components 1..m) with b
// dense rows and columns behind it:
//
//   J = [ A  B ]   A: the band, B: m x b (the border columns),
//       [ C  D ]   C: b x m (the border rows), D: b x b.
//
// FJAC holds A in its band storage (columns 1..m; what the storage holds for rows or columns m + 1..n
// is never read), followed at FJAC + ldJac*n by the b border columns J(1..n, m + c), n entries each,
// and then the b border rows J(m + r, 1..n), n entries each (D is read from the columns). The mass
// matrix is the identity or a band whose entries in the border rows and columns are on the diagonal
// only. Each stage matrix E = shift*M - J is factored by its Schur complement: the band part A_E by
// the band kernels (pivots at IP(1..m)), W = A_E^-1 B_E (b band solves), and the dense b x b
// complement S = D_E - C_E W (pivots at IP(m + 1..n)); W and S follow the band storage of E, at
// E + ldE*n: b columns of m, then S with leading dimension b (b*n entries in all, for the real and
// the imaginary part each of a complex matrix). A solve costs one band solve and 2 b m products more,
// so the cost stays linear in n. A zero pivot of A_E is reported as its step, one of S as m + its
// step.
inline constexpr long long borderedExtent(long long n, long long borderCount) {
  return borderCount * n;
}

// E1 = realShift*M - J, factored in place (pivots in realPivots). For kind 7 the Jacobian is first
// reduced to Hessenberg form when hessReductionDue is set; the flag is cleared in any case.
void decomposeRealStage(StageStructure& structure, double realShift, double* E1, int ldE, int* realPivots,
                        int& IER, bool& hessReductionDue);
// E2 = (shiftRe + i*shiftIm)*M - J as real part E2R and imaginary part E2I, factored in place.
void decomposeComplexStage(const StageStructure& structure, double shiftRe, double shiftIm, double* E2R,
                           double* E2I, int ldE, int* complexPivots, int& IER);

// Real block: (realShift*M - J) x = Z1 - realShift*M*F1; x replaces Z1.
void solveRealStage(const StageStructure& structure, double realShift, const double* E1, int ldE, double* Z1,
                    const double* F1, const int* realPivots);
// Complex block: ((shiftRe + i shiftIm) M - J) x = (Z2 + i Z3) - (shiftRe + i shiftIm) M (F2 + i F3).
void solveComplexStage(const StageStructure& structure, double shiftRe, double shiftIm, const double* E2R,
                       const double* E2I, int ldE, double* Z2, double* Z3, const double* F2, const double* F3,
                       const int* complexPivots);
// The real block and one complex block in one pass (three-stage method); equal to the two above.
void solveThreeStage(const StageStructure& structure, double realShift, double shiftRe, double shiftIm,
                     const double* E1, const double* E2R, const double* E2I, int ldE, double* Z1, double* Z2,
                     double* Z3, const double* F1, const double* F2, const double* F3, const int* realPivots,
                     const int* complexPivots);
// One complex block of solveStageSet: shift, factors, pivots, Z2 + i Z3 and F2 + i F3 as for
// solveComplexStage.
struct ComplexStageSolve {
  double shiftRe = 0.0;
  double shiftIm = 0.0;
  const double* E2R = nullptr;
  const double* E2I = nullptr;
  double* Z2 = nullptr;
  double* Z3 = nullptr;
  const double* F2 = nullptr;
  const double* F3 = nullptr;
  const int* pivots = nullptr;
};
// The real block and pairCount (2 or 3) complex blocks of the five- and seven-stage methods; equal to
// solveRealStage and solveComplexStage on each. The dense kernels without second-order structure run
// all the solves side by side, the others solveThreeStage on the real block and the first pair.
void solveStageSet(const StageStructure& structure, double realShift, const double* E1, int ldE, double* Z1,
                   const double* F1, const int* realPivots, const ComplexStageSolve* pairs, int pairCount);

// ---- The first solve inside the decompositions ------------------------------------------------------
// For the plain band kind (kind 2 without a border) whose matrices are not split, the first solve of a
// stage set after its decompositions can be made in three parts with the bits of the separate solve
// (solveThreeStage; five stages: solveRealStage and solveComplexStage): the right-hand-side updates
// before the decompositions, the forward elimination of each right-hand side inside the decomposition
// of its matrix (decomposeRealStageEliminating, decomposeComplexStageEliminating, or decomposeStageSet
// with the right-hand sides) while each column of the factors is still in cache, and the back
// substitutions after them. That saves a pass over the lower half of the factors. After a zero pivot
// the right-hand side is left partly eliminated.
//
// Whether a set of this structure is to be solved so: where that saves time, from 16 MB of factors on
// (3 ldE n doubles), where they no longer stay in the cache between the decompositions and a separate
// forward elimination.
bool eliminatesInsideDecomposition(const StageStructure& structure, int ldE);
// Z1 = Z1 - realShift*F1 and (Z2 + i Z3) = (Z2 + i Z3) - (shiftRe + i shiftIm)(F2 + i F3), as in
// solveThreeStage.
void updateThreeStageRightHandSides(const StageStructure& structure, double realShift, double shiftRe,
                                    double shiftIm, double* Z1, double* Z2, double* Z3, const double* F1,
                                    const double* F2, const double* F3);
// decomposeRealStage and decomposeComplexStage that also eliminate Z1 (Z2 + i Z3) forward.
void decomposeRealStageEliminating(const StageStructure& structure, double realShift, double* E1, int ldE,
                                   int* realPivots, int& IER, double* Z1);
void decomposeComplexStageEliminating(const StageStructure& structure, double shiftRe, double shiftIm,
                                      double* E2R, double* E2I, int ldE, int* complexPivots, int& IER,
                                      double* Z2, double* Z3);
// The back substitutions that end the solve.
void completeThreeStageSolve(const StageStructure& structure, const double* E1, const double* E2R,
                             const double* E2I, int ldE, double* Z1, double* Z2, double* Z3);
// The same parts of solveRealStage and solveComplexStage (five-stage method): the right-hand-side
// update before the decompositions, the back substitution after them.
void updateRealRightHandSide(const StageStructure& structure, double realShift, double* Z1, const double* F1);
void updateComplexRightHandSide(const StageStructure& structure, double shiftRe, double shiftIm, double* Z2,
                                double* Z3, const double* F2, const double* F3);
void completeRealStageSolve(const StageStructure& structure, const double* E1, int ldE, double* Z1);
void completeComplexStageSolve(const StageStructure& structure, const double* E2R, const double* E2I, int ldE,
                               double* Z2, double* Z3);

// For the error estimate: apply the inverse of the factored real stage matrix to v in place, exactly as
// solveRealStage does after its right-hand-side update (Hessenberg transformation, second-order
// elimination and back-substitution included).
void applyRealStageInverse(const StageStructure& structure, double realShift, const double* E1, int ldE,
                           double* v, const int* realPivots);
// result = P*v, the product with the (band or full, by kind) mass matrix over the given order.
void massTimesVector(const StageStructure& structure, int order, const double* v, double* result);

}  // namespace taviro::stage
