// A stage set factored on the worker pool equals the sequential calls bit for bit: the real stage matrix
// and one to three complex ones, dense and Hessenberg kinds, a singular real matrix among them (all
// matrices are still factored and each IER is its own).
#include <gtest/gtest.h>
#include <linalg/kernels.h>
#include <stage/stage_set.h>

#include <string>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::stage {
namespace {

using linalg_test::ComplexMatrix;
using linalg_test::kIntSentinel;
using linalg_test::Matrix;
using linalg_test::Random;

// Each row describes one real stage matrix plus pairCount complex ones, all of order n with
// leading dimension n. A row may ask for at most three pairs, because kShiftRe, kShiftIm and the
// pairs array in the test hold three entries each.
struct SetCase {
  const char* name;
  StageSystemKind kind;
  int n;
  int pairCount;
  bool singularReal;  // realShift equals FJAC(1, 1) in a first column that is otherwise zero
};

// clang-format off
const SetCase kSetCases[] = {
    {"one real, three complex",          StageSystemKind::fullJacobian, 160, 3, false},
    {"one real, one complex",            StageSystemKind::fullJacobian, 150, 1, false},
    {"real alone",                       StageSystemKind::fullJacobian,  97, 0, false},
    {"below the parallel order",         StageSystemKind::fullJacobian,  20, 3, false},
    {"singular real, complex factored",  StageSystemKind::fullJacobian, 120, 2, true},
    {"Hessenberg: real reduces first",   StageSystemKind::hessenberg,    90, 2, false},
};
// clang-format on

struct SetRun {
  // Each run owns its copy of the Jacobian, because the Hessenberg kind reduces FJAC in place.
  // With a shared matrix the second run would start from one that is already reduced.
  Matrix FJAC;
  Matrix E1;
  std::vector<ComplexMatrix> E2;
  std::vector<std::vector<int>> pivots;  // [0] real, then one per pair
  std::vector<int> IER;
  std::vector<int> IPHES;
};

// Both runs start from the same fill values, so a pivot or IER that one path writes and the other
// leaves alone shows up in the comparison. The pivot list has pairCount + 1 entries even without
// pairs, since entry 0 belongs to the real matrix.
SetRun makeRun(const SetCase& c, const Matrix& FJAC) {
  SetRun run{FJAC, Matrix(c.n, c.n), {}, {}, {}, std::vector<int>(static_cast<std::size_t>(c.n), 0)};
  for (int pair = 0; pair < c.pairCount; ++pair) {
    run.E2.emplace_back(c.n, c.n);
  }
  run.pivots.assign(static_cast<std::size_t>(c.pairCount) + 1, std::vector<int>(c.n, kIntSentinel));
  run.IER.assign(static_cast<std::size_t>(c.pairCount) + 1, -1);
  return run;
}

// The structure keeps raw pointers into run, so run must outlive it and its arrays must not be
// reallocated in the meantime.
StageStructure structureOf(const SetCase& c, SetRun& run) {
  StageStructure structure;
  structure.n = c.n;
  structure.FJAC = run.FJAC.data();
  structure.ldJac = c.n;
  // Bandwidths of n cover the whole matrix, as i - j stays below n for every entry.
  structure.jacLowerBandwidth = c.n;
  structure.jacUpperBandwidth = c.n;
  structure.reducedSize = c.n;
  structure.stageKind = c.kind;
  structure.band = makeBandLayout(c.n, c.n, 0, 0);
  structure.IPHES = run.IPHES.data();
  return structure;
}

constexpr double kRealShift = 3.5;
// Indexed by pair. The values differ from pair to pair, so factors written to the wrong pair's
// storage would not compare equal.
constexpr double kShiftRe[] = {2.75, 1.5, 0.625};
constexpr double kShiftIm[] = {1.25, 2.5, 3.0};

TEST(StageSet, EqualsTheSequentialDecompositionsBitForBit) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.name);
    Random rng(static_cast<std::uint64_t>(c.n * 10 + c.pairCount));
    Matrix FJAC = linalg_test::randomMatrix(c.n, c.n, rng);
    if (c.singularReal) {
      for (int row = 1; row <= c.n; ++row) {
        // The real stage matrix subtracts FJAC from realShift on the diagonal, so its first column
        // becomes 3.5 - 3.5 = 0 on top and zeros below: no pivot can be found there. The complex
        // matrices keep a nonzero entry in that place, for the first pair (2.75 - 3.5) + 1.25i.
        FJAC(row, 1) = row == 1 ? kRealShift : 0.0;
      }
    }
    SetRun sequential = makeRun(c, FJAC);
    StageStructure sequentialStructure = structureOf(c, sequential);
    bool sequentialHessDue = true;
    // The real matrix goes first because only this call takes the reduction flag; in the
    // Hessenberg case the complex calls below rely on the FJAC and IPHES it leaves behind.
    decomposeRealStage(sequentialStructure, kRealShift, sequential.E1.data(), c.n,
                       sequential.pivots[0].data(), sequential.IER[0], sequentialHessDue);
    for (int pair = 0; pair < c.pairCount; ++pair) {
      ComplexMatrix& e = sequential.E2[static_cast<std::size_t>(pair)];
      decomposeComplexStage(sequentialStructure, kShiftRe[pair], kShiftIm[pair], e.re.data(), e.im.data(),
                            c.n, sequential.pivots[static_cast<std::size_t>(pair) + 1].data(),
                            sequential.IER[static_cast<std::size_t>(pair) + 1]);
    }

    SetRun together = makeRun(c, FJAC);
    StageStructure structure = structureOf(c, together);
    ComplexStageTarget pairs[3];
    for (int pair = 0; pair < c.pairCount; ++pair) {
      ComplexMatrix& e = together.E2[static_cast<std::size_t>(pair)];
      // The trailing -1 is the pair's own IER. It is copied into together.IER after the call, so
      // that one vector comparison covers the real and the complex results.
      pairs[pair] = ComplexStageTarget{kShiftRe[pair],
                                       kShiftIm[pair],
                                       e.re.data(),
                                       e.im.data(),
                                       together.pivots[static_cast<std::size_t>(pair) + 1].data(),
                                       -1};
    }
    bool hessDue = true;
    decomposeStageSet(structure, kRealShift, together.E1.data(), c.n, together.pivots[0].data(),
                      together.IER[0], hessDue, pairs, c.pairCount);
    for (int pair = 0; pair < c.pairCount; ++pair) {
      together.IER[static_cast<std::size_t>(pair) + 1] = pairs[pair].IER;
    }

    EXPECT_EQ(hessDue, sequentialHessDue);
    EXPECT_EQ(together.IER, sequential.IER);
    EXPECT_EQ(together.pivots, sequential.pivots);
    EXPECT_TRUE(together.E1.sameBits(sequential.E1));
    EXPECT_TRUE(together.FJAC.sameBits(sequential.FJAC)) << "the Hessenberg reduction ran once";
    for (int pair = 0; pair < c.pairCount; ++pair) {
      EXPECT_TRUE(linalg_test::sameBits(together.E2[static_cast<std::size_t>(pair)],
                                        sequential.E2[static_cast<std::size_t>(pair)]))
          << "pair " << pair + 1;
    }
    if (c.singularReal) {
      // IER names the column of the zero pivot, here the first. The comparisons above have already
      // shown that the complex matrices were factored as in the sequential run.
      EXPECT_EQ(together.IER[0], 1);
    }
  }
}

}  // namespace
}  // namespace taviro::stage
