// The command line of the program: each option, each error and its exit code, the output directory
// with the copy of the input, the summary against the result files, and the CSV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <driver/command_line.h>
#include <driver/exit_codes.h>
#include "process_helpers.h"

namespace {

// A fast KCl case on 20 cells (the bundled small example).
std::string smallCase() {
  // Read from the source tree when the test runs. The counts and values expected below (20 cells,
  // 2 species, end time 10, Cl- as second species) depend on this example, so a change to it must
  // be carried into the tests.
  return readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp");
}

// The number after `key` in `text` (e.g. "pot=" in cdfi.dat).
double valueAfter(const std::string& text, const std::string& key) {
  // The search is case-sensitive and stops at the first hit, so "pot=" does not match inside
  // "HenPot=".
  const std::size_t at = text.find(key);
  // strtod stops at the first character that is not part of the number, so "pot=-0.012;" gives
  // -0.012. A missing key gives 1e300, which fails the EXPECT_NEAR checks instead of passing as a
  // plausible zero.
  return at == std::string::npos ? 1e300 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// Splits at commas and converts each field. Text that is not a number becomes 0 without an error,
// so this suits data rows, not the header row.
std::vector<double> csvValues(const std::string& row) {
  std::vector<double> values;
  std::istringstream in(row);
  for (std::string field; std::getline(in, field, ',');)
    values.push_back(std::strtod(field.c_str(), nullptr));
  return values;
}

bool contains(const std::string& text, const std::string& part) {
  // An empty part is found at position 0, which is why "" in the table below passes as "no check".
  return text.find(part) != std::string::npos;
}

// ---- Wrong command lines and the informational options -------------------------------------------

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* inStdout;  // "" for no check
  const char* inStderr;
  bool beforeTheRun;  // refused by the command line: no banner, the error and the usage line
};

TEST(CommandLine, OptionsAndErrorsAsATable) {
  const std::string usage = "usage: taviro [--jacobian full|band|band-differences]";
  const ArgsCase cases[] = {
      {"help", {"--help"}, 0, "--jacobian", "", false},
      {"version", {"--version"}, 0, "taviro ", "", false},
      {"unknown option", {"--bogus", "case.inp"}, 1, "", usage.c_str(), true},
      {"unknown short option", {"-x", "case.inp"}, 1, "", usage.c_str(), true},
      {"missing value of --jacobian", {"case.inp", "--jacobian"}, 1, "", usage.c_str(), true},
      {"wrong value of --jacobian",
       {"--jacobian", "banded", "case.inp"},
       1,
       "",
       "taviro: --jacobian banded: not a Jacobian mode (full, band or band-differences)\n",
       true},
      {"missing value of --output", {"case.inp", "-o"}, 1, "", usage.c_str(), true},
      {"empty --output", {"-o", "", "case.inp"}, 1, "", "taviro: -o/--output: an empty directory name", true},
      {"missing value of --summary", {"case.inp", "--summary"}, 1, "", usage.c_str(), true},
      {"empty --summary",
       {"--summary", "", "case.inp"},
       1,
       "",
       "taviro: --summary: an empty file name",
       true},
      {"zero --rtol", {"--rtol", "0", "case.inp"}, 1, "", "taviro: --rtol 0: not in (0, 1)", true},
      {"--rtol of one", {"--rtol", "1", "case.inp"}, 1, "", "taviro: --rtol 1: not in (0, 1)", true},
      {"negative --atol",
       {"--atol", "-1e-9", "case.inp"},
       1,
       "",
       "taviro: --atol -1e-09: not in (0, 1)",
       true},
      {"--atol not a number",
       {"--atol", "nan", "case.inp"},
       1,
       "",
       "taviro: --atol nan: not in (0, 1)",
       true},
      {"--rtol not a number", {"--rtol", "tight", "case.inp"}, 1, "", usage.c_str(), true},
      {"zero --until-steady",
       {"--until-steady", "0", "case.inp"},
       1,
       "",
       "taviro: --until-steady 0: not in (0, 1)",
       true},
      {"--until-steady with a protocol",
       {"--until-steady", "1e-6", "--protocol", "p.csv", "case.inp"},
       1,
       "",
       "taviro: --until-steady and --protocol: a protocol's run goes to its end time",
       true},
      {"--verify with a protocol",
       {"--verify", "--protocol", "p.csv", "case.inp"},
       1,
       "",
       "taviro: --verify and --protocol: the error estimates are for runs at open circuit between fixed "
       "baths only",
       true},
      {"--accuracy with a current clamp",
       {"--accuracy", "1e-3", "--current", "1", "case.inp"},
       1,
       "",
       "taviro: --accuracy and --current: the error estimates are for runs at open circuit between fixed "
       "baths only",
       true},
      {"--verify with a voltage clamp",
       {"--verify", "--voltage", "0.01", "case.inp"},
       1,
       "",
       "taviro: --verify and --voltage: the error estimates are for runs at open circuit between fixed baths "
       "only",
       true},
      {"--voltage with the band by differences",
       {"--voltage", "0.01", "--jacobian", "band-differences", "case.inp"},
       1,
       "",
       "taviro: --voltage and --jacobian band-differences: the voltage clamp's bordered band needs the "
       "analytic Jacobian (--jacobian band) or the full matrix",
       true},
      {"zero --profile-every",
       {"--profile-every", "0", "case.inp"},
       1,
       "",
       "taviro: --profile-every 0: not a whole number >= 1",
       true},
      {"--profile-every not a number", {"--profile-every", "2.5", "case.inp"}, 1, "", usage.c_str(), true},
      {"no case file", {"-q"}, 1, "", usage.c_str(), true},
      {"two case files", {"a.inp", "b.inp"}, 1, "", usage.c_str(), true},
      {"case file that cannot be opened",
       {"-q", "nothere.inp"},
       1,
       "You have entered name= nothere.inp",
       "taviro: can't open nothere.inp file\n",
       false},
      {"a device as the case file",
       {"-q", "/dev/zero"},
       1,
       "",
       "taviro: /dev/zero:1: a line longer than 65536 characters",
       false},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ChildResult run = runTaviroWith(dir.path(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, c.inStdout)) << run.out;
    EXPECT_TRUE(contains(run.err, c.inStderr)) << run.err;
    if (c.beforeTheRun) {
      EXPECT_EQ(run.out, "");                                // nothing runs: no banner
      EXPECT_EQ(splitLines(run.err).size(), 2u) << run.err;  // the error and the usage line
      EXPECT_TRUE(contains(run.err, usage)) << run.err;
    } else if (c.exitCode != 0) {
      EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
      EXPECT_FALSE(contains(run.out, "can't open")) << run.out;  // on standard error only
    }
    EXPECT_FALSE(fileExists(dir.file("res.taviro/Et.dat")));
  }
}

// The usage line after a wrong command line names every option of --help (-o and -q by their short
// names).
TEST(CommandLine, TheUsageLineNamesEveryOption) {
  TempDir dir;
  const ChildResult help = runTaviroWith(dir.path(), {"--help"});
  ASSERT_EQ(help.exitCode, 0);
  const std::string usage = taviro::driver::kUsageLine;
  const std::regex option(R"(^\s+(-[a-z],)?(--[a-z-]+))");
  int options = 0;
  for (const std::string& line : splitLines(help.out)) {
    std::smatch match;
    if (!std::regex_search(line, match, option))
      continue;
    const std::string name = match[2];
    ++options;
    if (name == "--help" || name == "--version" || name == "--output" || name == "--quiet")
      continue;
    EXPECT_TRUE(contains(usage, "[" + name + " ") || contains(usage, "[" + name + "]") ||
                contains(usage, "| " + name))
        << name;
  }
  EXPECT_GE(options, 10);
}

TEST(CommandLine, InputThatMakesNoSenseNamesItsLineAndTheSummarySaysWhy) {
  TempDir dir;
  std::string text = smallCase();
  text.replace(text.find("\n20\n"), 4, "\n21\n");  // an odd N
  writeFile(dir.file("odd.inp"), text);
  const ChildResult run = runTaviroWith(dir.path(), {"--summary", "s.json", "odd.inp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.err, "taviro: odd.inp:9: N = 21 cells")) << run.err;
  const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")));
  EXPECT_EQ(summary["exitCode"], 1);
  EXPECT_TRUE(contains(summary["message"].get<std::string>(), "odd.inp:9:"));
  // The summary is written even for a refused input, but without results.
  EXPECT_FALSE(summary.contains("membranePotential"));
}

// ---- Runs --------------------------------------------------------------------------------------

TEST(CommandLine, RunIntoANewFolderWithSummaryAndCsv) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  const ChildResult run =
      runTaviroWith(dir.path(), {"-q", "--csv", "-o", "out/deep", "--summary", "s.json", "--", "small.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The one line on standard error: the coarse centre of the ordinary grid, which the summary repeats.
  EXPECT_EQ(withoutWarnings(run.err), "");
  EXPECT_TRUE(contains(run.err, "taviro: small.inp: warning: grid too coarse at the centre")) << run.err;
  // No prompt, no progress lines; the rest of the console as in the dialogue.
  EXPECT_FALSE(contains(run.out, "Enter data file"));
  EXPECT_FALSE(contains(run.out, "TAVIRO->Step"));
  EXPECT_TRUE(contains(run.out, "You have entered name= small.inp\n"));
  EXPECT_TRUE(contains(run.out, "press any key ...\n"));
  EXPECT_TRUE(contains(run.out, "\n\nBye..."));
  EXPECT_FALSE(fileExists(dir.file("res.taviro")));

  const std::string out = dir.file("out/deep/");
  for (const char* name : {"Et.dat", "00wynC.dat", "00wynJE.dat", "xh.dat", "cdfi.dat"})
    EXPECT_TRUE(fileExists(out + name)) << name;
  EXPECT_EQ(readFile(out + "small.inp"), smallCase());  // the copy of the input

  // The summary against cdfi.dat and the console.
  const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")));
  const std::string cdfi = readFile(out + "cdfi.dat");
  EXPECT_EQ(summary["input"], "small.inp");
  EXPECT_EQ(summary["jacobian"], "full");
  EXPECT_EQ(summary["exitCode"], 0);
  EXPECT_EQ(summary["returnCode"], 1);
  EXPECT_EQ(summary["exitMeaning"], "the integration reached the end time");
  EXPECT_EQ(summary["tEndReached"], 10.0);
  ASSERT_EQ(summary["warnings"].size(), 1U);  // the resolution warning, as on standard error
  EXPECT_EQ(summary["warnings"][0].get<std::string>() + "\n", run.err);
  EXPECT_NEAR(summary["membranePotential"].get<double>(), valueAfter(cdfi, "pot="), 1e-15);
  EXPECT_NEAR(summary["HenPot"].get<double>(), valueAfter(run.out, "HenPot="), 1e-15);
  EXPECT_GE(summary["elapsedSeconds"].get<double>(), 0.0);
  const nlohmann::json& parameters = summary["parameters"];
  EXPECT_EQ(parameters["nCells"], 20);
  EXPECT_EQ(parameters["nSpecies"], 2);
  EXPECT_EQ(parameters["tEnd"], 10.0);
  EXPECT_EQ(parameters["species"][1]["name"], "Cl-");
  std::ostringstream statistics;
  const nlohmann::json& s = summary["statistics"];
  statistics << "fcn= " << s["fcn"] << " jac= " << s["jac"] << " step= " << s["step"]
             << " accpt= " << s["accpt"] << " rejct= " << s["rejct"] << " dec= " << s["dec"]
             << " sol= " << s["sol"] << "\n";
  EXPECT_TRUE(contains(run.out, statistics.str())) << statistics.str();

  // CSV: a header naming every column with its unit, then one row per node, face or observer call.
  const std::vector<std::string> nodes = splitLines(readFile(out + "profiles_nodes.csv"));
  ASSERT_EQ(nodes.size(), 1u + 22);
  EXPECT_EQ(nodes[0], "x [m],x/d [1],c K+ [mol/m3],c Cl- [mol/m3],zcSum [mol/m3]");
  const std::vector<std::string> faces = splitLines(readFile(out + "profiles_faces.csv"));
  ASSERT_EQ(faces.size(), 1u + 21);
  EXPECT_EQ(faces[0],
            "x [m],x/d [1],E [V/m],phi [V],J K+ [mol/(m2 s)],J Cl- [mol/(m2 s)],zJSum [mol/(m2 s)]");
  EXPECT_NEAR(csvValues(faces.back())[3], valueAfter(cdfi, "pot="), 1e-15);  // phi of face N
  const std::vector<std::string> series = splitLines(readFile(out + "timeseries.csv"));
  EXPECT_EQ(series[0], "t [s],mempot [V],tcalc [s],E(0) [V/m]");
  EXPECT_EQ(series.size(), splitLines(readFile(out + "Et.dat")).size());
  EXPECT_EQ(csvValues(series.back())[0], 10.0);
  EXPECT_NEAR(csvValues(series.back())[1], valueAfter(cdfi, "pot="), 1e-15);
}

// The tolerances reach the integrator: the console's "rtol =" line and the summary say which were used,
// and a tighter one takes more steps to the same end.
TEST(CommandLine, TolerancesReachTheIntegrator) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  const ChildResult loose = runTaviroWith(dir.path(), {"-q", "-o", "a", "--summary", "a.json", "small.inp"});
  const ChildResult tight = runTaviroWith(
      dir.path(), {"-q", "-o", "b", "--summary", "b.json", "--rtol", "1e-8", "--atol", "1e-12", "small.inp"});
  ASSERT_EQ(loose.exitCode, 0) << loose.err;
  ASSERT_EQ(tight.exitCode, 0) << tight.err;
  EXPECT_TRUE(contains(loose.out, "rtol = 1.00e-03\n"));
  EXPECT_TRUE(contains(tight.out, "rtol = 1.00e-08\n"));
  const nlohmann::json a = nlohmann::json::parse(readFile(dir.file("a.json")));
  const nlohmann::json b = nlohmann::json::parse(readFile(dir.file("b.json")));
  EXPECT_EQ(a["rtol"], 1e-3);
  EXPECT_EQ(a["atol"], 1e-9);
  EXPECT_EQ(b["rtol"], 1e-8);
  EXPECT_EQ(b["atol"], 1e-12);
  EXPECT_GT(b["statistics"]["step"].get<int>(), a["statistics"]["step"].get<int>());
  EXPECT_NEAR(b["membranePotential"].get<double>(), a["membranePotential"].get<double>(),
              1e-3 * std::abs(a["membranePotential"].get<double>()));
}

// A batch run ends with its answer (the dialogue's console has no such line), and the summary says
// when the potential settled.
TEST(CommandLine, BatchRunStatesItsAnswerAndSettlingTimes) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  const ChildResult run = runTaviroWith(dir.path(), {"-q", "--summary", "s.json", "small.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")));
  char answer[160];
  std::snprintf(answer, sizeof answer,
                "\n\nmembrane potential: %.6g mV at t = 10 s (Henderson: %.6g mV)\nrtol = ",
                summary["membranePotential"].get<double>() * 1e3, summary["HenPot"].get<double>() * 1e3);
  EXPECT_TRUE(contains(run.out, answer)) << run.out;
  // After the time line (whole wall seconds: 0 or 1 here), before the statistics.
  EXPECT_LT(run.out.find("calculations time [s]:"), run.out.find(answer));
  // The settling times against the time series: after them every row is inside the band, and the row
  // before the 1 % time is outside it.
  const double final = summary["membranePotential"].get<double>();
  const double t1 = summary["settling"]["withinOnePercent"].get<double>();
  const double t01 = summary["settling"]["withinTenthPercent"].get<double>();
  EXPECT_LT(0.0, t1);
  EXPECT_LE(t1, t01);
  bool outsideBefore = false;
  for (const std::string& row : splitLines(readFile(dir.file("res.taviro/Et.dat")))) {
    std::istringstream in(row);
    double t = 0, v = 0;
    in >> t >> v;
    const double off = std::abs(v - final);
    if (t >= t01) {
      EXPECT_LE(off, 1e-3 * std::abs(final) + 5e-7 * std::abs(final)) << row;  // Et.dat has 6 digits
    }
    if (t < t1 && off > 1e-2 * std::abs(final))
      outsideBefore = true;
  }
  EXPECT_TRUE(outsideBefore);
}

// --until-steady ends a run early once it is steady, with the final files of a complete run and the
// potential of the run to the end; a tolerance it cannot meet runs to the end.
TEST(CommandLine, UntilSteadyEndsEarlyAtTheSamePotential) {
  TempDir dir;
  std::string text = smallCase();
  text.replace(text.find("End time [s]\n10\n"), 16, "End time [s]\n1000\n");
  writeFile(dir.file("long.inp"), text);
  const ChildResult full =
      runTaviroWith(dir.path(), {"-q", "-o", "full", "--summary", "full.json", "long.inp"});
  const ChildResult steady = runTaviroWith(
      dir.path(), {"-q", "-o", "steady", "--summary", "steady.json", "--until-steady", "1e-6", "long.inp"});
  const ChildResult never = runTaviroWith(
      dir.path(), {"-q", "-o", "never", "--summary", "never.json", "--until-steady", "1e-15", "long.inp"});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  ASSERT_EQ(steady.exitCode, 0) << steady.err;
  ASSERT_EQ(never.exitCode, 0) << never.err;
  const nlohmann::json a = nlohmann::json::parse(readFile(dir.file("full.json")));
  const nlohmann::json b = nlohmann::json::parse(readFile(dir.file("steady.json")));
  const nlohmann::json c = nlohmann::json::parse(readFile(dir.file("never.json")));
  const double tSteady = b["untilSteady"]["steadyAt"].get<double>();
  EXPECT_LT(tSteady, 1000.0);
  EXPECT_DOUBLE_EQ(b["tEndReached"].get<double>(), tSteady);
  // Not before the slowest species has diffused across: d^2/D = 1e-10 / 1.957e-9 s.
  EXPECT_GT(tSteady, 1e-10 / 1.957e-9);
  EXPECT_EQ(b["exitMeaning"], "the integration reached a steady state before the end time");
  EXPECT_LT(b["statistics"]["step"].get<int>(), a["statistics"]["step"].get<int>());
  EXPECT_NEAR(b["membranePotential"].get<double>(), a["membranePotential"].get<double>(),
              1e-6 * std::abs(a["membranePotential"].get<double>()));
  EXPECT_TRUE(contains(steady.out, "steady: the potential and the state changed by less than 1e-06"));
  for (const char* name : {"cdfi.dat", "xh.dat", "00wynC.dat", "00wynJE.dat", "Et.dat"})
    EXPECT_TRUE(fileExists(dir.file(std::string("steady/") + name))) << name;
  EXPECT_FALSE(fileExists(dir.file("steady/RUNNING")));
  EXPECT_TRUE(c["untilSteady"]["steadyAt"].is_null());
  EXPECT_DOUBLE_EQ(c["tEndReached"].get<double>(), 1000.0);
  EXPECT_EQ(readFile(dir.file("never/cdfi.dat")), readFile(dir.file("full/cdfi.dat")));
  // A run ended steady is a complete one for --verify too.
  const ChildResult verified =
      runTaviroWith(dir.path(), {"-q", "-o", "verified", "--summary", "verified.json", "--until-steady",
                                 "1e-6", "--verify", "long.inp"});
  ASSERT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_TRUE(contains(verified.out, "accuracy (--verify): membrane potential")) << verified.out;
  const nlohmann::json v = nlohmann::json::parse(readFile(dir.file("verified.json")));
  EXPECT_EQ(v["accuracy"]["complete"], true);
  EXPECT_DOUBLE_EQ(v["untilSteady"]["steadyAt"].get<double>(), tSteady);
}

// Equal baths: no potential, and the Henderson value is 0 in every output (it was 0/0).
TEST(CommandLine, EqualBathsHaveAHendersonValueOfZero) {
  TempDir dir;
  std::string text = smallCase();
  for (std::size_t at; (at = text.find("cRight [mol/m3]:: 1\n")) != std::string::npos;)
    text.replace(at, 20, "cRight [mol/m3]:: 10\n");
  for (std::size_t at; (at = text.find(":: 10 1\n")) != std::string::npos;)
    text.replace(at, 8, ":: 10 10\n");
  writeFile(dir.file("equal.inp"), text);
  const ChildResult run = runTaviroWith(dir.path(), {"-q", "--summary", "s.json", "equal.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "\nHenPot=0.000000000000000;\n")) << run.out;
  EXPECT_TRUE(contains(readFile(dir.file("res.taviro/cdfi.dat")), "\n HenPot=0;\n"));
  const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")));
  EXPECT_EQ(summary["HenPot"], 0.0);
  EXPECT_TRUE(
      summary["settling"]["withinOnePercent"].is_null());  // no band around a potential of rounding size
}

// --profile-every K rewrites the profiles less often, but the run's results are those of every step:
// the same time series, and the final profiles of the last step.
TEST(CommandLine, ProfileEveryKeepsTheResultsOfEveryStep) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  const ChildResult every = runTaviroWith(dir.path(), {"-q", "-o", "a", "small.inp"});
  const ChildResult sparse =
      runTaviroWith(dir.path(), {"-q", "-o", "b", "--profile-every", "7", "small.inp"});
  ASSERT_EQ(every.exitCode, 0) << every.err;
  ASSERT_EQ(sparse.exitCode, 0) << sparse.err;
  for (const char* file : {"00wynC.dat", "00wynJE.dat", "cdfi.dat", "xh.dat"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readFile(dir.file(std::string("b/") + file)), readFile(dir.file(std::string("a/") + file)));
  }
  EXPECT_EQ(splitLines(readFile(dir.file("b/Et.dat"))).size(),
            splitLines(readFile(dir.file("a/Et.dat"))).size());
}

TEST(CommandLine, RunIntoAnExistingFolderKeepsItsOtherFiles) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  // The path reaches the shell without quotes, so the temporary directory must not contain spaces.
  ASSERT_EQ(system(("mkdir -p " + dir.file("old")).c_str()), 0);
  writeFile(dir.file("old/notes.txt"), "mine\n");
  // A result file of an earlier run: this one must be replaced, while the unrelated notes.txt must
  // survive.
  writeFile(dir.file("old/cdfi.dat"), "stale\n");
  const ChildResult run = runTaviroWith(dir.path(), {"--output", "old", "small.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "TAVIRO->Step   1: t=0.000e+00"));  // not quiet
  EXPECT_EQ(readFile(dir.file("old/notes.txt")), "mine\n");
  EXPECT_NE(readFile(dir.file("old/cdfi.dat")), "stale\n");
}

TEST(CommandLine, InputInsideTheOutputFolderIsNotCopiedOntoItself) {
  TempDir dir;
  ASSERT_EQ(system(("mkdir -p " + dir.file("case")).c_str()), 0);
  writeFile(dir.file("case/small.inp"), smallCase());
  // Here the copy of the input would have its own source as target; opening that for writing would
  // empty the file before it is read.
  const ChildResult run = runTaviroWith(dir.path(), {"-q", "-o", "case", "case/small.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("case/small.inp")), smallCase());
}

TEST(CommandLine, OutputThatIsAFileIsRefused) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  writeFile(dir.file("taken"), "x");
  const ChildResult run = runTaviroWith(dir.path(), {"-o", "taken", "small.inp"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.err, "taviro: --output taken: ")) << run.err;
  // Just the error: unlike a wrong option, an unusable folder does not bring up the usage line.
  EXPECT_EQ(splitLines(run.err).size(), 1u);
}

TEST(CommandLine, WithoutOutputTheResultsAndTheCopyGoToResTaviro) {
  TempDir dir;
  writeFile(dir.file("small.inp"), smallCase());
  const ChildResult run = runTaviroWith(dir.path(), {"-q", "small.inp"}, "");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fileExists(dir.file("res.taviro/cdfi.dat")));
  // The copy of the input is made for the default folder as well, not only with --output.
  EXPECT_EQ(readFile(dir.file("res.taviro/small.inp")), smallCase());
}

// The README and the guide name the same four exit codes with the meaning the summary states.
TEST(ExitCodes, READMEAndGuideTablesNameTheCodesWithTheSummarysMeaning) {
  using taviro::driver::ExitCode;
  const struct {
    ExitCode code;
    const char* name;
  } kCodes[] = {{ExitCode::endReached, "endReached"},
                {ExitCode::unusable, "unusable"},
                {ExitCode::endedEarly, "endedEarly"},
                {ExitCode::outputLost, "outputLost"}};
  for (const char* document : {"/README.md", "/docs/guide.md"}) {
    SCOPED_TRACE(document);
    const std::string text = readFile(std::string(TAVIRO_SOURCE_DIR) + document);
    for (const auto& c : kCodes) {
      const std::string row = "\n| " + std::to_string(code(c.code)) + " | `" + c.name + "` | " +
                              taviro::driver::exitCodeMeaning(code(c.code));
      EXPECT_TRUE(contains(text, row)) << row;
    }
  }
}

}  // namespace
