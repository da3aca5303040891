// The Henderson potential and the two result files written outside the integration (xh.dat, cdfi.dat).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <model/model.h>
#include <model/output.h>
#include <model_fixture.h>
#include "../driver/process_helpers.h"

using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

// Baths cL | cR of the species on the two boundary nodes; physical diffusivities; room temperature.
void setUpBaths(Simulation& run, const std::vector<ModelSpecies>& species) {
  setUpModel(run, std::vector<double>(4, 0.25), species, 1.0);
  run.model.temperature = 298.15;
  setInitialState(run.model, run.workspace.y);
}

// For a single 1:1 salt the Henderson value reduces to -(RT/F)(D+ - D-)/(D+ + D-) ln(cR/cL).
TEST(HendersonPotential, SingleSaltReducesToClosedForm) {
  struct Case {
    const char* name;
    double Dplus, Dminus, cL, cR;
  };
  constexpr Case kCases[] = {
      {"NaCl 100 | 10", 1.334e-9, 2.032e-9, 100, 10},
      {"KCl 10 | 1", 1.957e-9, 2.032e-9, 10, 1},
      {"HCl 1 | 50, faster cation", 9.31e-9, 2.032e-9, 1, 50},
  };
  const double RTF = 8.314 * 298.15 / 96485.0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Simulation run;
    const ModelParameters& p = run.model;
    setUpBaths(run, {{c.Dplus, 0, 1.0, c.cL, c.cR}, {c.Dminus, 0, -1.0, c.cL, c.cR}});
    const double expected = -RTF * (c.Dplus - c.Dminus) / (c.Dplus + c.Dminus) * std::log(c.cR / c.cL);
    EXPECT_NEAR(hendersonPotential(p, run.workspace.y), expected, 1e-14);
    // An uncharged species does not contribute.
    setUpBaths(run,
               {{c.Dplus, 0, 1.0, c.cL, c.cR}, {5e-9, 0, 0.0, 3.0, 70.0}, {c.Dminus, 0, -1.0, c.cL, c.cR}});
    EXPECT_NEAR(hendersonPotential(p, run.workspace.y), expected, 1e-14);
  }
}

// Baths alike to rounding: Henderson's formula is 0/0 there, its limit 0 (never −0 or NaN in a file).
TEST(HendersonPotential, BathsAlikeToRoundingGiveZero) {
  struct Case {
    const char* name;
    double c;        // both baths
    bool nextRight;  // the right bath one ulp above the left one
  };
  constexpr Case kCases[] = {
      {"equal baths", 10.0, false},
      {"one ulp apart", 10.0, true},
      {"dilute, one ulp", 1e-3, true},
      {"strong, one ulp", 3.3e3, true},
      {"unround value, equal", 0.1 + 0.2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Simulation run;
    const double cR = c.nextRight ? std::nextafter(c.c, 1e300) : c.c;
    setUpBaths(run, {{1e-9, 0, 1.0, c.c, cR}, {2e-9, 0, -1.0, c.c, cR}});
    const double henPot = hendersonPotential(run.model, run.workspace.y);
    ASSERT_TRUE(std::isfinite(henPot));
    EXPECT_LT(std::abs(henPot), 1e-15);
    if (!c.nextRight) {
      EXPECT_EQ(henPot, 0.0);
      EXPECT_FALSE(std::signbit(henPot));
    }
  }
}

// Baths of equal conductance but different composition (K+ Cl- | Ca2+ Cl-, z^2 D c alike): the
// logarithm vanishes with the denominator, and the value is their limit -(RT/F) A/Q, continuous with
// the formula on either side.
TEST(HendersonPotential, EqualConductanceBathsTakeTheLimit) {
  const double RTF = 8.314 * 298.15 / 96485.0;
  const auto value = [](double caDiffusivity) {
    Simulation run;
    setUpBaths(run, {{2e-9, 0, 1.0, 10, 0}, {caDiffusivity, 0, 2.0, 0, 5}, {2e-9, 0, -1.0, 10, 10}});
    return hendersonPotential(run.model, run.workspace.y);
  };
  // A = 2e-9 (0 - 10) + 2 1e-9 (5 - 0) = -1e-8, Q = 2e-9 10 + 2e-9 10 = 4e-8.
  const double limit = RTF / 4.0;
  EXPECT_NEAR(value(1e-9), limit, 1e-15);
  for (const double offset : {1e-5, -1e-5, 1e-3})
    EXPECT_NEAR(value(1e-9 * (1.0 + offset)), limit, 2.0 * std::abs(offset) * limit) << offset;
}

// Grid file and steady-state file of a tiny state (N = 2, M = 2), byte for byte.
TEST(ResultFiles, GridAndSteadyStateFilesHaveTheirLayout) {
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, {0.5, 1.5}, {{1, 0, 1.0, 4.0, 1.0}, {1, 0, -1.0, 4.0, 1.0}}, 1.0);
  p.ls = 2.0;
  p.cs = 10.0;
  p.es = 0.5;
  p.d = 4.0;
  p.fOverRT = 2.0;
  const double state[] = {0,               // spare
                          4, 3,   2,   1,  // species 1 on nodes 0..3
                          4, 3.5, 2.5, 1,  // species 2
                          1, 2,   4};      // field on faces 0..2
  for (int s = 0; s < p.neq; ++s)
    run.workspace.y[s] = state[s];
  TempDir dir;
  mkdir(dir.file("res.taviro").c_str(), 0777);
  const ChildResult child = runInChild(dir.path(), "", [&run] {
    writeGridFile(run);
    writeSteadyStateFile(run, run.workspace.y, -0.0123);
  });
  ASSERT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(readFile(dir.file("res.taviro/xh.dat")),
            "0 0.00000000000000e+00 0.00000000000000e+00 1.00000000000000e+00\n"
            "1 5.00000000000000e-01 1.00000000000000e+00 3.00000000000000e+00\n"
            "2 2.50000000000000e+00 4.00000000000000e+00\n"
            "3 4.00000000000000e+00\n");
  // phi = 0, -0.25 (1 + 2) = -0.75, -0.75 - 0.75 (2 + 4) = -5.25; in volts times es ls = 1.
  EXPECT_EQ(readFile(dir.file("res.taviro/cdfi.dat")),
            "c1L=40.000000000000000;c1R=20.000000000000000;\n"
            "z1=1;\n"
            "pot=-5.250000000000000;\n"
            "d=4.000000000000000;"
            "\ntvss={{0.000000000000000,0.000000000000000},{1.000000000000000,-1.500000000000000},"
            "{4.000000000000000,-10.500000000000000}};\n "
            "\ntefss={{0.000000000000000,1.000000000000000},{1.000000000000000,2.000000000000000},"
            "{4.000000000000000,4.000000000000000}};\n "
            "\ntc1ss={{0.000000000000000,40.000000000000000},{0.500000000000000,30.000000000000000},"
            "{2.500000000000000,20.000000000000000},{4.000000000000000,10.000000000000000}};\n "
            "\ntc2ss={{0.000000000000000,40.000000000000000},{0.500000000000000,35.000000000000000},"
            "{2.500000000000000,25.000000000000000},{4.000000000000000,10.000000000000000}};\n "
            "HenPot=-0.0123;\n");
}

// Without a result directory both files are reported and skipped.
TEST(ResultFiles, UnopenableFilesAreReported) {
  Simulation run;
  setUpModel(run, {0.5, 1.5}, {{1, 0, 1.0, 4.0, 1.0}, {1, 0, -1.0, 4.0, 1.0}}, 1.0);
  TempDir dir;
  const ChildResult child = runInChild(dir.path(), "", [&run] {
    writeGridFile(run);
    writeSteadyStateFile(run, run.workspace.y, 0.0);
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "can't open xh.dat filecan't open cdfi.dat file");
}

// The two profiles are written over the file of the step before: a shorter profile after a longer one
// (and a longer again) leaves exactly the bytes a write into an empty folder gives.
TEST(ResultFiles, RewrittenProfilesHoldExactlyTheNewBytes) {
  const auto setUp = [](Simulation& run, int cells, const std::string& dir) {
    setUpModel(run, std::vector<double>(static_cast<std::size_t>(cells), 0.5),
               {{1, 0.5, 1.0, 4.0, 1.0}, {2, 0.5, -1.0, 4.0, 1.0}}, 1.0);
    setInitialState(run.model, run.workspace.y);
    run.resultDir = dir;
  };
  const auto write = [](Simulation& run) {
    const std::vector<double> phi(static_cast<std::size_t>(run.model.nCells) + 1, -0.25);
    writeConcentrationProfile(run, run.workspace.y, 0.5);
    writeFieldAndFluxProfile(run, run.workspace.y, 0.5, phi);
  };
  TempDir dir;
  const std::string steps = dir.file("steps");
  mkdir(steps.c_str(), 0777);
  std::size_t previousSize = 0;
  for (const int cells : {6, 2, 4}) {
    SCOPED_TRACE(cells);
    Simulation step;
    setUp(step, cells, steps);
    write(step);
    const std::string fresh = dir.file("fresh" + std::to_string(cells));
    mkdir(fresh.c_str(), 0777);
    Simulation alone;
    setUp(alone, cells, fresh);
    write(alone);
    for (const char* name : {"/00wynC.dat", "/00wynJE.dat"}) {
      const std::string expected = readFile(fresh + name);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(readFile(steps + name), expected) << name;
    }
    EXPECT_FALSE(outputWasLost(step));
    EXPECT_NE(readFile(steps + "/00wynC.dat").size(), previousSize);
    previousSize = readFile(steps + "/00wynC.dat").size();
  }
  EXPECT_FALSE(fileExists(steps + "/00wynC.dat.part"));
}

// A link planted where a result file or a profile's temporary file goes is not written through: the
// file it points to stays as it was, the link is reported as lost output; a reader that opened the
// profile of one step keeps reading that step while the next one is written.
TEST(ResultFiles, LinksAreNotFollowedAndAnOpenProfileStaysWhole) {
  Simulation run;
  setUpModel(run, std::vector<double>(4, 0.5), {{1, 0.5, 1.0, 4.0, 1.0}, {2, 0.5, -1.0, 4.0, 1.0}}, 1.0);
  setInitialState(run.model, run.workspace.y);
  TempDir dir;
  run.resultDir = dir.file("res");
  mkdir(run.resultDir.c_str(), 0777);
  writeFile(dir.file("victim"), "victim\n");
  ASSERT_EQ(symlink("../victim", (run.resultDir + "/xh.dat").c_str()), 0);
  ASSERT_EQ(symlink("../victim", (run.resultDir + "/00wynC.dat.part").c_str()), 0);
  const ChildResult child = runInChild(dir.path(), "", [&run] {
    writeGridFile(run);
    writeConcentrationProfile(run, run.workspace.y, 0.5);
    std::fflush(stdout);
    _exit(outputWasLost(run) ? 3 : 0);
  });
  EXPECT_EQ(child.exitCode, 3);
  EXPECT_EQ(child.out, "can't open xh.dat file");
  EXPECT_EQ(child.err,
            "taviro: " + run.resultDir + "/xh.dat is a symbolic link: not followed, not written\n");
  EXPECT_EQ(readFile(dir.file("victim")), "victim\n");

  const std::string profile = run.resultDir + "/00wynC.dat";
  std::ifstream reader(profile, std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  const std::string first = readFile(profile);
  ASSERT_NE(first.find(" 0.5\n"), std::string::npos);
  writeConcentrationProfile(run, run.workspace.y, 0.75);
  std::ostringstream held;
  held << reader.rdbuf();
  EXPECT_EQ(held.str(), first);
  EXPECT_NE(readFile(profile).find(" 0.75\n"), std::string::npos);
}

}  // namespace
