// The structure side of the integrator's entry: which kind of stage system the caller's bandwidth
// arguments call for, the leading dimensions that follow from it, and the one cut of WORK and IWORK
// into the named pieces of RadauWorkspace.
#pragma once

#include <integrator/internal/core.h>

#include <cstdint>

namespace taviro::radau::internal {

using taviro::stage::StageSystemKind;

// Array lengths are counted in 64 bits, so that no request of the caller can wrap around; a length
// that would not even fit there saturates at the largest 64-bit value.
using Size = std::int64_t;
Size sizeSum(Size a, Size b);      // a, b >= 0
Size sizeProduct(Size a, Size b);  // a, b >= 0

// The caller's structure arguments; jacLowerBandwidth >= reducedSize stands for a full Jacobian,
// massLowerBandwidth == reducedSize for a full mass matrix.
struct StructureRequest {
  int n = 0;
  int reducedSize = 0;
  bool hessenbergRequested = false;
  bool hasMassMatrix = false;
  int jacLowerBandwidth = 0;
  int jacUpperBandwidth = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
};

struct StructureChoice {
  StageSystemKind stageKind = StageSystemKind::fullJacobian;  // base kind, without second-order offset
  bool isBanded = false;                                      // band Jacobian
  bool isFullMass = false;                                    // with a mass matrix: full storage
  int jacLowerBandwidth = 0;  // reducedSize for a full Jacobian, otherwise as requested
  int jacUpperBandwidth = 0;
  Size ldJac = 0;  // rows of FJAC
  Size ldE = 0;    // rows of E1 and of each half of every EE2 pair
  Size ldMas = 0;  // rows of FMAS; 0 without a mass matrix (routines receive max(1, ldMas))
};

// Pure: no check is made here (the entry refuses what does not fit, see radau_entry.cpp).
StructureChoice chooseStructure(const StructureRequest& request);

// Where a piece lies: WORK(firstSlot) ... WORK(firstSlot + length - 1), likewise for IWORK.
struct PieceExtent {
  Size firstSlot = 0;
  Size length = 0;
};

// The dimensions the partition depends on; s = maxStages (after rounding), every value >= 0.
struct WorkspaceShape {
  int n = 0;
  int reducedSize = 0;
  int maxStages = 7;
  Size ldJac = 0;
  Size ldE = 0;
  Size ldMas = 0;       // 0 without a mass matrix
  int borderCount = 0;  // a bordered band: border of FJAC and Schur complements of E1, EE2
};

// clang-format off
struct WorkspacePlan {
  // WORK, back to back from WORK(21):
  PieceExtent ZZ;          // s*n
  PieceExtent Y0;          // n
  PieceExtent SCAL;        // n
  PieceExtent FF;          // max(s, 2)*n
  PieceExtent CONT;        // (s + 1)*n
  PieceExtent FJAC;        // ldJac*n (+ 2*b*n, b = borderCount)
  PieceExtent FMAS;        // ldMas*r
  PieceExtent E1;          // ldE*r (+ b*n)
  PieceExtent EE2;         // (ldE*r (+ b*n))*(s - 1)
  // IWORK, back to back from IWORK(21):
  PieceExtent realPivots;  // r
  PieceExtent IP2;         // (s - 1)*r/2
  PieceExtent IPHES;       // r
  Size minimumLWORK = 0;   // last slot of EE2
  Size minimumLIWORK = 0;  // last slot of IPHES
};
// clang-format on

struct WorkspaceCut {
  WorkspacePlan plan;
  bool workFits = false;   // LWORK >= plan.minimumLWORK
  bool iworkFits = false;  // LIWORK >= plan.minimumLIWORK
  RadauWorkspace pieces;   // set only when both fit; null pointers otherwise
};

// The one place that decides where each piece of the work arrays lies and the only code that adds
// offsets to WORK and IWORK. The pointers are formed only when both arrays are long enough, so a short
// array is never addressed beyond its end. Pieces of length 0 point at the slot where they would start.
WorkspaceCut cutWorkspace(const WorkspaceShape& shape, double* WORK, int LWORK, int* IWORK, int LIWORK);

}  // namespace taviro::radau::internal
