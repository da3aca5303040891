// A clamp by protocol: a current or voltage step restarts the integration and equals two chained runs,
// a voltage ramp ends at the steady state of the voltage clamp at its end value, experiment.csv and the
// summary carry the protocol, and the clamp given two ways, --verify and --accuracy are refused with
// one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/protocol.h>
#include <driver/protocol_run.h>
#include <driver/run_case.h>
#include <model/clamp.h>
#include <model/model.h>
#include <model/simulation.h>
#include "process_helpers.h"

namespace {

using taviro::driver::JacobianMode;
using taviro::model::Clamp;
using taviro::model::ClampKind;
using taviro::model::Schedule;
using taviro::model::Simulation;

// The case text with its end time replaced.
std::string withEndTime(const std::string& text, const std::string& tEnd) {
  std::string result;
  bool endTimeNext = false;
  for (std::string line : splitLines(text)) {
    if (endTimeNext)
      line = tEnd;
    endTimeNext = line.rfind("End time", 0) == 0;
    result += line + "\n";
  }
  return result;
}

Clamp clampOf(ClampKind kind, double value) {
  Clamp clamp;
  clamp.kind = kind;
  (kind == ClampKind::voltage ? clamp.voltage : clamp.current) = Schedule::constant(value);
  return clamp;
}

// The steps of runCase for one clamp, from the state `start` (the initial state when null) at time
// `from` in s.
struct ChainedRun {
  Simulation run;
  taviro::driver::IntegratorCall call;
  std::vector<taviro::driver::TimeSeriesRow> series;

  ChainedRun(const std::string& dir, const std::string& text, JacobianMode mode, const Clamp& clamp,
             const double* start, double from) {
    run.resultDir = dir;
    mkdir(dir.c_str(), 0777);
    taviro::model::createResultDir(run);
    taviro::driver::parseInput(run.model, dir + "/case.inp", text, mode != JacobianMode::full);
    run.clamp = clamp;
    taviro::driver::allocateRunWorkspace(run, mode, "case.inp");
    run.showsStepLines = false;
    taviro::model::ModelParameters& p = run.model;
    taviro::model::setInitialState(p, run.workspace.y);
    taviro::driver::buildGridAndReport(run);
    taviro::model::openTimeSeries(run);
    if (start != nullptr)
      std::copy(start, start + p.neq, run.workspace.y);
    call.X = from / p.ts;
    taviro::driver::integrate(run, call, mode, &series);
  }
};

// A step of the clamp at tStep by protocol against a run to tStep with the first clamp (open circuit
// for a current step) and a run with the second started from its state: the same final state.
TEST(ClampProtocol, AStepAgreesWithTwoChainedRuns) {
  struct Case {
    const char* name;
    const char* file;
    const char* tStep;
    const char* tEnd;
    Clamp first;
    Clamp second;
    const char* protocol;
    JacobianMode mode;
  };
  const Case cases[] = {
      {"current step, full", "small.inp", "1", "4", Clamp{}, clampOf(ClampKind::current, 2.0),
       "t,current\n1,2\n", JacobianMode::full},
      {"current step, band", "small.inp", "1", "4", Clamp{}, clampOf(ClampKind::current, 2.0),
       "t,current\n1,2\n", JacobianMode::band},
      {"voltage step, full", "biionic.inp", "5", "20", clampOf(ClampKind::voltage, 0.01),
       clampOf(ClampKind::voltage, -0.02), "t,voltage\n0,0.01\n5,-0.02\n", JacobianMode::full},
      {"voltage step, band", "biionic.inp", "5", "20", clampOf(ClampKind::voltage, 0.01),
       clampOf(ClampKind::voltage, -0.02), "t,voltage\n0,0.01\n5,-0.02\n", JacobianMode::band},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string text = withEndTime(example(c.file), c.tEnd);
    const ChainedRun before(dir.file("before"), withEndTime(text, c.tStep), c.mode, c.first, nullptr, 0.0);
    const ChainedRun after(dir.file("after"), text, c.mode, c.second, before.run.workspace.y,
                           std::strtod(c.tStep, nullptr));

    const taviro::driver::Protocol protocol = taviro::driver::Protocol::parse(
        "p.csv", c.protocol, taviro::driver::InputRecord::read("case.inp", text));
    Simulation run;
    run.resultDir = dir.file("protocol");
    taviro::driver::RunOptions options;
    options.quiet = true;
    options.jacobian = c.mode;
    options.protocol = &protocol;
    options.keepsSeries = true;
    const taviro::driver::RunOutcome outcome = taviro::driver::runCase(run, "case.inp", text, options);
    ASSERT_EQ(outcome.call.returnCode, 1);
    EXPECT_EQ(run.clamp.kind, c.second.kind);

    const taviro::model::ModelParameters& p = run.model;
    double largest = 0.0;
    for (int s = 1; s < p.neq; ++s) {
      const double y = run.workspace.y[s];
      largest = std::max(largest, std::fabs(y - after.run.workspace.y[s]) / std::max(1e-300, std::fabs(y)));
    }
    std::printf("%s: largest relative difference of the final states %.3g\n", c.name, largest);
    EXPECT_LE(largest, 1e-12);
    // One series, its current that of the chained runs (the first run's last row is the change's).
    ASSERT_EQ(outcome.series.size(), before.series.size() - 1 + after.series.size());
    for (std::size_t i = 0; i < outcome.series.size(); ++i) {
      const taviro::driver::TimeSeriesRow& chained =
          i + 1 < before.series.size() ? before.series[i] : after.series[i + 1 - before.series.size()];
      SCOPED_TRACE(i);
      EXPECT_NEAR(outcome.series[i].currentDensity, chained.currentDensity,
                  1e-10 * std::fabs(chained.currentDensity) + 1e-12);
      // The voltage clamp holds from the change row on (to the Newton iteration's rounding in full
      // mode): the step charged the membrane at once.
      if (c.second.kind == ClampKind::voltage) {
        EXPECT_NEAR(outcome.series[i].memPot, outcome.series[i].appliedPotential, 1e-9);
      }
    }
  }
}

// The value of a column of experiment.csv in the row at (or last before) time t.
double experimentValue(const std::string& file, const std::string& column, double t) {
  const std::vector<std::string> lines = splitLines(readFile(file));
  std::vector<std::string> header;
  std::string cell;
  for (std::size_t at = 0; at <= lines[0].size(); ++at) {
    if (at == lines[0].size() || lines[0][at] == ',') {
      header.push_back(cell);
      cell.clear();
    } else {
      cell += lines[0][at];
    }
  }
  const std::size_t index =
      static_cast<std::size_t>(std::find(header.begin(), header.end(), column) - header.begin());
  EXPECT_LT(index, header.size()) << column;
  double value = std::nan("");
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    std::vector<double> row;
    const char* at = lines[i].c_str();
    for (char* end = nullptr;; at = end + 1) {
      row.push_back(std::strtod(at, &end));
      if (*end != ',')
        break;
    }
    if (row[0] > t)
      break;
    value = row[index];
  }
  return value;
}

// A voltage held, ramped and held again on the bi-ionic cell: the current before the ramp and at the
// end is the steady current of the voltage clamp at that value (each hold lasts several diffusion
// times d²/D = 7.7 s); experiment.csv, the summary and the protocol's copy say what the run followed.
TEST(ClampProtocol, AVoltageRampEndsAtTheSteadyStatesOfTheClamp) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("biionic.inp"));
  const std::string ramp =
      "t,change,voltage,cRight[K+]\n0,step,0.01,100\n40,step,0.01,100\n50,ramp,0.05,100\n";
  writeFile(dir.file("ramp.csv"), ramp);
  const auto current = [&](const std::vector<std::string>& extra, const std::string& name) {
    std::vector<std::string> args = {"-q",    "--jacobian", "band", "--rtol",    "1e-8",        "--atol",
                                     "1e-12", "-o",         name,   "--summary", name + ".json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("case.inp");
    const ChildResult run = runTaviroWith(dir.path(), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return nlohmann::json::parse(readFile(dir.file(name + ".json")));
  };
  const double before = current({"--voltage", "0.01"}, "v1")["currentDensity"].get<double>();
  const double after = current({"--voltage", "0.05"}, "v2")["currentDensity"].get<double>();
  const nlohmann::json summary = current({"--protocol", "ramp.csv"}, "ramp");
  EXPECT_EQ(summary["clamp"], "voltage");
  EXPECT_EQ(summary["protocol"]["file"], "ramp.csv");
  EXPECT_EQ(summary["protocol"]["changes"], 3);
  EXPECT_EQ(readFile(dir.file("ramp/protocol.csv")), ramp);

  const std::string experiment = dir.file("ramp/experiment.csv");
  EXPECT_EQ(splitLines(readFile(experiment))[0],
            "t [s],currentDensity [A/m2],membranePotential [V],appliedPotential [V],cRight[K+] [mol/m3]");
  const double atHold = experimentValue(experiment, "currentDensity [A/m2]", 39.9);
  const double atEnd = summary["currentDensity"].get<double>();
  std::printf("steady currents: %.15g against %.15g, %.15g against %.15g A/m2\n", atHold, before, atEnd,
              after);
  EXPECT_NEAR(atHold, before, 1e-6 * std::fabs(before));
  EXPECT_NEAR(atEnd, after, 1e-6 * std::fabs(after));
  // Halfway along the ramp the applied potential is halfway between its ends.
  EXPECT_NEAR(experimentValue(experiment, "appliedPotential [V]", 45.0), 0.03, 0.04 * 0.2);
  EXPECT_NEAR(summary["membranePotential"].get<double>(), 0.05, 1e-12);
}

// A voltage ramp across the uniform KCl layer of current-clamp.inp, which stays uniform (the field
// follows V at once): the current is the conduction current V/R plus the displacement current
// C dV/dt, C = eps/d. The row at the ramp's start has the displacement current alone (V = 0 there),
// the row at its end, from where V is held, the conduction current alone.
TEST(ClampProtocol, AVoltageRampCarriesTheDisplacementCurrent) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("current-clamp.inp"));
  writeFile(dir.file("ramp.csv"), "t,change,voltage\n0,step,0\n1e-9,ramp,0.01\n");
  const double C = 6.95e-10 / 1e-4;  // eps/d of the case, F/m2
  const double rate = 0.01 / 1e-9;   // V/s
  for (const char* mode : {"full", "band"}) {
    SCOPED_TRACE(mode);
    const ChildResult run = runTaviroWith(
        dir.path(), {"-q", "--jacobian", mode, "-o", mode, "--protocol", "ramp.csv", "case.inp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string experiment = dir.file(std::string(mode) + "/experiment.csv");
    EXPECT_NEAR(experimentValue(experiment, "currentDensity [A/m2]", 0.0), C * rate, 1e-12 * C * rate);
    // 0.01 V over R = d/sigma = 66.75 uOhm m2.
    EXPECT_NEAR(experimentValue(experiment, "currentDensity [A/m2]", 4e-9), 149.8, 0.1);
  }
}

// The clamp given by the protocol and another way, or with the error estimates: one line, no run.
TEST(ClampProtocol, ConflictsAreRefusedWithOneLine) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("small.inp"));
  writeFile(dir.file("current.csv"), "t,current\n1,2\n");
  writeFile(dir.file("case.toml"), example("small.toml") + "\n[clamp]\nvoltage = \"10 mV\"\n");
  const int voltageLine = static_cast<int>(splitLines(readFile(dir.file("case.toml"))).size());
  writeFile(dir.file("steps.toml"), example("small.toml") + "\n[protocol]\nfile = \"current.csv\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--current", "1", "--protocol", "current.csv", "case.inp"},
       "taviro: current.csv:1: column \"current\" and --current both set the current: give it one way"},
      {{"--protocol", "current.csv", "case.toml"},
       "taviro: current.csv:1: column \"current\" and case.toml:" + std::to_string(voltageLine) +
           ": clamp.voltage: a run clamps the current or the voltage, not both"},
      {{"--verify", "--protocol", "current.csv", "case.inp"},
       "taviro: --verify and --protocol: the error estimates are for runs at open circuit between fixed "
       "baths only"},
      {{"--accuracy", "1e-3", "--voltage", "0.01", "case.inp"},
       "taviro: --accuracy and --voltage: the error estimates are for runs at open circuit between fixed "
       "baths only"},
      {{"--verify", "case.toml"},
       "taviro: case.toml:" + std::to_string(voltageLine) +
           ": clamp.voltage: --verify estimates the errors of runs at open circuit between fixed baths only"},
      {{"--until-steady", "1e-4", "steps.toml"},
       "taviro: steps.toml:" + std::to_string(voltageLine) +
           ": protocol.file with --until-steady: a protocol's run goes to its end time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"-q", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult run = runTaviroWith(dir.path(), args);
    EXPECT_EQ(run.exitCode, 1);
    const std::string err = withoutWarnings(run.err);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message + "\n");
  }
}

// A keyword case's [protocol] file, found beside the case whatever the working folder: the run of the
// input file with --protocol, file for file; experiment.csv shows the bath the protocol sets.
TEST(ClampProtocol, AKeywordCasesProtocolIsTheCommandLines) {
  TempDir dir;
  mkdir(dir.file("cases").c_str(), 0777);
  writeFile(dir.file("cases/step.csv"), example("bath-step.csv"));
  writeFile(dir.file("cases/case.inp"), example("bath-step.inp"));
  writeFile(dir.file("cases/case.toml"), example("bath-step.toml") + "\n[protocol]\nfile = \"step.csv\"\n");
  writeFile(dir.file("cases/plain.toml"), example("bath-step.toml"));
  ASSERT_EQ(runTaviroWith(dir.path(), {"-q", "-o", "toml", "cases/case.toml"}).exitCode, 0);
  // Regression: --protocol with a keyword case was read against no record and left out silently.
  ASSERT_EQ(
      runTaviroWith(dir.path(), {"-q", "-o", "plain", "--protocol", "cases/step.csv", "cases/plain.toml"})
          .exitCode,
      0);
  ASSERT_EQ(runTaviroWith(dir.path(), {"-q", "-o", "inp", "--protocol", "cases/step.csv", "cases/case.inp"})
                .exitCode,
            0);
  for (const char* name : {"experiment.csv", "cdfi.dat", "protocol.csv", "00wynC.dat"}) {
    SCOPED_TRACE(name);
    const std::string expected = readFile(dir.file(std::string("inp/") + name));
    EXPECT_TRUE(readFile(dir.file(std::string("toml/") + name)) == expected);
    EXPECT_TRUE(readFile(dir.file(std::string("plain/") + name)) == expected);
  }
  const std::string experiment = dir.file("toml/experiment.csv");
  EXPECT_EQ(experimentValue(experiment, "cRight[Na+] [mol/m3]", 49.0), 10.0);
  EXPECT_EQ(experimentValue(experiment, "cRight[Na+] [mol/m3]", 50.0), 1.0);
  EXPECT_EQ(experimentValue(experiment, "cRight[Cl-] [mol/m3]", 500.0), 1.0);
}

// Regression: --verify of a keyword case read the TOML text as an input file and was refused after
// the run; it estimates the errors of the case as of its input file.
TEST(ClampProtocol, VerifyReadsAKeywordCase) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("small.inp"));
  writeFile(dir.file("case.toml"), example("small.toml"));
  std::string lines[2];
  for (int i = 0; i < 2; ++i) {
    const ChildResult run =
        runTaviroWith(dir.path(), {"-q", "--verify", "-o", "out", i == 0 ? "case.inp" : "case.toml"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::size_t at = run.out.find("accuracy (--verify):");
    ASSERT_NE(at, std::string::npos) << run.out;
    lines[i] = run.out.substr(at, run.out.find('\n', at) - at);
  }
  EXPECT_EQ(lines[1], lines[0]);
}

// --until-steady under a clamp: the current clamp settles to a steady V, the voltage clamp (given by
// the keyword case) to a steady current, which the watch follows in place of the held potential; the
// run ends early near the answer of the run to the end time.
TEST(ClampProtocol, UntilSteadyEndsAClampedRunAtItsSteadyState) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("small.inp"));
  writeFile(dir.file("case.toml"), example("small.toml") + "\n[clamp]\nvoltage = \"10 mV\"\n");
  struct Case {
    const char* name;
    std::vector<std::string> clamp;
    const char* file;
    const char* watched;  // the summary's key
    const char* line;
  };
  const Case cases[] = {
      {"current clamp",
       {"--current", "1"},
       "case.inp",
       "membranePotential",
       "steady: the potential and the state"},
      {"voltage clamp", {}, "case.toml", "currentDensity", "steady: the current and the state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double answer[2] = {0.0, 0.0};
    for (int steady = 0; steady <= 1; ++steady) {
      std::vector<std::string> args = {"-q", "-o", "out", "--summary", "s.json"};
      args.insert(args.end(), c.clamp.begin(), c.clamp.end());
      if (steady == 1)
        args.insert(args.end(), {"--until-steady", "1e-4"});
      args.push_back(c.file);
      const ChildResult run = runTaviroWith(dir.path(), args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")));
      answer[steady] = summary[c.watched].get<double>();
      if (steady == 1) {
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
        EXPECT_LT(summary["untilSteady"]["steadyAt"].get<double>(), 1.0);
      }
    }
    EXPECT_NEAR(answer[1], answer[0], 1e-3 * std::fabs(answer[0]));
  }
}

}  // namespace
