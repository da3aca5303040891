// The first solve of a three- or five-stage set made inside the decompositions of a plain band stage
// set: right-hand sides updated first, each eliminated forward inside its matrix's decomposition, the
// back substitutions after; the factors, pivots, IERs and solutions are those of decomposeStageSet
// followed by solveThreeStage (five stages: solveRealStage and solveComplexStage), bit for bit, for
// several band widths. Only the plain band kind takes that path, and only with factors too large to stay
// in the cache (the tests lower that size to small systems).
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

// One stage set's storage and right-hand sides: the real matrix and pairCount complex ones.
struct SetState {
  SetState(int n, int ldE, int pairCount, const std::vector<Vector>& rightHandSides)
      : E1(static_cast<std::size_t>(ldE) * n, 0.0),
        E2R(pairCount, Vector(static_cast<std::size_t>(ldE) * n, 0.0)),
        E2I(E2R),
        ip(pairCount + 1, std::vector<int>(n, kIntSentinel)),
        IER(pairCount + 1, -1),
        Z(rightHandSides) {}
  Vector E1;
  std::vector<Vector> E2R, E2I;
  std::vector<std::vector<int>> ip;  // [0] real, then one per pair
  std::vector<int> IER;
  std::vector<Vector> Z;  // Z1, then the real and imaginary part of each pair
};

struct BandCase {
  int n;
  int p;
  int q;
};

constexpr double kShiftsRe[] = {2.75, 1.5};
constexpr double kShiftsIm[] = {1.25, 2.5};

TEST(FirstSolveInsideDecomposition, EqualsDecomposingThenSolvingBitForBit) {
  const AnySize anySize;
  // Random entries of a Jacobian whose diagonal is far from dominant: the stage matrices exchange rows.
  const BandCase cases[] = {{300, 4, 4}, {200, 1, 1}, {150, 8, 3}, {120, 9, 2}, {100, 2, 0}};
  for (const BandCase& c : cases) {
    for (const int pairCount : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "n = " << c.n << ", p = " << c.p << ", q = " << c.q << ", "
                                      << 2 * pairCount + 1 << " stages");
      const int n = c.n;
      const int ldJac = c.p + c.q + 1;
      const int ldE = 2 * c.p + c.q + 1;
      Random rng(static_cast<std::uint64_t>(n + 7 * c.p + pairCount));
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

      const int blocks = 2 * pairCount + 1;
      std::vector<Vector> F(blocks, Vector(n));
      std::vector<Vector> Z(blocks, Vector(n));
      for (int k = 0; k < blocks; ++k) {
        for (int i = 0; i < n; ++i) {
          F[k][i] = rng.uniform();
          Z[k][i] = rng.uniform();
        }
      }
      const auto decompose = [&](SetState& s, const StageRightHandSides* rhs) {
        ComplexStageTarget pairs[2];
        for (int k = 0; k < pairCount; ++k) {
          pairs[k] = {kShiftsRe[k], kShiftsIm[k], s.E2R[k].data(), s.E2I[k].data(), s.ip[k + 1].data(), -1};
        }
        bool hessDue = true;
        decomposeStageSet(structure, kRealShift, s.E1.data(), ldE, s.ip[0].data(), s.IER[0], hessDue, pairs,
                          pairCount, rhs);
        for (int k = 0; k < pairCount; ++k) {
          s.IER[k + 1] = pairs[k].IER;
        }
      };

      SetState separate(n, ldE, pairCount, Z);
      decompose(separate, nullptr);
      ASSERT_EQ(separate.IER, std::vector<int>(pairCount + 1, 0));
      std::vector<Vector>& z = separate.Z;
      if (pairCount == 1) {
        solveThreeStage(structure, kRealShift, kShiftsRe[0], kShiftsIm[0], separate.E1.data(),
                        separate.E2R[0].data(), separate.E2I[0].data(), ldE, z[0].data(), z[1].data(),
                        z[2].data(), F[0].data(), F[1].data(), F[2].data(), separate.ip[0].data(),
                        separate.ip[1].data());
      } else {
        solveRealStage(structure, kRealShift, separate.E1.data(), ldE, z[0].data(), F[0].data(),
                       separate.ip[0].data());
        for (int k = 0; k < pairCount; ++k) {
          solveComplexStage(structure, kShiftsRe[k], kShiftsIm[k], separate.E2R[k].data(),
                            separate.E2I[k].data(), ldE, z[2 * k + 1].data(), z[2 * k + 2].data(),
                            F[2 * k + 1].data(), F[2 * k + 2].data(), separate.ip[k + 1].data());
        }
      }

      SetState fused(n, ldE, pairCount, Z);
      std::vector<Vector>& w = fused.Z;
      if (pairCount == 1) {
        updateThreeStageRightHandSides(structure, kRealShift, kShiftsRe[0], kShiftsIm[0], w[0].data(),
                                       w[1].data(), w[2].data(), F[0].data(), F[1].data(), F[2].data());
      } else {
        updateRealRightHandSide(structure, kRealShift, w[0].data(), F[0].data());
        for (int k = 0; k < pairCount; ++k) {
          updateComplexRightHandSide(structure, kShiftsRe[k], kShiftsIm[k], w[2 * k + 1].data(),
                                     w[2 * k + 2].data(), F[2 * k + 1].data(), F[2 * k + 2].data());
        }
      }
      StageRightHandSides rhs;
      rhs.real = w[0].data();
      for (int k = 0; k < pairCount; ++k) {
        rhs.complexRe[k] = w[2 * k + 1].data();
        rhs.complexIm[k] = w[2 * k + 2].data();
      }
      decompose(fused, &rhs);
      if (pairCount == 1) {
        completeThreeStageSolve(structure, fused.E1.data(), fused.E2R[0].data(), fused.E2I[0].data(), ldE,
                                w[0].data(), w[1].data(), w[2].data());
      } else {
        completeRealStageSolve(structure, fused.E1.data(), ldE, w[0].data());
        for (int k = 0; k < pairCount; ++k) {
          completeComplexStageSolve(structure, fused.E2R[k].data(), fused.E2I[k].data(), ldE,
                                    w[2 * k + 1].data(), w[2 * k + 2].data());
        }
      }

      EXPECT_EQ(fused.IER, separate.IER);
      EXPECT_EQ(fused.ip, separate.ip);
      EXPECT_TRUE(sameBits(fused.E1, separate.E1));
      for (int k = 0; k < pairCount; ++k) {
        EXPECT_TRUE(sameBits(fused.E2R[k], separate.E2R[k]));
        EXPECT_TRUE(sameBits(fused.E2I[k], separate.E2I[k]));
      }
      for (int k = 0; k < blocks; ++k) {
        EXPECT_TRUE(sameBits(fused.Z[k], separate.Z[k])) << "block " << k + 1;
      }
      int exchanges = 0;
      for (const std::vector<int>& pivots : separate.ip) {
        for (int k = 1; k < n; ++k)
          exchanges += pivots[k - 1] != k ? 1 : 0;
      }
      if (c.p > 0) {
        EXPECT_GT(exchanges, n / 10);
      }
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
