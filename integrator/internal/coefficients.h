// Constants of the Radau IIA methods with 1, 3, 5 and 7 stages: collocation nodes, eigenvalues of the
// inverse coefficient matrix, error weights and the transformation matrices to eigen-coordinates.
#pragma once

namespace taviro::radau::internal {

// The transformation matrices T_s and T_s^-1 for s = 3, 5, 7: constants, built once at compile time
// and only read, so that any number of integrations may use them at the same time. Entry (row, col),
// both counted from 1. The last row of T_s has the fixed form
// (T_s(s,1), 1, 0, 1, 0, ...): only T_s(s,1) is meaningful there; the Newton iteration forms the last
// row of T_s*W as T_s(s,1)*W_1 + W_2 + W_4 + ... + W_{s-1}.
struct TransformPair {
  double T[7 * 7] = {};   // T_s(row, col) at T[(row - 1) + (col - 1) * 7]
  double TI[7 * 7] = {};  // T_s^-1(row, col) at TI[(row - 1) + (col - 1) * 7]
  double t(int row, int col) const { return T[(row - 1) + (col - 1) * 7]; }
  double ti(int row, int col) const { return TI[(row - 1) + (col - 1) * 7]; }
};
struct TransformMatrices {
  TransformPair three, five, seven;
  // s = 3, 5 or 7
  const TransformPair& forStages(int stageCount) const {
    return stageCount == 3 ? three : (stageCount == 5 ? five : seven);
  }
};
extern const TransformMatrices transformMatrices;

// A^-1 of the seven-stage method, sevenStageInverse[row - 1][col - 1]: the residual form of its
// Newton iteration forms F - (1/H) A^-1 Z in stage coordinates (newton.cpp).
extern const double sevenStageInverse[7][7];

// Arrays at the edge: C(k) is C[k] for k = 0..7; DD(k) is DD[k - 1], ALPH(k) is ALPH[k - 1],
// BETA(k) is BETA[k - 1] (k counted from 1). Sizes: C 8, DD 7, ALPH 3, BETA 3.
// Sets C(0) = 0 and C(stageCount) = 1, then the rest for 1, 3, 5, 7 (for 3 DD is not touched;
// for 2, 4, 6 nothing more).
void setStageCoefficients(int stageCount, double* C, double* DD, double& realEigenvalue, double* ALPH,
                          double* BETA);

// The three-stage method's literal constants, used where the step loop has a three-stage form of its own.
struct ThreeStage {
  static constexpr double C1 = 0.15505102572168222;
  static constexpr double C2 = 0.6449489742783178;
  static constexpr double C1minus1 = -0.8449489742783178;
  static constexpr double C2minus1 = -0.35505102572168223;
  static constexpr double C1minusC2 = -0.48989794855663554;
  static constexpr double errCoeff1 = -10.048809399827414;  // -(13 + 7 sqrt 6)/3
  static constexpr double errCoeff2 = 1.382142733160748;    // (7 sqrt 6 - 13)/3
  static constexpr double errCoeff3 = -0.3333333333333333;  // -1/3
};

}  // namespace taviro::radau::internal
