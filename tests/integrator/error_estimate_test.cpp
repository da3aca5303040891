// The local error estimate on systems small enough to check by hand: n = 1, kind 1 (and kind 5 with a
// mass matrix), with the factor E1 = realShift*M - J produced by the stage routines.
#include <gtest/gtest.h>

#include <cmath>

#include <integrator/internal/coefficients.h>
#include <integrator/internal/error_estimate.h>

using taviro::stage::decomposeRealStage;
using taviro::stage::makeBandLayout;
using taviro::stage::StageStructure;
using taviro::stage::StageSystemKind;

namespace {

using namespace taviro::radau::internal;

// f(x, y) = J*y + b on one component
constexpr double kJ = -3.0;
constexpr double kB = 0.5;
int rhsCalls = 0;
void linearRhs(int*, double*, double* y, double* f, double*, int*) {
  ++rhsCalls;
  f[0] = kJ * y[0] + kB;
}

struct OneByOne {
  double FJAC = kJ;
  double FMAS = 1.0;
  double E1 = 0.0;
  int pivot = 0;
  int IPHES = 0;
  StageStructure structure;
  double realShift = 0.0;

  OneByOne(double H, StageSystemKind kind, double mass) : FMAS(mass) {
    structure.n = 1;
    structure.FJAC = &FJAC;
    structure.ldJac = 1;
    structure.jacLowerBandwidth = structure.jacUpperBandwidth = 1;
    structure.FMAS = &FMAS;
    structure.ldMas = 1;
    structure.massLowerBandwidth = structure.massUpperBandwidth = 1;
    structure.secondOrderStride = 1;
    structure.reducedSize = 1;
    structure.stageKind = kind;
    structure.band = makeBandLayout(1, 1, 1, 1);
    structure.IPHES = &IPHES;
    realShift = 1.0 / H;  // one stage: realEigenvalue = 1
    int IER = -1;
    bool hessReductionDue = false;
    decomposeRealStage(structure, realShift, &E1, 1, &pivot, IER, hessReductionDue);
    EXPECT_EQ(IER, 0);
  }

  // What the estimates read of this system, at (0, Y) with f(0, Y) = Y0.
  ErrorEstimateInput input(double H, const double& Y, const double& Y0, const double& SCAL, double& CONT,
                           int& rhsCount) {
    ErrorEstimateInput in;
    in.structure = &structure;
    in.H = H;
    in.Y = &Y;
    in.Y0 = &Y0;
    in.E1 = &E1;
    in.ldE = 1;
    in.realPivots = &pivot;
    in.realShift = realShift;
    in.SCAL = &SCAL;
    in.CONT = &CONT;
    in.rhs = linearRhs;
    in.rhsCount = &rhsCount;
    return in;
  }

  // estimateErrorMultiStage with one stage (DD(1) = -1)
  double estimate(double Z, double Y, double Y0, double SCAL, bool firstStep, bool lastRejected, double H) {
    const double DD[1] = {-1.0};
    double FF[2] = {0.0, 0.0};
    double CONT = 0.0;
    double errorNorm = 0.0;
    int rhsCount = 0;
    rhsCalls = 0;
    ErrorEstimateInput in = input(H, Y, Y0, SCAL, CONT, rhsCount);
    in.firstStep = firstStep;
    in.lastRejected = lastRejected;
    estimateErrorMultiStage(in, DD, 1, &Z, FF, errorNorm);
    EXPECT_EQ(rhsCount, rhsCalls);
    secondApplied = rhsCount == 1;
    return errorNorm;
  }
  bool secondApplied = false;
};

TEST(ErrorEstimate, OneStageFormula) {
  const double H = 0.1;
  OneByOne system(H, StageSystemKind::fullJacobian, 1.0);
  // e = (Y0 + DD(1) Z/H)/(realShift - J), errorNorm = max(|e/SCAL|, 1e-10)
  const double Z = 0.02, Y0 = 0.7, SCAL = 1e-2;
  const double e = (Y0 + -1.0 * Z / H) / (1.0 / H - kJ);
  EXPECT_DOUBLE_EQ(system.estimate(Z, 1.0, Y0, SCAL, false, false, H), std::fabs(e / SCAL));
  EXPECT_FALSE(system.secondApplied);  // errorNorm > 1, but neither flag set
  EXPECT_GT(std::fabs(e / SCAL), 1.0);
}

TEST(ErrorEstimate, FloorAndNoSecondApplicationBelowOne) {
  OneByOne system(0.1, StageSystemKind::fullJacobian, 1.0);
  EXPECT_EQ(system.estimate(0.0, 1.0, 0.0, 1.0, true, true, 0.1), kErrorNormFloor);
  EXPECT_FALSE(system.secondApplied);
}

// A NaN error vector fails the error test like an infinite one (a deliberate departure from taking
// the floor for it, which accepted NaN steps); the floor stays for small finite values.
TEST(ErrorEstimate, NotANumberCountsAsAnInfiniteError) {
  OneByOne system(0.1, StageSystemKind::fullJacobian, 1.0);
  const double nan = std::nan("");
  EXPECT_EQ(system.estimate(0.0, 1.0, nan, 1.0, false, false, 0.1), HUGE_VAL);
  EXPECT_FALSE(system.secondApplied);
  EXPECT_EQ(system.estimate(nan, 1.0, 0.0, 1.0, true, false, 0.1), HUGE_VAL);
  EXPECT_TRUE(system.secondApplied);  // as for an infinite error on the first step
  EXPECT_EQ(system.estimate(0.0, 1.0, 1e-300, 1.0, false, false, 0.1), kErrorNormFloor);
}

TEST(ErrorEstimate, SecondApplicationOnTheFirstStepAndAfterARejection) {
  const double H = 0.1, Z = 0.02, Y = 1.0, Y0 = 0.7, SCAL = 1e-2;
  for (double mass : {1.0, 2.0}) {
    const StageSystemKind kind =
        mass == 1.0 ? StageSystemKind::fullJacobian : StageSystemKind::fullJacobianFullMass;
    OneByOne system(H, kind, mass);
    // first: e1 = (Y0 + M c)/(shift M - J); second: e2 = (f(Y + e1) + M c)/(shift M - J), M c reused
    const double c = -Z / H;
    const double denominator = mass / H - kJ;
    const double e1 = (Y0 + mass * c) / denominator;
    const double e2 = ((kJ * (Y + e1) + kB) + mass * c) / denominator;
    for (auto [firstStep, lastRejected] : {std::pair{true, false}, std::pair{false, true}}) {
      const double norm = system.estimate(Z, Y, Y0, SCAL, firstStep, lastRejected, H);
      EXPECT_TRUE(system.secondApplied) << mass;
      EXPECT_NEAR(norm, std::fabs(e2 / SCAL), 1e-12 * std::fabs(e2 / SCAL)) << mass;
    }
  }
}

// errorNorm = 1 exactly is not below the threshold: on the first step or after a rejection the second
// application runs. H = 1: E1 = 1 - J = 4, e = Y0/4 = 1 with Z = 0, SCAL = 1; the second application
// gives e = f(Y + 1)/4 = (J*2 + b)/4 with Y = 1.
TEST(ErrorEstimate, ExactlyOneAsksForTheSecondApplication) {
  OneByOne system(1.0, StageSystemKind::fullJacobian, 1.0);
  struct Case {
    bool firstStep, lastRejected;
    double expected;
  };
  const double second = std::fabs((kJ * 2.0 + kB) / 4.0);
  const Case cases[] = {{false, false, 1.0}, {true, false, second}, {false, true, second}};
  for (const Case& c : cases) {
    EXPECT_EQ(system.estimate(0.0, 1.0, 4.0, 1.0, c.firstStep, c.lastRejected, 1.0), c.expected)
        << c.firstStep << c.lastRejected;
    EXPECT_EQ(system.secondApplied, c.expected != 1.0);
  }
}

TEST(ErrorEstimate, ThreeStageFormAgreesWithTheWeightedSum) {
  const double H = 0.05;
  OneByOne system(H, StageSystemKind::fullJacobian, 1.0);
  // The three-stage routine with its literal weights and the general one with DD = those weights.
  const double DD[3] = {ThreeStage::errCoeff1, ThreeStage::errCoeff2, ThreeStage::errCoeff3};
  const double ZZ[3] = {0.011, 0.032, 0.05};
  const double Y = 1.0, Y0 = 0.9, SCAL = 1e-4;
  double CONT = 0.0, FF[2] = {}, multi = 0.0, three = 0.0;
  int count = 0;
  const ErrorEstimateInput input = system.input(H, Y, Y0, SCAL, CONT, count);
  estimateErrorMultiStage(input, DD, 3, ZZ, FF, multi);
  double F1 = 0.0, F2 = 0.0;
  estimateErrorThreeStage(input, &ZZ[0], &ZZ[1], &ZZ[2], &F1, &F2, three);
  EXPECT_NEAR(three, multi, 1e-13 * multi);
  EXPECT_EQ(count, 0);
}

}  // namespace
