// Bath protocols: the file's refusals as a table, the values in time, a protocol that changes nothing
// giving every result file of the run without it, a protocol run against two chained runs, a step
// against the cell with the new baths from the start, and a ramp against its closed form.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/protocol.h>
#include <driver/protocol_run.h>
#include <driver/run_case.h>
#include <model/model.h>
#include <model/simulation.h>
#include "process_helpers.h"

namespace {

using taviro::driver::DriverError;
using taviro::driver::InputRecord;
using taviro::driver::Protocol;
using taviro::driver::ValueName;
using taviro::model::Simulation;

// NaCl 10 | 1 mol/m3 across 10 um on 20 cells, with the scales and the finest width given (scale
// mode 3, grid mode 0), so that a cell with other baths has the same scales and the same grid.
std::string naclCase(double cRight = 1.0, double tEnd = 2.0, bool snapshots = false) {
  std::vector<std::string> lines =
      splitLines(readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp"));
  lines[4] = snapshots ? "1" : "0";
  lines[2] = "3 3e-9 0.01 10 8.5643e6";
  lines[14] = "0 3e-9";
  lines[24] = std::to_string(tEnd);
  lines[25] = "Na+";
  lines[26] = "D_Na [m2/s]:: 1.334e-9";
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.rfind("cInit left right", 0) == 0)
      line = "cInit left right [mol/m3]:: 10 " + std::to_string(cRight);
    if (line.rfind("cRight", 0) == 0)
      line = "cRight [mol/m3]:: " + std::to_string(cRight);
    text += line + "\n";
  }
  return text;
}

InputRecord naclRecord() {
  return InputRecord::read("nacl.inp", naclCase());
}

// The refusal of a protocol text, or "" when it reads.
std::string refusalOf(const std::string& text, const InputRecord& record = naclRecord()) {
  try {
    Protocol::parse("p.csv", text, record);
  } catch (const DriverError& error) {
    return error.what();
  }
  return "";
}

// ---- The file's refusals ----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  const char* text;
  const char* message;
};

// clang-format off
constexpr RefusalCase kRefusals[] = {
    // The header.
    {"unknown column", "t,cRigth[Na+]\n1,1\n",
     "p.csv:1: unknown column \"cRigth[Na+]\" (did you mean cRight?)"},
    {"unknown clamp word", "t,curent\n1,1\n", "p.csv:1: unknown column \"curent\" (did you mean current?)"},
    {"value of the input that no protocol changes", "t,temperature\n1,300\n",
     "p.csv:1: column \"temperature\": not a value a protocol changes (it changes cLeft[...], cRight[...], "
     "current and voltage)"},
    {"species value that is not a bath", "t,diffusivity[Na+]\n1,1e-9\n",
     "p.csv:1: column \"diffusivity[Na+]\": not a value a protocol changes (it changes cLeft[...], "
     "cRight[...], current and voltage)"},
    {"unknown species", "t,cRight[K+]\n1,1\n",
     "p.csv:1: \"cRight[K+]\": no species is called K+ (the species are Na+, Cl-)"},
    {"bath without species", "t,cRight\n1,1\n",
     "p.csv:1: \"cRight\" is a value of each species: write cRight[1] .. cRight[2] or "
     "cRight[Na+] (the first word of the species heading)"},
    {"column given twice", "# a note\nt,cRight[Na+],cRight[1]\n1,1,1\n",
     "p.csv:2: column \"cRight[1]\" sets what column \"cRight[Na+]\" sets"},
    {"first column not t", "time,cRight[Na+]\n1,1\n",
     "p.csv:1: the first column is \"time\": a protocol's first column is t"},
    {"current and voltage", "t,current,voltage\n1,1,1\n",
     "p.csv:1: columns \"current\" and \"voltage\": a run clamps the current or the voltage, not both"},
    {"empty file", "\n# nothing\n", "p.csv: no header line (a protocol begins with t and the columns it changes)"},
    // The times.
    {"negative time", "t,cRight[Na+]\n-1,1\n", "p.csv:2: t = -1 is negative"},
    {"times out of order", "t,cRight[Na+]\n1,1\n\n0.5,2\n",
     "p.csv:4: t = 0.5 is not after the time of the row before, t = 1 (line 2)"},
    {"two rows at one time", "t,cRight[Na+]\n1,1\n1,2\n",
     "p.csv:3: t = 1 is not after the time of the row before, t = 1 (line 2)"},
    {"time beyond the end", "t,cRight[Na+]\n3,1\n", "p.csv:2: t = 3 is after the end time of the case, tEnd = 2"},
    {"step at the end", "t,cRight[Na+]\n2,1\n",
     "p.csv:2: t = 2: a step at the end time of the case (tEnd = 2) would change nothing"},
    {"ramp of no length", "t,cRight[Na+],change\n0,1,ramp\n", "p.csv:2: a ramp that ends at t = 0 has no time to run"},
    // The values.
    {"not a number", "t,cRight[Na+]\n1,abc\n", "p.csv:2: cRight[Na+]: \"abc\" is not a number"},
    {"time not a number", "t,cRight[Na+]\n1s,1\n", "p.csv:2: t: \"1s\" is not a number"},
    {"negative concentration", "t,cLeft[Cl-]\n1,-5\n",
     "p.csv:2: cLeft[Cl-] = -5 is negative: a concentration is at least 0"},
    {"missing value", "t,cRight[Na+],cRight[Cl-]\n1,1\n", "p.csv:2: no value for cRight[Cl-] (column 3)"},
    {"empty value", "t,cRight[Na+],cRight[Cl-]\n1,,1\n", "p.csv:2: no value for cRight[Na+] (column 2)"},
    {"value too many", "t,cRight[Na+]\n1,1,1\n", "p.csv:2: 3 values, but the header names 2 columns"},
    {"unknown change", "t,cRight[Na+],change\n1,1,rmp\n", "p.csv:2: change = \"rmp\": a change is step or ramp"},
};
// clang-format on

TEST(ProtocolFile, RefusesWithOneLineNamingTheFileTheLineAndTheValue) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.text), c.message);
  }
}

TEST(ProtocolFile, RefusesARampOfTheLeftBathUnderConvectionButNotAStep) {
  InputRecord record = naclRecord();
  record.set(ValueName{taviro::driver::valueIndex("convectionFlag"), 0}, "1");
  EXPECT_EQ(
      refusalOf("t,cLeft[Na+],change\n1,5,ramp\n", record),
      "p.csv:2: cLeft[Na+]: a ramp of the left bath with convection on (the convective velocity reads the "
      "left bath): use steps");
  EXPECT_EQ(refusalOf("t,cLeft[Na+],cRight[Na+],change\n1,5,1,step\n1.5,5,3,ramp\n", record), "");
}

TEST(ProtocolFile, AFileThatDoesNotOpenIsRefusedByName) {
  try {
    Protocol::read("/nonexistent/p.csv", naclRecord());
    FAIL() << "read";
  } catch (const DriverError& error) {
    EXPECT_EQ(std::string(error.what()),
              "/nonexistent/p.csv: the protocol file does not open: No such file or directory");
  }
}

// A clamp given on the command line and a protocol column of the same quantity (or of the other clamp).
TEST(ProtocolFile, ClampOptionAndClampColumnConflict) {
  const InputRecord record = naclRecord();
  const Protocol current = Protocol::parse("p.csv", "t,current\n1,5\n", record);
  const Protocol voltage = Protocol::parse("p.csv", "t,voltage\n0,0.01\n", record);
  const Protocol bath = Protocol::parse("p.csv", "t,cRight[1]\n1,5\n", record);
  struct Case {
    const Protocol* protocol;
    bool currentGiven;
    bool voltageGiven;
    const char* message;
  };
  const Case cases[] = {
      {&current, true, false,
       "p.csv:1: column \"current\" and --current both set the current: give it one way"},
      {&voltage, false, true,
       "p.csv:1: column \"voltage\" and --voltage both set the voltage: give it one way"},
      {&voltage, true, false,
       "p.csv:1: column \"voltage\" with --current: a run clamps the current or the voltage, not both"},
      {&current, false, true,
       "p.csv:1: column \"current\" with --voltage: a run clamps the current or the voltage, not both"},
      {&current, false, false, ""},
      {&bath, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(taviro::driver::clampConflict(*c.protocol, c.currentGiven, c.voltageGiven), c.message);
  }
}

// ---- The values in time ------------------------------------------------------------------------

TEST(ProtocolValues, StepsTakeEffectAtTheirTimeRampsInterpolate) {
  const Protocol protocol = Protocol::parse(
      "p.csv", "t , cRight[Cl-] , change, current\n0.5, 4, step, 1\n1.5, 8, ramp, -1\r\n", naclRecord());
  struct Case {
    const char* name;
    double t;
    double cRight;  // of Cl-
    double current;
  };
  const Case cases[] = {
      {"start value before the first row", 0.25, 1.0, 0.0},
      {"a step at its time", 0.5, 4.0, 1.0},
      {"a quarter into the ramp", 0.75, 5.0, 0.5},
      {"the ramp's end", 1.5, 8.0, -1.0},
      {"after the last row", 1.9, 8.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(protocol.valueAt("cRight[Cl-]", c.t).value(), c.cRight);
    EXPECT_DOUBLE_EQ(protocol.valueAt("cRight[2]", c.t).value(), c.cRight);
    EXPECT_DOUBLE_EQ(protocol.valueAt("current", c.t).value(), c.current);
    EXPECT_DOUBLE_EQ(protocol.valueAt("cLeft[Na+]", c.t).value(), 10.0);  // not set: the case's value
  }
  EXPECT_FALSE(protocol.valueAt("voltage", 1.0).has_value());
  EXPECT_FALSE(protocol.valueAt("temperature", 1.0).has_value());
  EXPECT_EQ(protocol.columnOf("cRight[2]"), 0);
  EXPECT_EQ(protocol.columnOf("cRight[1]"), -1);
}

// A row that changes nothing does not cut the run; a ramp cuts it at both ends.
TEST(ProtocolValues, SegmentsAtEveryChange) {
  Simulation run;
  taviro::driver::parseInput(run.model, "nacl.inp", naclCase());
  const Protocol protocol = Protocol::parse(
      "p.csv", "t,cRight[Na+],change\n0,1,step\n0.2,1,step\n0.5,3,step\n0.8,3,step\n1.2,6,ramp\n",
      naclRecord());
  const std::vector<taviro::driver::ProtocolSegment> segments =
      taviro::driver::protocolSegments(protocol, run.model);
  const double ts = run.model.ts;
  ASSERT_EQ(segments.size(), 4u);
  const double cuts[] = {0.0, 0.5, 0.8, 1.2, 2.0};
  for (std::size_t j = 0; j < segments.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(segments[j].from * ts, cuts[j], 1e-12);
    EXPECT_NEAR(segments[j].to * ts, cuts[j + 1], 1e-12);
    EXPECT_EQ(segments[j].ramps.size(), j == 2 ? 1u : 0u);
  }
  EXPECT_DOUBLE_EQ(segments[2].ramps[0].rate * (segments[2].to - segments[2].from) * run.model.cs, 3.0);
}

// ---- Runs ---------------------------------------------------------------------------------------

// Every file of a result directory by name, with the elapsed seconds blanked (Et.dat's third column,
// timeseries.csv's third): two runs may differ by a second there.
std::map<std::string, std::string> resultFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr)
    return files;
  for (dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string text = readFile(dir + "/" + name);
    const char separator = name == "Et.dat" ? ' ' : name == "timeseries.csv" ? ',' : '\0';
    if (separator != '\0') {
      std::string blanked;
      for (const std::string& line : splitLines(text)) {
        std::size_t first = line.find(separator);
        std::size_t second = first == std::string::npos ? first : line.find(separator, first + 1);
        std::size_t third = second == std::string::npos ? second : line.find(separator, second + 1);
        blanked += third == std::string::npos ? line : line.substr(0, second + 1) + line.substr(third);
        blanked += "\n";
      }
      text = blanked;
    }
    files[name] = text;
  }
  closedir(listing);
  return files;
}

TEST(ProtocolRun, AProtocolOfTheStartValuesGivesEveryFileOfTheRunWithoutIt) {
  TempDir dir;
  writeFile(dir.file("case.inp"), naclCase());
  writeFile(dir.file("header.csv"), "t,cRight[Na+],cLeft[Cl-]\n");
  writeFile(dir.file("start.csv"), "t,cRight[Na+],cLeft[Cl-],change\n0,1,10,step\n");
  for (const char* mode : {"full", "band"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> common = {"-q", "--csv", "--jacobian", mode};
    std::vector<std::string> plain = common;
    plain.insert(plain.end(), {"-o", "plain", "case.inp"});
    ASSERT_EQ(runTaviroWith(dir.path(), plain).exitCode, 0);
    const std::map<std::string, std::string> expected = resultFiles(dir.file("plain"));
    ASSERT_GE(expected.size(), 8u);
    for (const char* protocol : {"header.csv", "start.csv"}) {
      SCOPED_TRACE(protocol);
      std::vector<std::string> args = common;
      args.insert(args.end(), {"-o", "with", "--protocol", protocol, "case.inp"});
      const ChildResult run = runTaviroWith(dir.path(), args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      // Beside them the run's own: the protocol's copy and experiment.csv.
      std::map<std::string, std::string> files = resultFiles(dir.file("with"));
      EXPECT_EQ(files["protocol.csv"], readFile(dir.file(protocol)));
      EXPECT_EQ(files["experiment.csv"].substr(0, files["experiment.csv"].find('\n')),
                "t [s],membranePotential [V],cRight[Na+] [mol/m3],cLeft[Cl-] [mol/m3]");
      files.erase("protocol.csv");
      files.erase("experiment.csv");
      EXPECT_TRUE(files == expected);
    }
  }
}

TEST(ProtocolRun, ARefusedProtocolRunsNothingAndWritesNoResultFile) {
  TempDir dir;
  writeFile(dir.file("case.inp"), naclCase());
  struct Case {
    const char* protocol;  // the file's text; nullptr: no file
    const char* message;
  };
  const Case cases[] = {
      {"t,cRight[Na+]\n0.5,-1\n",
       "taviro: p.csv:2: cRight[Na+] = -1 is negative: a concentration is at least 0\n"},
      {nullptr, "taviro: p.csv: the protocol file does not open: No such file or directory\n"},
      {"t,voltage\n0.5,0.01\n",
       "taviro: p.csv:2: column \"voltage\": a voltage clamp holds from t = 0: give its holding potential "
       "in a row at t = 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::remove(dir.file("p.csv").c_str());
    if (c.protocol != nullptr)
      writeFile(dir.file("p.csv"), c.protocol);
    const ChildResult run = runTaviroWith(dir.path(), {"-q", "-o", "out", "--protocol", "p.csv", "case.inp"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(resultFiles(dir.file("out")).empty());
  }
}

// The steps of a run through the C++ interface, for runs that start where another ended.
struct DirectRun {
  Simulation run;
  taviro::driver::IntegratorCall call;
  std::vector<taviro::driver::TimeSeriesRow> series;

  taviro::driver::JacobianMode mode;

  DirectRun(const std::string& resultDir, const std::string& text,
            taviro::driver::JacobianMode jacobian = taviro::driver::JacobianMode::full)
      : mode(jacobian) {
    run.resultDir = resultDir;
    taviro::model::createResultDir(run);
    taviro::driver::parseInput(run.model, resultDir + "/case.inp", text,
                               jacobian != taviro::driver::JacobianMode::full);
    taviro::driver::allocateRunWorkspace(run, jacobian, "case.inp");
    run.showsStepLines = false;
    taviro::model::setInitialState(run.model, run.workspace.y);
    taviro::driver::buildGridAndReport(run);
    taviro::model::openTimeSeries(run);
  }
  void integrate() { taviro::driver::integrate(run, call, mode, &series); }
  double potential() const {
    const taviro::model::ModelParameters& p = run.model;
    return taviro::model::potentialProfile(p, run.workspace.y)[static_cast<std::size_t>(p.nCells)] * p.es *
           p.ls;
  }
};

// The run under a protocol, the steps of runCase with the CSV series.
std::vector<taviro::driver::TimeSeriesRow> protocolRun(
    const std::string& resultDir, const std::string& caseText, const std::string& protocolText,
    Simulation& run, taviro::driver::JacobianMode mode = taviro::driver::JacobianMode::full) {
  const Protocol protocol = Protocol::parse("p.csv", protocolText, InputRecord::read("case.inp", caseText));
  run.resultDir = resultDir;
  taviro::driver::RunOptions options;
  options.quiet = true;
  options.writesCsv = true;
  options.jacobian = mode;
  options.protocol = &protocol;
  const taviro::driver::RunOutcome outcome = taviro::driver::runCase(run, "case.inp", caseText, options);
  EXPECT_EQ(outcome.call.returnCode, 1);
  std::vector<taviro::driver::TimeSeriesRow> series;
  for (const std::string& line : splitLines(readFile(resultDir + "/timeseries.csv"))) {
    if (line.empty() || line[0] == 't')
      continue;
    taviro::driver::TimeSeriesRow row{};
    std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &row.t, &row.memPot, &row.tcalc, &row.E0);
    series.push_back(row);
  }
  return series;
}

// A case text with the right bath (and the right half's initial values) and the end time replaced.
std::string withRightBath(const std::string& text, const std::string& cRight, const std::string& tEnd) {
  std::string result;
  bool endTimeNext = false;
  for (std::string line : splitLines(text)) {
    if (endTimeNext)
      line = tEnd;
    endTimeNext = line.rfind("End time", 0) == 0;
    if (line.rfind("cRight", 0) == 0)
      line = "cRight [mol/m3]:: " + cRight;
    if (line.rfind("cInit left right", 0) == 0) {
      std::istringstream values(line.substr(line.find("::") + 2));
      std::string left;
      values >> left;
      line = "cInit left right [mol/m3]:: " + left + " " + cRight;
    }
    result += line + "\n";
  }
  return result;
}

// The right bath stepped at tStep against a run to tStep and a second run of the cell with the new
// bath started from its state: the same steps, the same numbers, one series.
TEST(ProtocolRun, AgreesWithTwoChainedRuns) {
  struct Case {
    const char* name;
    std::string text;
    const char* tStep;
    const char* tEnd;
    const char* cStart;  // the right bath before the step, and after it
    const char* cRight;
    taviro::driver::JacobianMode mode;
  };
  const std::string example = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bath-step.inp");
  const Case cases[] = {
      {"small cell", naclCase(), "0.5", "2", "1", "0.2", taviro::driver::JacobianMode::full},
      {"small cell, band", naclCase(), "0.5", "2", "1", "0.2", taviro::driver::JacobianMode::band},
      {"the guide's bath step, band", example, "50", "500", "10", "1", taviro::driver::JacobianMode::band},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DirectRun before(dir.path(), withRightBath(c.text, c.cStart, c.tStep), c.mode);
    before.integrate();
    mkdir(dir.file("after").c_str(), 0777);
    DirectRun after(dir.file("after"), withRightBath(c.text, c.cRight, c.tEnd), c.mode);
    const taviro::model::ModelParameters& p = after.run.model;
    for (int s = 1; s < p.neq; ++s) {
      const int node = taviro::model::nodeOf(p, s);
      if (taviro::model::speciesOf(p, s) > p.nSpecies || (node != 0 && node != p.nCells + 1))
        after.run.workspace.y[s] = before.run.workspace.y[s];
    }
    const double tStep = std::strtod(c.tStep, nullptr);
    after.call.X = tStep / p.ts;
    after.integrate();

    Simulation run;
    mkdir(dir.file("protocol").c_str(), 0777);
    const std::vector<taviro::driver::TimeSeriesRow> series =
        protocolRun(dir.file("protocol"), withRightBath(c.text, c.cStart, c.tEnd),
                    std::string("t,cRight[1],cRight[2]\n") + c.tStep + "," + c.cRight + "," + c.cRight + "\n",
                    run, c.mode);
    const double* const y = run.workspace.y;
    double largest = 0.0;
    for (int s = 1; s < p.neq; ++s)
      largest =
          std::max(largest, std::fabs(y[s] - after.run.workspace.y[s]) / std::max(1e-300, std::fabs(y[s])));
    std::printf("%s: largest relative difference of the final states %.3g\n", c.name, largest);
    EXPECT_LE(largest, 1e-12);

    // One series: the rows of the first run but its last (at the change), then those of the second.
    ASSERT_EQ(series.size(), before.series.size() - 1 + after.series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
      const taviro::driver::TimeSeriesRow& chained =
          i + 1 < before.series.size() ? before.series[i] : after.series[i + 1 - before.series.size()];
      SCOPED_TRACE(i);
      EXPECT_NEAR(series[i].t, chained.t, 1e-15 * chained.t);
      EXPECT_NEAR(series[i].memPot, chained.memPot, 1e-12 * std::fabs(chained.memPot));
    }
    EXPECT_EQ(std::count_if(series.begin(), series.end(), [&](const auto& row) { return row.t == tStep; }),
              1);
  }
}

// The bath step of the guide on a small cell: the steady potential after the step is that of the same
// cell with the new baths from the start.
TEST(ProtocolRun, StepReachesTheSteadyStateOfTheNewBaths) {
  TempDir dir;
  Simulation stepped;
  mkdir(dir.file("step").c_str(), 0777);
  protocolRun(dir.file("step"), naclCase(1.0, 5.0), "t,cRight[Na+],cRight[Cl-]\n0.5,0.1,0.1\n", stepped);
  mkdir(dir.file("new").c_str(), 0777);
  DirectRun fresh(dir.file("new"), naclCase(0.1, 5.0));
  fresh.integrate();
  const taviro::model::ModelParameters& p = stepped.model;
  const double potential =
      taviro::model::potentialProfile(p, stepped.workspace.y)[static_cast<std::size_t>(p.nCells)] * p.es *
      p.ls;
  SCOPED_TRACE(potential);
  EXPECT_NEAR(potential, fresh.potential(), 1e-6 * std::fabs(fresh.potential()));
  EXPECT_EQ(taviro::model::hendersonPotential(p, stepped.workspace.y),
            taviro::model::hendersonPotential(fresh.run.model, fresh.run.workspace.y));
}

// Open circuit and electroneutral, a single salt's diffusion potential depends on the two bath values
// alone, -((D+ - D-)/(D+ + D-)) (RT/F) ln(cR/cL), whatever the profile between them: during a ramp of
// the right bath the potential follows that closed form of the bath value of each moment, as far as the
// grid lets it (its offset before and after the ramp), while the profile inside lags far behind.
TEST(ProtocolRun, ARampMovesThePotentialWithTheBathOfEachMoment) {
  TempDir dir;
  Simulation run;
  mkdir(dir.file("ramp").c_str(), 0777);
  const std::vector<taviro::driver::TimeSeriesRow> series =
      protocolRun(dir.file("ramp"), naclCase(1.0, 2.0),
                  "t,cRight[Na+],cRight[Cl-],change\n0.5,1,1,step\n1.5,0.1,0.1,ramp\n", run);
  const double RT_F = taviro::model::kGasConstant * 298.15 / taviro::model::kFaraday;
  const double transference = (1.334e-9 - 2.032e-9) / (1.334e-9 + 2.032e-9);
  const auto bath = [](double t) { return t <= 0.5 ? 1.0 : t >= 1.5 ? 0.1 : 1.0 + (0.1 - 1.0) * (t - 0.5); };
  const auto closedForm = [&](double t) { return -transference * RT_F * std::log(bath(t) / 10.0); };
  // The grid's offset on either side of the ramp, in the steady states there.
  double offset = 0.0;
  int inside = 0;
  for (const auto& row : series) {
    if ((row.t > 0.4 && row.t <= 0.5) || row.t >= 1.9)
      offset = std::max(offset, std::fabs(row.memPot / closedForm(row.t) - 1.0));
  }
  ASSERT_GT(offset, 0.0);
  for (const auto& row : series) {
    if (row.t <= 0.5 + 1e-3 || row.t >= 1.5)
      continue;
    ++inside;
    SCOPED_TRACE(row.t);
    EXPECT_LE(std::fabs(row.memPot / closedForm(row.t) - 1.0), 2.0 * offset);
  }
  EXPECT_GE(inside, 5);
  // At the ramp's end the boundary nodes hold the end value as the row gives it.
  const taviro::model::ModelParameters& p = run.model;
  EXPECT_EQ(run.workspace.y[taviro::model::stateIndex(p, 1, p.nCells + 1)], 0.1 / p.cs);
}

// The boundary nodes follow a ramp step by step: the snapshot of every step (named after its scaled
// time, to three digits) shows on node 0 the left bath of its moment.
TEST(ProtocolRun, ARampShowsInTheProfilesOfEveryStep) {
  TempDir dir;
  Simulation run;
  mkdir(dir.file("ramp").c_str(), 0777);
  protocolRun(dir.file("ramp"), naclCase(1.0, 2.0, true),
              "t,cLeft[Na+],cLeft[Cl-],change\n0.5,10,10,step\n1.5,5,5,ramp\n", run);
  const double ts = run.model.ts;
  int inside = 0;
  DIR* listing = opendir(dir.file("ramp").c_str());
  ASSERT_NE(listing, nullptr);
  for (dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
    double x = 0.0;
    const std::string name = entry->d_name;
    if (std::sscanf(name.c_str(), "wyn%lf.dat", &x) != 1 || x * ts <= 0.51 || x * ts >= 1.49)
      continue;
    ++inside;
    const double t = x * ts;
    double position = 0.0;
    double nodeZero = 0.0;
    ASSERT_EQ(std::sscanf(readFile(dir.file("ramp/" + name)).c_str(), "%lf %lf", &position, &nodeZero), 2);
    SCOPED_TRACE(name);
    // The name's time is good to half a unit of its third digit.
    EXPECT_NEAR(nodeZero, 10.0 - 5.0 * (t - 0.5), 5.0 * 0.006 * t);
  }
  closedir(listing);
  EXPECT_GE(inside, 3);
}

}  // namespace
