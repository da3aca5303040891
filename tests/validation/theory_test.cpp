// The reference potentials of the validation: identities between the formulas and their known limits.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <validation/theory.h>

namespace {

using taviro::validation::Ion;

constexpr double kT = 298.15;
constexpr double kNa = 1.334e-9, kK = 1.957e-9, kH = 9.311e-9, kLi = 1.029e-9, kCl = 2.032e-9;

std::vector<Ion> salt(double Dplus, double Dminus, double cL, double cR) {
  return {{Dplus, 1, cL, cR}, {Dminus, -1, cL, cR}};
}

std::vector<Ion> swapped(std::vector<Ion> ions) {
  for (Ion& ion : ions)
    std::swap(ion.cLeft, ion.cRight);
  return ions;
}

struct SaltCase {
  const char* name;
  double Dplus, Dminus, cL, cR;
};
constexpr SaltCase kSalts[] = {
    {"NaCl 100|10", kNa, kCl, 100, 10},
    {"HCl 10|1", kH, kCl, 10, 1},
    {"LiCl 1|100", kLi, kCl, 1, 100},
    {"KCl 10|1 (nearly equal mobilities)", kK, kCl, 10, 1},
    {"fast anion, ratio 1.01", 1e-9, 5e-9, 100, 101},
};

// For one 1:1 salt the Henderson formula, Planck's equation and the closed form all agree.
TEST(TheoryTest, OneSaltAllThreeAgree) {
  for (const SaltCase& c : kSalts) {
    const auto ions = salt(c.Dplus, c.Dminus, c.cL, c.cR);
    const double expected = taviro::validation::saltCellPotential(c.Dplus, c.Dminus, c.cL, c.cR, kT);
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(taviro::validation::hendersonPotential(ions, kT), expected,
                1e-12 + 1e-11 * std::abs(expected));
    EXPECT_NEAR(taviro::validation::planckPotential(ions, kT), expected, 1e-12 + 1e-11 * std::abs(expected));
  }
}

// NaCl 100 | 10 by hand: RT/F = 0.0256913 V, (D₊ − D₋)/(D₊ + D₋) = −0.207368, ln 0.1 = −2.302585.
TEST(TheoryTest, NaClCellByHand) {
  EXPECT_NEAR(taviro::validation::saltCellPotential(kNa, kCl, 100, 10, kT), -12.2670e-3, 0.0005e-3);
}

// Mixtures of monovalent ions at equal total concentration: Planck's equation degenerates to the
// Lewis–Sargent value, which is Henderson's too.
TEST(TheoryTest, EqualTotalConcentrationsPlanckIsHenderson) {
  const std::vector<std::vector<Ion>> cells = {
      {{kNa, 1, 100, 0}, {kK, 1, 0, 100}, {kCl, -1, 100, 100}},
      {{kH, 1, 10, 0}, {kNa, 1, 0, 10}, {kCl, -1, 10, 10}},
      {{kNa, 1, 50, 20}, {kK, 1, 50, 80}, {kCl, -1, 100, 100}},
  };
  for (const auto& ions : cells) {
    const double henderson = taviro::validation::hendersonPotential(ions, kT);
    EXPECT_NEAR(taviro::validation::planckPotential(ions, kT), henderson, 1e-12) << "Henderson " << henderson;
  }
}

// A cation alone carries the current when the anion cannot move (D₋ → 0): the Nernst potential of the
// cation, −(RT/F)·ln(c_R/c_L), in all three.
TEST(TheoryTest, ImmobileAnionGivesNernst) {
  const auto ions = salt(kNa, 1e-30, 100, 10);
  const double nernst = -taviro::validation::thermalVoltage(kT) * std::log(10.0 / 100.0);
  EXPECT_NEAR(taviro::validation::planckPotential(ions, kT), nernst, 1e-9);
  EXPECT_NEAR(taviro::validation::goldmanPotential(ions, kT), nernst, 1e-9);
  EXPECT_NEAR(taviro::validation::hendersonPotential(ions, kT), nernst, 1e-9);
}

// Mirror symmetry: exchanging the two baths reverses every potential.
TEST(TheoryTest, SwappingTheBathsReversesThePotential) {
  const std::vector<std::vector<Ion>> cells = {
      salt(kH, kCl, 10, 1),
      {{kNa, 1, 100, 0}, {kK, 1, 0, 10}, {kCl, -1, 100, 10}},
      {{kH, 1, 10, 0}, {kNa, 1, 0, 100}, {kCl, -1, 10, 100}},
  };
  for (const auto& ions : cells) {
    for (auto potential : {taviro::validation::planckPotential, taviro::validation::hendersonPotential,
                           taviro::validation::goldmanPotential}) {
      const double forward = potential(ions, kT);
      EXPECT_NEAR(potential(swapped(ions), kT), -forward, 1e-13) << forward;
    }
  }
}

// Where Planck and Henderson part: unequal total concentrations of different salts. The difference is
// what tells the two apart in the validation runs, so it must be large enough to see.
TEST(TheoryTest, BiionicUnequalConcentrationsPlanckDiffersFromHenderson) {
  const std::vector<Ion> ions = {{kH, 1, 10, 0}, {kNa, 1, 0, 100}, {kCl, -1, 10, 100}};
  const double planck = taviro::validation::planckPotential(ions, kT);
  const double henderson = taviro::validation::hendersonPotential(ions, kT);
  EXPECT_GT(std::abs(planck - henderson), 1e-3) << planck << " " << henderson;
  // The root does solve Planck's equation in its textbook form, ξ = e^u, r = c_R/c_L.
  const double xi = std::exp(planck / taviro::validation::thermalVoltage(kT));
  const double r = 10.0, L = std::log(r);
  const double U1 = kH * 10, U2 = kNa * 100, V1 = kCl * 10, V2 = kCl * 100;
  const double lhs = (xi * U2 - U1) / (V2 - xi * V1);
  const double rhs = (L - std::log(xi)) / (L + std::log(xi)) * (xi * 100 - 10) / (100 - xi * 10);
  EXPECT_NEAR(lhs, rhs, 1e-10 * std::abs(lhs));
}

// The constant-field potential differs from Planck's for a salt with unequal mobilities, and both
// vanish for equal ones.
TEST(TheoryTest, GoldmanAgainstPlanck) {
  const auto hcl = salt(kH, kCl, 0.01, 0.001);
  EXPECT_NEAR(taviro::validation::goldmanPotential(hcl, kT),
              0.0256913 * std::log((9.311 * 10 + 2.032) / (9.311 + 20.32)), 1e-6);
  EXPECT_GT(taviro::validation::planckPotential(hcl, kT) - taviro::validation::goldmanPotential(hcl, kT),
            5e-3);
  const auto even = salt(2e-9, 2e-9, 10, 1);
  EXPECT_NEAR(taviro::validation::goldmanPotential(even, kT), 0.0, 1e-15);
  EXPECT_NEAR(taviro::validation::planckPotential(even, kT), 0.0, 1e-15);
}

// Cells Planck's equation does not cover are refused, not answered.
TEST(TheoryTest, PlanckRefusesWhatItDoesNotCover) {
  const std::vector<std::vector<Ion>> cells = {
      {{kNa, 2, 100, 10}, {kCl, -1, 200, 20}},  // a divalent cation
      {{kNa, 1, 100, 10}, {kCl, -1, 90, 10}},   // left bath not electroneutral
      {{kNa, 1, 0, 10}, {kCl, -1, 0, 10}},      // an empty bath
  };
  for (const auto& ions : cells)
    EXPECT_TRUE(std::isnan(taviro::validation::planckPotential(ions, kT)));
}

TEST(TheoryTest, DebyeLengthOfTenMillimolarSalt) {
  // Σ z²c = 20 mol/m³ in water (ε = 6.95e-10 F/m) at 25 °C: sqrt(9.253e-18 m²) = 3.042 nm.
  EXPECT_NEAR(taviro::validation::debyeLength(20.0, kT, 6.95e-10), 3.042e-9, 0.002e-9);
}

}  // namespace

// Teorell–Meyer–Sievers between its two limits: without sites the salt cell's diffusion potential;
// with sites far above both baths the membrane holds cations only and the potential is the cation's
// Nernst potential; the charged membrane of the accuracy table (KCl 10 | 1, 30 mol/m³ of sites) at 56.6 mV.
TEST(TheoryTest, TeorellMeyerSieversLimits) {
  using taviro::validation::tmsPotential;
  EXPECT_NEAR(tmsPotential(kK, kCl, 10, 1, 0, kT), taviro::validation::saltCellPotential(kK, kCl, 10, 1, kT),
              1e-15);
  const double nernst = -taviro::validation::thermalVoltage(kT) * std::log(1.0 / 10.0);
  EXPECT_NEAR(tmsPotential(kK, kCl, 10, 1, 1e6, kT), nernst, 1e-6);
  EXPECT_NEAR(tmsPotential(kK, kCl, 10, 1, 30, kT), 0.0566, 1e-4);
}
