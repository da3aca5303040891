// The built program run as a user runs it: the console transcript, the result files, the exit codes,
// and the physics of the steady state of a 1:1 salt concentration cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_helpers.h"

namespace {

// NaCl 10 | 1 mol/m3 across 10 um on N cells graded from 1e-7 m; Debye scales.
std::string saltCell(int N, const std::string& tEnd) {
  return "NaCl cell\nScales\n1 1 1 1 1\nSnapshots\n0\nConvection\n0\nCells\n" + std::to_string(N) +
         "\nUniform cells\n0\nThickness\n1e-5\nGrid\n0 "
         "1e-7\nSpecies\n2\nconvConc\n1\nT\n298.15\neps\n6.95e-10\n"
         "tEnd\n" +
         tEnd +
         "\nNa+\nD:: 1.334e-9\nz:: 1\ncL:: 10\ncI:: 10 1\ncR:: 1\na:: 0\nb:: 0\nc:: 0\nd:: 0\n"
         "Cl-\nD:: 2.032e-9\nz:: -1\ncL:: 10\ncI:: 10 1\ncR:: 1\na:: 0\nb:: 0\nc:: 0\nd:: 0\n";
}

// Henderson value of the cell: -(RT/F)(D+ - D-)/(D+ + D-) ln(cR/cL).
const double kHenderson =
    -(8.314 * 298.15 / 96485.0) * (1.334e-9 - 2.032e-9) / (1.334e-9 + 2.032e-9) * std::log(0.1);

std::vector<double> numbers(const std::string& row) {
  std::istringstream in(row);
  std::vector<double> values;
  for (double v; in >> v;)
    values.push_back(v);
  return values;
}

bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

constexpr const char* kBannerLines[] = {"", "**********", "* TAVIRO (v.18.06.2007)  *", "**********", ""};

// One full run from standard input at end of file: the default name, keys from end of file.
class SaltCellRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    writeFile(dir_->file("bir2.inp"), saltCell(30, "10"));
    run_ = new ChildResult(runTaviro(dir_->path(), ""));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  static std::vector<std::string> lines(const char* file) { return splitLines(readFile(dir_->file(file))); }

  static TempDir* dir_;
  static ChildResult* run_;
};
TempDir* SaltCellRun::dir_ = nullptr;
ChildResult* SaltCellRun::run_ = nullptr;

TEST_F(SaltCellRun, ConsoleTranscript) {
  ASSERT_EQ(run_->exitCode, 0) << run_->out << run_->err;
  EXPECT_EQ(run_->err, "");
  const std::vector<std::string> out = splitLines(run_->out);
  std::size_t at = 0;
  auto next = [&]() -> std::string { return at < out.size() ? out[at++] : std::string("<end>"); };
  for (const char* line : kBannerLines)
    EXPECT_EQ(next(), line);
  EXPECT_EQ(next(), "Enter data file and press RETURN...");
  EXPECT_EQ(next(), "You have entered name= bir2.inp");
  EXPECT_EQ(next(), "");
  // The echo: 24 lines of headings and values, 2 x 10 of species, each value as read.
  const std::vector<std::string> echo = splitLines(
      "Scales\n1 1 1 1 1\nSnapshots\n0\nConvection\n0\nCells\n30\nUniform cells\n0\nThickness\n1e-05\n"
      "Grid\n0 1e-07\nSpecies\n2\nconvConc\n1\nT\n298.15\neps\n6.95e-10\ntEnd\n10\n"
      "Na+\nD::  1.334e-09\nz::  1\ncL::  10\ncI::  10 1\ncR::  1\na::  0\nb::  0\nc::  0\nd::  0\n"
      "Cl-\nD::  2.032e-09\nz::  -1\ncL::  10\ncI::  10 1\ncR::  1\na::  0\nb::  0\nc::  0\nd::  0\n");
  ASSERT_EQ(echo.size(), 24u + 20u);
  for (const std::string& line : echo)
    EXPECT_EQ(next(), line);
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "DL_Membrane_Left= 3.04187e-09");
  EXPECT_EQ(next(), "DL_Membrane_Right= 9.61922e-09");
  EXPECT_EQ(next(), "DL_Left= 3.04187e-09");
  EXPECT_EQ(next(), "DL_Right= 9.61922e-09");
  EXPECT_EQ(next(), "DL_average= 5.80061e-09");
  EXPECT_EQ(next(), "ls= 5.80061e-09, ts= 133.4, cs= 55, es= 4.42906e+06,   press any key ...");
  EXPECT_EQ(next(), "grid_Debay= 1e-07");
  EXPECT_TRUE(matches(next(), R"(d= 1e-05,   hmin= 17\.2396,  hmax= \S+,  delta= 1\.\d+ \.\.\.)"));
  EXPECT_TRUE(matches(next(), R"(testd= \S+,   press any key \.\.\.)"));
  for (const char* line : kBannerLines)
    EXPECT_EQ(next(), line);
  EXPECT_EQ(next(), "TAVIRO->Step   1: t=0.000e+00, m_pot=0.000e+00 E(0)=0.000e+00 ");
  int steps = 1;
  while (at < out.size() && out[at].rfind("TAVIRO->Step", 0) == 0) {
    ++steps;
    char expected[32];
    std::snprintf(expected, sizeof expected, "TAVIRO->Step %3d: t=", steps);
    const std::string line = next();
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    EXPECT_TRUE(matches(line, R"(TAVIRO->Step +\d+: t=\S+, m_pot=\S+ E\(0\)=\S+ )")) << line;
  }
  EXPECT_GT(steps, 5);
  EXPECT_EQ(out[at - 1].substr(18, 11), "t=1.000e+01");
  EXPECT_EQ(next(), "");
  const std::string henPot = next();
  ASSERT_TRUE(matches(henPot, R"(HenPot=-0\.\d{15};)")) << henPot;
  EXPECT_NEAR(std::stod(henPot.substr(7)), kHenderson, 1e-14);
  EXPECT_EQ(next(), "");
  EXPECT_TRUE(matches(next(), R"(calculations time \[s\]:  \d+)"));
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "rtol = 1.00e-03");
  EXPECT_TRUE(matches(next(), R"(fcn= \d+ jac= \d+ step= \d+ accpt= \d+ rejct= \d+ dec= \d+ sol= \d+)"));
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "Bye...");
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(run_->out.back(), '.');  // no line break after the last word
}

TEST_F(SaltCellRun, ResultFilesHaveHeadersAndRowCounts) {
  const int N = 30;
  const std::vector<std::string> series = lines("res.taviro/Et.dat");
  ASSERT_GE(series.size(), 2u);
  EXPECT_EQ(series[0], "tproc mempot tcalc E(0) ");
  // The third column is whole wall-clock seconds since the start: the first call may fall just after
  // a second boundary, so only its form is fixed.
  EXPECT_TRUE(matches(series[1], R"(0 0 [01] 0 )")) << series[1];
  // One row per observer call, i.e. per progress line.
  std::size_t progressLines = 0;
  for (const std::string& line : splitLines(run_->out))
    progressLines += line.rfind("TAVIRO->Step", 0) == 0;
  EXPECT_EQ(series.size(), 1 + progressLines);
  EXPECT_EQ(numbers(series.back())[0], 10.0);

  const std::vector<std::string> conc = lines("res.taviro/00wynC.dat");
  ASSERT_EQ(conc.size(), 1u + N + 2);
  EXPECT_EQ(conc[0], "y01 y c1 c2 zcSum tproc");
  const std::vector<std::string> flux = lines("res.taviro/00wynJE.dat");
  ASSERT_EQ(flux.size(), 1u + N + 1);
  EXPECT_EQ(flux[0], "x01 x E mempot j_1 j_2 zjSum tproc");

  const std::vector<std::string> grid = lines("res.taviro/xh.dat");
  ASSERT_EQ(grid.size(), N + 2u);
  const std::vector<double> first = numbers(grid[0]);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(grid[0].rfind("0 0.00000000000000e+00 0.00000000000000e+00 ", 0), 0u) << grid[0];
  EXPECT_NEAR(first[3], 1e-7, 1e-20);  // the finest cell
  const std::vector<double> last = numbers(grid.back());
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], N + 1);
  EXPECT_NEAR(last[1], 1e-5, 1e-18);  // the right boundary node

  const std::vector<std::string> steady = lines("res.taviro/cdfi.dat");
  ASSERT_EQ(steady.size(), 12u);
  EXPECT_EQ(steady[0].rfind("c1L=10.000000000000000;c1R=1.", 0), 0u) << steady[0];
  EXPECT_EQ(steady[1], "z1=1;");
  EXPECT_TRUE(matches(steady[2], R"(pot=-0\.\d{15};)"));
  EXPECT_EQ(steady[3], "d=0.000010000000000;");
  EXPECT_EQ(steady[4].rfind("tvss={{0.000000000000000,0.000000000000000},", 0), 0u);
  EXPECT_EQ(steady[5], " ");
  EXPECT_EQ(steady[6].rfind("tefss={", 0), 0u);
  EXPECT_EQ(steady[8].rfind("tc1ss={{0.000000000000000,10.000000000000000},", 0), 0u);
  EXPECT_EQ(steady[10].rfind("tc2ss={", 0), 0u);
  EXPECT_EQ(steady[11], " HenPot=-0.0122671;");
  EXPECT_FALSE(fileExists(dir_->file("res.taviro/wyn0.00e+00.dat")));  // snapshots are off
}

// At steady state the membrane potential is the Henderson value, no current flows, and every flux
// is the same on all faces.
TEST_F(SaltCellRun, SteadyStateMatchesHendersonWithConstantFluxesAndNoCurrent) {
  const double memPot = numbers(lines("res.taviro/Et.dat").back())[1];
  SCOPED_TRACE(testing::Message() << "mempot " << memPot << " V, Henderson " << kHenderson << " V");
  EXPECT_NEAR(memPot, kHenderson, 0.005 * std::fabs(kHenderson));

  const std::vector<std::string> flux = lines("res.taviro/00wynJE.dat");
  std::vector<double> j1, j2, current;
  for (std::size_t row = 1; row < flux.size(); ++row) {
    const std::vector<double> v = numbers(flux[row]);
    ASSERT_EQ(v.size(), 8u);
    j1.push_back(v[4]);
    j2.push_back(v[5]);
    current.push_back(v[6]);
  }
  // Salt flux of the linear steady profile: about 2 D+ D-/(D+ + D-) (cL - cR)/d.
  const double saltFlux = 2 * 1.334e-9 * 2.032e-9 / (1.334e-9 + 2.032e-9) * 9.0 / 1e-5;
  for (std::size_t face = 0; face < j1.size(); ++face) {
    SCOPED_TRACE(testing::Message() << "face " << face);
    EXPECT_NEAR(j1[face], saltFlux, 0.01 * saltFlux);
    EXPECT_NEAR(j2[face], saltFlux, 0.01 * saltFlux);
    EXPECT_NEAR(current[face], 0.0, 1e-3 * saltFlux);
  }
}

// ---- Dialogue paths ----------------------------------------------------------------------------

TEST(TaviroDialogue, EmptyNameCannotBeOpened) {
  TempDir dir;
  const ChildResult run = runTaviro(dir.path(), "\n");
  EXPECT_EQ(run.exitCode, 1);
  const std::string tail =
      "Enter data file and press RETURN...\nYou have entered name= \n\n\ncan't open  file";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_FALSE(fileExists(dir.file("res.taviro")));
}

TEST(TaviroDialogue, NameLongerThanTheBufferIsRefused) {
  TempDir dir;
  const ChildResult run = runTaviro(dir.path(), std::string(127, 'n') + "\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "taviro: input file name longer than 126 characters\n");
}

TEST(TaviroDialogue, InputThatMakesNoSenseEndsWithExitCodeOne) {
  TempDir dir;
  std::string text = saltCell(31, "10");
  writeFile(dir.file("odd.inp"), text);
  const ChildResult run = runTaviro(dir.path(), "odd.inp\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "taviro: odd.inp:9: N = 31 cells, an even number of at least 2 is needed\n");
  EXPECT_FALSE(fileExists(dir.file("res.taviro")));
}

// A refused input after a run leaves that run's results as they were: the reader judges the whole
// file before anything is written.
TEST(TaviroDialogue, RefusedInputKeepsEarlierResults) {
  TempDir dir;
  writeFile(dir.file("good.inp"), saltCell(10, "1"));
  ASSERT_EQ(runTaviro(dir.path(), "good.inp\n").exitCode, 0);
  std::string typo = saltCell(10, "1");
  typo.replace(typo.find("D:: 1.334e-9"), 12, "D:: 1.334r-9");
  writeFile(dir.file("typo.inp"), typo);
  const std::string series = readFile(dir.file("res.taviro/Et.dat"));
  const std::string profile = readFile(dir.file("res.taviro/cdfi.dat"));
  const ChildResult run = runTaviro(dir.path(), "typo.inp\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(
      run.err,
      "taviro: typo.inp:27: expected a number after \"::\" (species 1, diffusivity), found \"1.334r-9\"\n");
  EXPECT_EQ(readFile(dir.file("res.taviro/Et.dat")), series);
  EXPECT_EQ(readFile(dir.file("res.taviro/cdfi.dat")), profile);
}

// A second run in the same directory replaces every file.
TEST(TaviroDialogue, SecondRunOverwritesTheResults) {
  TempDir dir;
  writeFile(dir.file("first.inp"), saltCell(30, "1"));
  writeFile(dir.file("second.inp"), saltCell(10, "1"));
  ASSERT_EQ(runTaviro(dir.path(), "first.inp\n").exitCode, 0);
  const ChildResult second = runTaviro(dir.path(), "second.inp\r\n");  // a CRLF line break is a line break
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/xh.dat"))).size(), 12u);
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/00wynC.dat"))).size(), 13u);
  std::size_t progressLines = 0;
  for (const std::string& line : splitLines(second.out))
    progressLines += line.rfind("TAVIRO->Step", 0) == 0;
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/Et.dat"))).size(), 1 + progressLines);
}

// An integration that fails (an end time of 1e30 s: far beyond the steady state the stage matrices
// turn singular) still writes every final output from the state reached, and ends with exit code 2.
TEST(TaviroDialogue, FailedIntegrationEndsWithExitCodeTwo) {
  TempDir dir;
  writeFile(dir.file("far.inp"), saltCell(10, "1e30"));
  const ChildResult run = runTaviro(dir.path(), "far.inp\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find(" EXIT OF RADAU AT X="), std::string::npos);
  EXPECT_NE(run.out.find("\nHenPot=-0.012267103580044;\n"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 8), "\n\nBye...");
  EXPECT_TRUE(fileExists(dir.file("res.taviro/cdfi.dat")));
}

// A grid fine at the centre too (gridMode 3): the grid summary says where the fine and the widest cells
// are, and xh.dat has the finest width on both sides of the centre.
TEST(TaviroDialogue, GridFineAtTheCentre) {
  TempDir dir;
  std::string input = saltCell(32, "1e-3");
  input.replace(input.find("Grid\n0 "), 7, "Grid\n3 ");
  writeFile(dir.file("centre.inp"), input);
  const ChildResult run = runTaviro(dir.path(), "centre.inp\n");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> out = splitLines(run.out);
  std::size_t at = 0;
  while (at < out.size() && out[at].rfind("d= ", 0) != 0)
    ++at;
  ASSERT_LT(at + 2, out.size());
  EXPECT_TRUE(matches(out[at], R"(d= 1e-05,   hmin= 17\.2396,  hmax= \S+,  delta= 1\.\d+ \.\.\.)"))
      << out[at];
  EXPECT_EQ(
      out[at + 1],
      "gridMode 3: hmin also on both sides of the centre x= 861.978 (1 cell each), hmax next to x= 430.989 "
      "and 1292.97");
  EXPECT_TRUE(matches(out[at + 2], R"(testd= \S+,   press any key \.\.\.)")) << out[at + 2];
  const std::vector<std::string> grid = splitLines(readFile(dir.file("res.taviro/xh.dat")));
  ASSERT_EQ(grid.size(), 34u);
  for (int i : {0, 15, 16, 31})
    EXPECT_NEAR(numbers(grid[static_cast<std::size_t>(i)])[3], 1e-7, 1e-20) << "cell " << i + 1;
  EXPECT_GT(numbers(grid[7])[3], 5 * numbers(grid[15])[3]);
  EXPECT_NEAR(numbers(grid[16])[2], 5e-6, 1e-19);
}

}  // namespace
