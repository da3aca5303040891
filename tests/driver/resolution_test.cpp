// The resolution warnings: which grids draw them and what they say, on cells whose errors were measured
// (validation/resolution_cases.py: the error of each row is in its comment), and the Donnan step they
// rest on against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/resolution.h>
#include <model/model_parameters.h>

namespace {

using taviro::model::ModelParameters;

struct Species {
  const char* name;
  double D;
  int z;
  double cLeft, cInitLeft, cInitRight, cRight;
};

// KCl 10 | 1 mol/m3 with 30 mol/m3 of fixed anions (X-) or cations (Y+), the halves in Donnan
// equilibrium with their baths (cations 33.03 | 30.03, anions 3.03 | 0.033 for X-).
constexpr Species kFixedAnions[] = {{"K+", 1.957e-9, 1, 10, 33.0277563773, 30.0332963784, 1},
                                    {"Cl-", 2.032e-9, -1, 10, 3.0277563773, 0.0332963784, 1},
                                    {"X-", 0.0, -1, 0, 30, 30, 0}};
constexpr Species kFixedCations[] = {{"K+", 1.957e-9, 1, 10, 3.0277563773, 0.0332963784, 1},
                                     {"Cl-", 2.032e-9, -1, 10, 33.0277563773, 30.0332963784, 1},
                                     {"Y+", 0.0, 1, 0, 30, 30, 0}};
// CaCl2 10 | 1 mol/m3 (of Ca) with 30 mol/m3 of fixed anions, the halves neutralised by Ca: the
// counter-ion's Boltzmann factor changes twice as fast with the step.
constexpr Species kCaCl2FixedAnions[] = {
    {"Ca2+", 0.792e-9, 2, 10, 25, 16, 1}, {"Cl-", 2.032e-9, -1, 20, 20, 2, 2}, {"X-", 0.0, -1, 0, 30, 30, 0}};
constexpr Species kNaCl[] = {{"Na+", 1.334e-9, 1, 100, 100, 10, 10}, {"Cl-", 2.032e-9, -1, 100, 100, 10, 10}};
constexpr Species kDiluteKCl[] = {{"K+", 1.957e-9, 1, 1, 1, 0.01, 0.01},
                                  {"Cl-", 2.032e-9, -1, 1, 1, 0.01, 0.01}};
constexpr Species kEqualHalves[] = {{"Na+", 1.334e-9, 1, 100, 55, 55, 10},
                                    {"Cl-", 2.032e-9, -1, 100, 55, 55, 10}};

struct Grid {
  int N;
  int nUniform;
  double d;
  int gridMode;
  double value;
  double tEnd;
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string inputText(const Grid& g, const Species* species, int count) {
  std::string text = "cell\nscales\n1 1 1 1 1\nsnapshots\n0\nconvection\n0\nN\n" + std::to_string(g.N) +
                     "\nnUniform\n" + std::to_string(g.nUniform) + "\nd\n" + number(g.d) + "\ngrid\n" +
                     std::to_string(g.gridMode) + " " + number(g.value) + "\nM\n" + std::to_string(count) +
                     "\nconvConc\n100\nT\n298.15\neps\n6.95e-10\ntEnd\n" + number(g.tEnd) + "\n";
  for (int k = 0; k < count; ++k) {
    const Species& s = species[k];
    char block[512];
    std::snprintf(
        block, sizeof block,
        "%s\nD:: %.10g\nz:: %d\ncL:: %.12g\ncI:: %.12g %.12g\ncR:: %.12g\na:: 0\nb:: 0\nc:: 0\nd:: 0\n",
        s.name, s.D, s.z, s.cLeft, s.cInitLeft, s.cInitRight, s.cRight);
    text += block;
  }
  return text;
}

template <int count>
std::vector<std::string> warningsOf(const Grid& g, const Species (&species)[count], ModelParameters& p) {
  taviro::driver::parseInput(p, "cell.inp", inputText(g, species, count), true);
  taviro::driver::buildGrid(p);
  return taviro::driver::resolutionWarnings(p, "cell.inp");
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

bool has(const std::vector<std::string>& lines, const char* words) {
  for (const std::string& line : lines)
    if (line.find(words) != std::string::npos)
      return true;
  return false;
}

constexpr const char* kDonnan =
    "cell.inp: warning: grid too coarse for the Donnan layers of the fixed charge";
constexpr const char* kCentre = "cell.inp: warning: grid too coarse at the centre for the early transient";

// The Donnan warning: fires on every charged membrane more than 1 % off TMS, on none within 0.1 %.
enum class Charge { anions, cations, anionsWithCalcium };
struct DonnanCase {
  const char* name;
  Grid grid;
  Charge fixed;
  bool fires;
  const char* words;  // in the warning when it fires
};
// clang-format off
constexpr DonnanCase kDonnanCases[] = {
  // the guide's former advice for a charged membrane
  {"gridMode 1, 9.5 % off",            {200, 10, 2e-5, 1, 0, 20}, Charge::anions, true,
   "the cells at the right boundary (3.87e-09 m) are wider than 3.65e-10 m"},
  {"gridMode 2 value 4, 3.4 % off",    {200, 10, 2e-5, 2, 4, 20}, Charge::anions, true,
   "use gridMode 2 with value 11 or more (finest width 3.6e-10 m or less)"},
  {"gridMode 5 value 4 names mode 5",  {200, 10, 2e-5, 5, 4, 20}, Charge::anions, true, "use gridMode 5 with value 11"},
  {"gridMode 0 names hFine",           {200, 10, 2e-5, 0, 1e-9, 20}, Charge::anions, true,
   "use gridMode 0 with hFine 3.6e-10 m or less"},
  {"fixed cations, 3.4 % off",         {200, 10, 2e-5, 2, 4, 20}, Charge::cations, true, "Donnan step psi = 3.4 RT/F, z = 1"},
  // the warning's own advice and finer
  {"value 11 as advised, 0.39 % off",  {200, 10, 2e-5, 2, 11, 20}, Charge::anions, false, ""},
  {"value 16, 0.10 % off",             {200, 10, 2e-5, 2, 16, 20}, Charge::anions, false, ""},
  {"fixed cations value 16, 0.10 %",   {200, 10, 2e-5, 2, 16, 20}, Charge::cations, false, ""},
  // a 2:1 salt (against a run on 800 cells of lambda/64)
  {"CaCl2 value 4, 2.5 % off",         {200, 10, 2e-5, 2, 4, 20}, Charge::anionsWithCalcium, true, "z = 2)"},
  {"CaCl2 value 16, 0.05 % off",       {200, 10, 2e-5, 2, 16, 20}, Charge::anionsWithCalcium, false, ""},
};
// clang-format on

TEST(ResolutionWarnings, DonnanLayersOfAChargedMembrane) {
  for (const DonnanCase& c : kDonnanCases) {
    SCOPED_TRACE(c.name);
    ModelParameters p;
    const std::vector<std::string> warnings =
        c.fixed == Charge::cations  ? warningsOf(c.grid, kFixedCations, p)
        : c.fixed == Charge::anions ? warningsOf(c.grid, kFixedAnions, p)
                                    : warningsOf(c.grid, kCaCl2FixedAnions, p);
    EXPECT_EQ(has(warnings, kDonnan), c.fires) << joined(warnings);
    if (c.fires) {
      EXPECT_TRUE(has(warnings, c.words)) << joined(warnings);
    }
  }
}

TEST(ResolutionWarnings, NoDonnanWarningWithoutFixedCharge) {
  // Cells 16 bath Debye lengths wide, 0.07 % off the salt cell: the bath's own layer does not matter.
  ModelParameters p;
  const std::vector<std::string> warnings = warningsOf({200, 10, 1e-4, 2, 0.0625, 200}, kDiluteKCl, p);
  EXPECT_FALSE(has(warnings, kDonnan)) << joined(warnings);
  EXPECT_FALSE(taviro::driver::donnanLayer(p, false).present);
}

// The Donnan step is TMS's: psi = -ln(c+ inside / c bath) for fixed anions, the Debye length that of
// the mobile ions inside (sum of z^2 c = 30.0666 at the right boundary).
TEST(ResolutionWarnings, DonnanStepIsTheClosedForm) {
  ModelParameters p;
  warningsOf({200, 10, 2e-5, 2, 16, 20}, kFixedAnions, p);
  for (const bool right : {false, true}) {
    const double bath = right ? 1.0 : 10.0;
    const double cation = 0.5 * (30.0 + std::sqrt(900.0 + 4.0 * bath * bath));
    const taviro::driver::DonnanLayer layer = taviro::driver::donnanLayer(p, right);
    ASSERT_TRUE(layer.present);
    EXPECT_NEAR(layer.psi, -std::log(cation / bath), 1e-12);
    EXPECT_NEAR(layer.debyeLength, taviro::model::debyeLength(p, 2.0 * cation - 30.0),
                1e-12 * layer.debyeLength);
  }
}

// The junction warning: fires on every grid whose V(t) from 1e-7 s on is more than 1 % off the
// converged curve, on none within 0.1 %.
struct CentreCase {
  const char* name;
  Grid grid;
  bool equalHalves;
  bool fires;
  const char* words;
};
// clang-format off
constexpr CentreCase kCentreCases[] = {
  {"bir2.inp, the ordinary grid, 28.9 % off", {200, 10, 1e-4, 2, 2, 100}, false, true,
   "the cells next to the initial junction are 4.56e-06 m wide, so V(t) follows the grid, not the "
   "diffusion, until about t = 0.0234 s"},
  {"ordinary grid advice",                    {200, 10, 1e-4, 2, 2, 100}, false, true,
   "for V(t) from 1e-07 s on use gridMode 5 with value 0.2 or more (finest width 9.4e-09 m or less), "
   "N divisible by 4"},
  {"gridMode 5 value 0.125, 2.1 % off",       {200, 8, 1e-4, 5, 0.125, 1}, false, true,
   "use gridMode 5 with value 0.2 or more"},
  {"gridMode 3 names hFine",                  {200, 8, 1e-4, 3, 2e-8, 1}, false, true,
   "use gridMode 3 with hFine 9.4e-09 m or less"},
  {"gridMode 0 asks for a fine centre",       {200, 10, 1e-4, 0, 1e-9, 1}, false, true,
   "use gridMode 3 with hFine 9.4e-09 m or less, N divisible by 4"},
  {"a run shorter than 1e-7 s",               {200, 10, 1e-4, 2, 2, 1e-8}, false, true,
   "for V(t) from 1e-08 s on"},
  {"bir2-transient.inp, 0.63 % off",          {176, 8, 1e-4, 5, 0.5, 1}, false, false, ""},
  {"gridMode 5 value 1, 0.48 % off",          {200, 4, 1e-4, 5, 1, 1}, false, false, ""},
  {"equal halves: no junction",               {200, 10, 1e-4, 2, 2, 100}, true, false, ""},
};
// clang-format on

TEST(ResolutionWarnings, JunctionOfTheInitialState) {
  for (const CentreCase& c : kCentreCases) {
    SCOPED_TRACE(c.name);
    ModelParameters p;
    const std::vector<std::string> warnings =
        c.equalHalves ? warningsOf(c.grid, kEqualHalves, p) : warningsOf(c.grid, kNaCl, p);
    EXPECT_EQ(has(warnings, kCentre), c.fires) << joined(warnings);
    if (c.fires) {
      EXPECT_TRUE(has(warnings, c.words)) << joined(warnings);
    }
    EXPECT_FALSE(has(warnings, kDonnan)) << joined(warnings);
  }
}

}  // namespace
