// The first three-stage solve made inside the decompositions of a plain band stage set: right-hand
// sides updated first, each eliminated forward inside its matrix's decomposition, the back
// substitutions after; the factors, pivots, IERs and solutions are those of decomposeStageSet followed
// by solveThreeStage, bit for bit, for several band widths. Only the plain band kind takes that path,
// and only with factors too large to stay in the cache (the tests lower that size to small systems).
#include <gtest/gtest.h>
#include <stage/internal/band_split.h>
#include <stage/internal/first_solve.h>
#include <stage/stage.h>
#include <stage/stage_set.h>

#include <cstring>
#include <vector>

#include "linalg_test_util.h"

namespace taviro::stage {
namespace {

using linalg_test::kIntSentinel;
using linalg_test::Random;
using Vector = std::vector<double>;

constexpr double kRealShift = 3.5;
constexpr double kShiftRe = 2.75;
constexpr double kShiftIm = 1.25;

// The first solve inside the decompositions from any size on, while it lives.
struct AnySize {
  AnySize() : former(internal::setSmallestEliminatingStorage(0)) {}
  ~AnySize() { internal::setSmallestEliminatingStorage(former); }
  AnySize(const AnySize&) = delete;
  AnySize& operator=(const AnySize&) = delete;
  long long former;
};

bool sameBits(const Vector& a, const Vector& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// One stage set's storage and right-hand sides.
struct SetState {
  Vector E1, E2R, E2I;
  std::vector<int> ip, ipc;
  int realIER = -1;
  int complexIER = -1;
  Vector Z1, Z2, Z3;
};

struct BandCase {
  int n;
  int p;
  int q;
};

TEST(FirstSolveInsideDecomposition, EqualsDecomposingThenSolvingBitForBit) {
  const AnySize anySize;
  // Random entries of a Jacobian whose diagonal is far from dominant: the stage matrices exchange rows.
  const BandCase cases[] = {{300, 4, 4}, {200, 1, 1}, {150, 8, 3}, {120, 9, 2}, {100, 2, 0}};
  for (const BandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", p = " << c.p << ", q = " << c.q);
    const int n = c.n;
    const int ldJac = c.p + c.q + 1;
    const int ldE = 2 * c.p + c.q + 1;
    Random rng(static_cast<std::uint64_t>(n + 7 * c.p));
    Vector FJAC(static_cast<std::size_t>(ldJac) * n);
    for (double& x : FJAC)
      x = 4.0 * rng.uniform();
    StageStructure structure;
    structure.n = n;
    structure.FJAC = FJAC.data();
    structure.ldJac = ldJac;
    structure.jacLowerBandwidth = c.p;
    structure.jacUpperBandwidth = c.q;
    structure.reducedSize = n;
    structure.stageKind = StageSystemKind::bandJacobian;
    structure.band = makeBandLayout(c.p, c.q, 0, 0);
    ASSERT_TRUE(eliminatesInsideDecomposition(structure, ldE));

    Vector F1(n), F2(n), F3(n), Z(n), Z2(n), Z3(n);
    for (int i = 0; i < n; ++i) {
      F1[i] = rng.uniform();
      F2[i] = rng.uniform();
      F3[i] = rng.uniform();
      Z[i] = rng.uniform();
      Z2[i] = rng.uniform();
      Z3[i] = rng.uniform();
    }
    const auto fresh = [&] {
      const std::size_t size = static_cast<std::size_t>(ldE) * n;
      return SetState{Vector(size, 0.0),
                      Vector(size, 0.0),
                      Vector(size, 0.0),
                      std::vector<int>(n, kIntSentinel),
                      std::vector<int>(n, kIntSentinel),
                      -1,
                      -1,
                      Z,
                      Z2,
                      Z3};
    };
    const auto decompose = [&](SetState& s, const ThreeStageRightHandSides* rhs) {
      ComplexStageTarget pair{kShiftRe, kShiftIm, s.E2R.data(), s.E2I.data(), s.ipc.data(), -1};
      bool hessDue = true;
      decomposeStageSet(structure, kRealShift, s.E1.data(), ldE, s.ip.data(), s.realIER, hessDue, &pair, 1,
                        rhs);
      s.complexIER = pair.IER;
    };

    SetState separate = fresh();
    decompose(separate, nullptr);
    ASSERT_EQ(separate.realIER, 0);
    ASSERT_EQ(separate.complexIER, 0);
    solveThreeStage(structure, kRealShift, kShiftRe, kShiftIm, separate.E1.data(), separate.E2R.data(),
                    separate.E2I.data(), ldE, separate.Z1.data(), separate.Z2.data(), separate.Z3.data(),
                    F1.data(), F2.data(), F3.data(), separate.ip.data(), separate.ipc.data());

    SetState fused = fresh();
    updateThreeStageRightHandSides(structure, kRealShift, kShiftRe, kShiftIm, fused.Z1.data(),
                                   fused.Z2.data(), fused.Z3.data(), F1.data(), F2.data(), F3.data());
    const ThreeStageRightHandSides rhs{fused.Z1.data(), fused.Z2.data(), fused.Z3.data()};
    decompose(fused, &rhs);
    completeThreeStageSolve(structure, fused.E1.data(), fused.E2R.data(), fused.E2I.data(), ldE,
                            fused.Z1.data(), fused.Z2.data(), fused.Z3.data());

    EXPECT_EQ(fused.realIER, 0);
    EXPECT_EQ(fused.complexIER, 0);
    EXPECT_EQ(fused.ip, separate.ip);
    EXPECT_EQ(fused.ipc, separate.ipc);
    EXPECT_TRUE(sameBits(fused.E1, separate.E1));
    EXPECT_TRUE(sameBits(fused.E2R, separate.E2R));
    EXPECT_TRUE(sameBits(fused.E2I, separate.E2I));
    EXPECT_TRUE(sameBits(fused.Z1, separate.Z1));
    EXPECT_TRUE(sameBits(fused.Z2, separate.Z2));
    EXPECT_TRUE(sameBits(fused.Z3, separate.Z3));
    int exchanges = 0;
    for (int k = 1; k < n; ++k)
      exchanges += (separate.ip[k - 1] != k ? 1 : 0) + (separate.ipc[k - 1] != k ? 1 : 0);
    if (c.p > 0) {
      EXPECT_GT(exchanges, n / 10);
    }
  }
}

TEST(FirstSolveInsideDecomposition, OnlyThePlainBandKindWithLargeFactors) {
  StageStructure structure;
  structure.stageKind = StageSystemKind::bandJacobian;
  structure.jacLowerBandwidth = 4;
  structure.jacUpperBandwidth = 4;
  structure.band = makeBandLayout(4, 4, 0, 0);
  // 3 * 13 * n doubles against the default 16 MB: N = 10^5 of the band mode takes the path, 10^4 not
  // (n below the split's order, which a pool of several threads would take instead).
  structure.n = structure.reducedSize = 19000;
  EXPECT_FALSE(eliminatesInsideDecomposition(structure, 13));
  structure.n = structure.reducedSize = 300006;
  if (!internal::stageBandPartition(structure, 13).isSplit()) {
    EXPECT_TRUE(eliminatesInsideDecomposition(structure, 13));
  } else {
    EXPECT_FALSE(eliminatesInsideDecomposition(structure, 13)) << "split";
  }

  const AnySize anySize;
  structure = StageStructure{};
  structure.n = 100;
  structure.reducedSize = 100;
  structure.jacLowerBandwidth = 2;
  structure.jacUpperBandwidth = 2;
  structure.band = makeBandLayout(2, 2, 0, 0);
  const int ldE = 7;
  structure.stageKind = StageSystemKind::bandJacobian;
  EXPECT_TRUE(eliminatesInsideDecomposition(structure, ldE));
  for (const StageSystemKind other : {StageSystemKind::fullJacobian, StageSystemKind::bandJacobianBandMass,
                                      StageSystemKind::hessenberg, StageSystemKind::secondOrderBand}) {
    structure.stageKind = other;
    EXPECT_FALSE(eliminatesInsideDecomposition(structure, ldE)) << static_cast<int>(other);
  }
  structure.stageKind = StageSystemKind::bandJacobian;
  structure.borderCount = 1;
  EXPECT_FALSE(eliminatesInsideDecomposition(structure, ldE)) << "bordered";
}

}  // namespace
}  // namespace taviro::stage
