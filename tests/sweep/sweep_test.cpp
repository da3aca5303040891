// taviro-sweep: the plan of a sweep as a table (order of the cases, ids, every refusal before anything
// runs), and the sweep run as users run it, with a stand-in for the program (tests/sweep/
// fake_taviro.sh) that crashes, hangs or ends early on cue: failures are recorded while the rest
// completes, a sweep killed midway and run again gives the uninterrupted run's summary without running
// a finished case twice, and the same sweep over three MPI ranks gives the local run's summary.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sweep/sweep.h>
#include "../driver/process_helpers.h"

namespace {

namespace fs = std::filesystem;

const std::string kBase = std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp";
const std::string kFake = std::string(TAVIRO_SOURCE_DIR) + "/tests/sweep/fake_taviro.sh";
const std::string kSweep = std::string(TAVIRO_EXE_DIR) + "/taviro-sweep";

taviro::sweep::Plan plan(const std::vector<std::string>& sets, const std::string& csv = "") {
  std::vector<taviro::sweep::SetOption> options;
  for (const std::string& set : sets)
    options.push_back(taviro::sweep::parseSetOption(set));
  std::optional<taviro::sweep::CaseTable> table;
  if (!csv.empty())
    table = taviro::sweep::parseCaseTable("cases.csv", csv);
  return taviro::sweep::makePlan(kBase, readFile(kBase), options, table, "cases.csv");
}

struct SweepRun {
  // Stays -1 when the program did not exit by itself, for example when a signal ended it, so it
  // cannot be mistaken for a real exit code.
  int exitCode = -1;
  std::string err;
};

// The sweep program with `args`, extra environment entries (an empty value removes one), in `dir`;
// `killAfter` ends it by SIGKILL once the predicate holds.
pid_t startSweep(const std::string& dir, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& program = kSweep,
                 const std::vector<std::string>& launcher = {}) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  // Each path through the child ends in execvp or _exit. Returning instead would leave a second
  // copy of the test process running the remaining tests.
  if (pid == 0) {
    // The environment is changed after the fork, so the test process and later runs keep their
    // own.
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());  // an empty value: the variable is not there
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Opened before chdir, so a relative `dir` means the same place here and in finishSweep, which
    // reads the file from the parent. Runs in one directory share this file and each start
    // truncates it, so read the text of one run before starting the next.
    const std::string errPath = dir + "/.sweep-stderr";
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (err < 0 || null < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The launcher's words come first, so with mpiexec given it becomes argv[0] and the sweep
    // program one of its arguments; without a launcher the program itself is argv[0].
    std::vector<std::string> words = launcher;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings in `words`, which must therefore not be changed or resized
    // between here and execvp. The closing null pointer is how execvp finds the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Blocks until the child ends and reaps it, so it is called once for each pid from startSweep. The
// stderr file is read only after the wait, when the program has written all it will.
SweepRun finishSweep(const std::string& dir, pid_t pid) {
  SweepRun run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  run.err = readFile(dir + "/.sweep-stderr");
  return run;
}

SweepRun runSweep(const std::string& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& launcher = {}) {
  return finishSweep(dir, startSweep(dir, args, env, kSweep, launcher));
}

// summary.csv without its last column (wall seconds differ from run to run).
std::string summaryWithoutWallSeconds(const std::string& dir) {
  std::string result;
  // Cuts at the last comma, so the header loses its last name just as each row loses its last
  // value: "0001,298.15,ok,0.52" becomes "0001,298.15,ok". This holds only while wall_seconds is
  // the last column.
  for (const std::string& line : splitLines(readFile(dir + "/summary.csv")))
    result += line.substr(0, line.rfind(',')) + "\n";
  return result;
}

std::vector<std::string> column(const std::string& dir, const std::string& name) {
  const std::vector<std::string> lines = splitLines(readFile(dir + "/summary.csv"));
  std::vector<std::string> values;
  if (lines.empty())
    return values;
  std::vector<std::string> header;
  std::stringstream headerLine(lines[0]);
  for (std::string field; std::getline(headerLine, field, ',');)
    header.push_back(
        field.substr(0, field.rfind(" [") == std::string::npos ? field.size() : field.rfind(" [")));
  const std::size_t at =
      static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::stringstream row(lines[i]);
    std::string field;
    for (std::size_t k = 0; k <= at && std::getline(row, field, ','); ++k) {
    }
    values.push_back(field);
  }
  return values;
}

// Counts whole lines equal to `line`, not lines that contain it; each comparison adds 0 or 1.
int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  for (const std::string& entry : splitLines(text))
    count += entry == line;
  return count;
}

TEST(SweepPlan, CasesInOrderWithTheirValuesSetAndNothingElseChanged) {
  const taviro::sweep::Plan p = plan({"d=1e-5,1e-4", "temperature=288.15,298.15,310.15"});
  ASSERT_EQ(p.cases.size(), 6u);
  EXPECT_EQ(p.inputName, "bir2.inp");
  ASSERT_EQ(p.columns.size(), 2u);
  // The first --set varies slowest.
  const std::vector<std::vector<std::string>> expected = {{"1e-5", "288.15"}, {"1e-5", "298.15"},
                                                          {"1e-5", "310.15"}, {"1e-4", "288.15"},
                                                          {"1e-4", "298.15"}, {"1e-4", "310.15"}};
  taviro::driver::InputRecord base = taviro::driver::InputRecord::read(kBase, readFile(kBase));
  for (std::size_t i = 0; i < p.cases.size(); ++i) {
    EXPECT_EQ(p.cases[i].id, "d_" + expected[i][0] + "-temperature_" + expected[i][1]);
    EXPECT_EQ(p.cases[i].values, expected[i]);
    taviro::driver::InputRecord record = base;
    record.set(record.resolve("d"), expected[i][0]);
    record.set(record.resolve("temperature"), expected[i][1]);
    EXPECT_EQ(p.cases[i].input, record.write());
  }
  EXPECT_NE(p.cases[3].input.find("\n1e-4\n"), std::string::npos);
  EXPECT_NE(p.cases[3].input.find("\n288.15\n"), std::string::npos);
}

TEST(SweepPlan, ATableOfCasesWithIdsCombinesWithTheSetValues) {
  const taviro::sweep::Plan p = plan({"tEnd=10,100"},
                                     "# bi-ionic pairs\n"
                                     "id, cRight[Na+], cRight[2]\n"
                                     "low, 1, 9\n"
                                     "\n"
                                     "high, 5, 50\n");
  ASSERT_EQ(p.cases.size(), 4u);
  EXPECT_EQ(p.columns[0].name, "cRight[Na+]");
  EXPECT_EQ(p.columns[2].name, "tEnd");
  EXPECT_EQ(p.cases[0].id, "low-tEnd_10");
  EXPECT_EQ(p.cases[3].id, "high-tEnd_100");
  EXPECT_EQ(p.cases[3].values, (std::vector<std::string>{"5", "50", "100"}));
}

TEST(SweepPlan, RefusesBeforeAnythingRunsNamingTheCaseAndTheValue) {
  const struct {
    const char* name;
    std::vector<std::string> sets;
    const char* csv;
    const char* message;
  } kCases[] = {
      {"nothing to sweep", {}, "", "nothing to sweep"},
      {"unknown name", {"Temperature=300"}, "", "--set Temperature: unknown value name \"Temperature\""},
      {"unknown name near known ones",
       {"temprature=300"},
       "",
       "--set temprature: unknown value name \"temprature\" (did you mean temperature?); taviro-sweep "
       "--names "},
      {"unknown name far from all",
       {"qqqqqqqqqq=1"},
       "",
       "unknown value name \"qqqqqqqqqq\"; taviro-sweep --names"},
      {"species value without species", {"cRight=1"}, "", "cRight[1] .. cRight[2] or cRight[Na+]"},
      {"value that does not parse",
       {"d=1e-5,1e-4x"},
       "",
       "--set d: case d_1e-4x: d: \"1e-4x\" is not a number"},
      {"integer value", {"nCells=200.5"}, "", "nCells: \"200.5\" is not an integer"},
      {"value named twice", {"cRight[2]=1", "cRight[Cl-]=2"}, "", "names the value cRight[2] a second time"},
      {"species count", {"nSpecies=3"}, "", "nSpecies cannot be swept"},
      {"empty value", {"d=1e-5,,1e-4"}, "", "an empty value in the list"},
      {"no equals sign", {"d"}, "", "expected NAME=V1,V2,..."},
      {"the reader refuses a case",
       {"temperature=298.15", "nCells=200,201"},
       "",
       "case temperature_298.15-nCells_201: bir2.inp:9: N = 201 cells, an even number"},
      {"the first of several cases the reader refuses, in case order",
       {"nCells=200,202,201,203,199,205"},
       "",
       "case nCells_201: bir2.inp:9: N = 201 cells"},
      {"the reader refuses a combination",
       {"d=1e-4,1e-8"},
       "",
       "case d_1e-8: bir2.inp:13: d = 1e-08 is not larger"},
      // Linked names, ranges and run options: each refusal names the option.
      {"empty linked name", {"d,=1"}, "", "--set d,: an empty name in the list of linked names"},
      {"linked name unknown",
       {"cRight[Na+],cRigth[Cl-]=1"},
       "",
       "--set cRight[Na+],cRigth[Cl-]: unknown value name \"cRigth\" (did you mean cRight?)"},
      {"linked name twice", {"d,d=1e-5"}, "", "--set d,d: d names the value d a second time (as d)"},
      {"range of two parts",
       {"voltage=-0.1:0.1"},
       "",
       "--set voltage: -0.1:0.1: a range is start:stop:count or start:stop:count:log"},
      {"range of five parts", {"d=1:2:3:log:x"}, "", "--set d: 1:2:3:log:x: a range is start:stop:count"},
      {"range count of one",
       {"voltage=-0.1:0.1:1"},
       "",
       "--set voltage: -0.1:0.1:1: the count \"1\" is not a whole number from 2 to 10^7"},
      {"range count not whole", {"voltage=-0.1:0.1:2.5"}, "", "the count \"2.5\" is not a whole number"},
      {"range count beyond any sweep",
       {"voltage=-0.1:0.1:99999999"},
       "",
       "the count \"99999999\" is not a whole"},
      {"range count negative", {"voltage=-0.1:0.1:-3"}, "", "the count \"-3\" is not a whole number"},
      {"range start not a number",
       {"voltage=a:0.1:3"},
       "",
       "--set voltage: a:0.1:3: start \"a\" is not a number"},
      {"range stop not a number", {"voltage=0:1e-3x:3"}, "", "stop \"1e-3x\" is not a number"},
      {"log range through zero",
       {"d=0:1e-3:3:log"},
       "",
       "--set d: 0:1e-3:3:log: a log range needs a start and a stop above 0"},
      {"range of another kind",
       {"d=1e-6:1e-3:3:lin"},
       "",
       "the fourth part of a range can only be log, not \"lin\""},
      {"range of integers that is not",
       {"nCells=100:201:3"},
       "",
       "--set nCells: case nCells_150.5: nCells: \"150.5\" is not an integer"},
      {"run option out of range", {"rtol=1e-3,2"}, "", "--set rtol: case rtol_2: rtol = 2 is not in (0, 1)"},
      {"run option not a number",
       {"atol=small"},
       "",
       "--set atol: case atol_small: atol: \"small\" is not a number"},
      {"run option twice",
       {"rtol=1e-3", "rtol=1e-4"},
       "",
       "--set rtol: rtol names the value rtol a second time"},
      {"current and voltage", {"current=0,1", "voltage=0"}, "", "current and voltage cannot both be swept"},
      {"short table row", {}, "d,temperature\n1e-4,300\n1e-5\n", "cases.csv:3: 1 fields, the header has 2"},
      {"table column unknown", {}, "d,T\n1e-4,300\n", "cases.csv: column 2: unknown value name \"T\""},
      {"table value", {}, "d\nthin\n", "cases.csv:2: case d_thin: d: \"thin\" is not a number"},
      {"table id not a folder name", {}, "id,d\n../x,1e-4\n", "id \"../x\" is not a folder name"},
      {"table id twice", {}, "id,d\na,1e-4\na,1e-5\n", "case id a appears twice"},
      {"table without cases", {}, "d\n", "a header row and no cases"},
      {"table quote without its end",
       {},
       "d,temperature\n1e-4,\"300\n",
       "cases.csv:2: a quoted field without its closing quote"},
      {"table text after a quote",
       {},
       "d,temperature\n1e-4,\"300\"x\n",
       "cases.csv:2: text after the closing quote"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      plan(c.sets, c.csv);
      ADD_FAILURE() << "accepted";
    } catch (const taviro::sweep::SweepError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// The --set forms that plan cases: lists, linked names (one list for all), ranges (both ends as written,
// the inner values from both ends in as few digits as tell them apart, zero exact), and lists mixing
// values and ranges.
TEST(SweepPlan, SetFormsGiveTheirNamesAndValues) {
  const struct {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::string> values;
  } kCases[] = {
      {"d=1e-5,1e-4", {"d"}, {"1e-5", "1e-4"}},
      {" d = 1e-5 , 1e-4 ", {"d"}, {"1e-5", "1e-4"}},
      {"cRight[Na+],cRight[Cl-]=1,10,100", {"cRight[Na+]", "cRight[Cl-]"}, {"1", "10", "100"}},
      {"voltage=-0.1:0.1:5", {"voltage"}, {"-0.1", "-0.05", "0", "0.05", "0.1"}},
      {"d=1e-6:1e-3:4:log", {"d"}, {"1e-6", "1e-05", "0.0001", "1e-3"}},
      {"temperature=280,290:310:3,320", {"temperature"}, {"280", "290", "300", "310", "320"}},
      {"voltage=0.1:-0.1:3", {"voltage"}, {"0.1", "0", "-0.1"}},
      {"cRight[1]=1:100:5:log", {"cRight[1]"}, {"1", "3.16228", "10", "31.6228", "100"}},
      // Values close against their size get the digits that tell them apart.
      {"temperature=298.15:298.15004:3", {"temperature"}, {"298.15", "298.15002", "298.15004"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const taviro::sweep::SetOption option = taviro::sweep::parseSetOption(c.text);
    EXPECT_EQ(option.names, c.names);
    EXPECT_EQ(option.values, c.values);
  }
  // The current-voltage curve of 21 values: every step of 0.01 V as a short text, 0 at the middle.
  const taviro::sweep::SetOption iv = taviro::sweep::parseSetOption("voltage=-0.1:0.1:21");
  ASSERT_EQ(iv.values.size(), 21U);
  EXPECT_EQ(iv.values[1], "-0.09");
  EXPECT_EQ(iv.values[10], "0");
  EXPECT_EQ(iv.values[13], "0.03");

  // Linked values are set together in each case and share one axis; run options go on the case's
  // command line, not into its input.
  const taviro::sweep::Plan p = plan({"cRight[Na+],cRight[Cl-]=1,10", "rtol=1e-4:1e-6:2:log"});
  ASSERT_EQ(p.cases.size(), 4U);
  ASSERT_EQ(p.columns.size(), 3U);
  EXPECT_EQ(p.columns[0].axis, p.columns[1].axis);
  EXPECT_NE(p.columns[1].axis, p.columns[2].axis);
  EXPECT_EQ(p.cases[2].values, (std::vector<std::string>{"10", "10", "1e-4"}));
  EXPECT_EQ(p.cases[2].options, (std::vector<std::string>{"--rtol", "1e-4"}));
  taviro::driver::InputRecord record = taviro::driver::InputRecord::read(kBase, readFile(kBase));
  record.set(record.resolve("cRight[Na+]"), "10");
  record.set(record.resolve("cRight[Cl-]"), "10");
  EXPECT_EQ(p.cases[2].input, record.write());
  EXPECT_EQ(taviro::sweep::unitOf(p.columns[0]), "mol/m3");
  EXPECT_EQ(taviro::sweep::unitOf(p.columns[2]), "");
}

// Case folders are named by their values, so that the same values find the same folder in every sweep
// into one folder; what cannot be spelt out safely is cut and told apart by a fingerprint.
TEST(SweepPlan, CaseFoldersAreNamedByTheirValues) {
  const struct {
    const char* name;
    std::vector<std::string> sets;
    const char* csv;
    const char* firstId;
  } kCases[] = {
      {"one value", {"temperature=298.15,310.15"}, "", "temperature_298.15"},
      {"linked values of one name",
       {"cRight[Na+],cRight[Cl-]=10", "temperature=298.15"},
       "",
       "cRight_10-temperature_298.15"},
      {"linked values of two names", {"cRight[Na+],cInitRight[Na+]=10"}, "", "cRight.Na+_10"},
      {"species by number", {"cRight[2]=5"}, "", "cRight.2_5"},
      {"negative value and run option", {"voltage=-0.1", "rtol=1e-6"}, "", "voltage_-0.1-rtol_1e-6"},
      {"table without ids", {}, "cRight[Na+],cRight[2]\n1,9\n", "cRight.Na+_1-cRight.2_9"},
      {"table ids alone", {}, "id,d\nthin,1e-5\n", "thin"},
      {"too long for a folder name",
       {"diffusivity[Na+]=1.33e-9", "diffusivity[Cl-]=2.03e-9", "cLeft[Na+]=100", "cRight[Na+]=10",
        "temperature=298.15", "permittivity=6.95e-10"},
       "",
       "diffusivity.Na+_1.33e-9-diffusivity.Cl-_2.03e-9-"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const taviro::sweep::Plan p = plan(c.sets, c.csv);
    EXPECT_EQ(p.cases[0].id.substr(0, std::string(c.firstId).size()), c.firstId);
    for (const taviro::sweep::Case& one : p.cases)
      EXPECT_LE(one.id.size(), 80U) << one.id;
  }
  // A cut id ends in a fingerprint of the values: the same values give the same id, others another.
  const std::vector<std::string> many = {"diffusivity[Na+]=1.33e-9", "diffusivity[Cl-]=2.03e-9",
                                         "cLeft[Na+]=100",           "cRight[Na+]=10",
                                         "temperature=298.15",       "permittivity=6.95e-10,7e-10"};
  const taviro::sweep::Plan cut = plan(many);
  EXPECT_LE(cut.cases[0].id.size(), 48U + 17U) << cut.cases[0].id;
  EXPECT_TRUE(std::regex_search(cut.cases[0].id, std::regex("-[0-9a-f]{16}$"))) << cut.cases[0].id;
  EXPECT_NE(cut.cases[0].id, cut.cases[1].id);
  EXPECT_EQ(cut.cases[0].id, plan(many).cases[0].id);
  // A name with a character a folder name cannot hold (a quote in a species heading) is cut the same way.
  std::string text = readFile(kBase);
  text.replace(text.find("Na+\n"), 4, "Na'\n");
  const taviro::sweep::Plan odd = taviro::sweep::makePlan(
      kBase, text, {taviro::sweep::parseSetOption("cRight[Na']=1,2")}, std::nullopt, "");
  EXPECT_EQ(odd.cases[0].id.rfind("cRight.Na_1-", 0), 0U) << odd.cases[0].id;
  EXPECT_NE(odd.cases[0].id, odd.cases[1].id);
}

// A spreadsheet's CSV: a byte-order mark before the header, CRLF line breaks, quoted fields with commas,
// quotes ("") and a line break inside, blanks around fields, comments and blank lines.
TEST(SweepPlan, CaseTablesReadAsSpreadsheetsWriteThem) {
  const taviro::sweep::CaseTable table = taviro::sweep::parseCaseTable(
      "cases.csv",
      "\xEF\xBB\xBFid,\"d\"\r\n# a comment, with a comma\r\n\r\n a , 1e-4 \r\n\"b,c\",\" say \"\"hi\"\"\"\r\n"
      "\"two\nlines\",\"\"\nlast,2\n");
  EXPECT_EQ(table.header, (std::vector<std::string>{"id", "d"}));
  ASSERT_EQ(table.rows.size(), 4U);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"a", "1e-4"}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"b,c", " say \"hi\""}));
  EXPECT_EQ(table.rows[2], (std::vector<std::string>{"two\nlines", ""}));
  EXPECT_EQ(table.rows[3], (std::vector<std::string>{"last", "2"}));
  EXPECT_EQ(table.rowLines, (std::vector<int>{4, 5, 6, 8}));
  // The mark is not part of the first name: a table of one column "d" plans its cases.
  const taviro::sweep::Plan p = plan({},
                                     "\xEF\xBB\xBF"
                                     "d\n1e-4\n");
  ASSERT_EQ(p.columns.size(), 1U);
  EXPECT_EQ(p.columns[0].name, "d");
}

// The plan checks every case with the program's reader in this process: its echo and warnings stay
// off the sweep's console, and only a refusal comes back.
TEST(SweepPlan, ChecksCasesWithTheReaderWithoutItsConsole) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const taviro::sweep::Plan accepted = plan({"temperature=288.15,310.15"});
  const std::string refusal = taviro::sweep::readerRefusal("bir2.inp", accepted.cases[0].input);
  const std::string cut = taviro::sweep::readerRefusal("cut.inp", accepted.cases[1].input.substr(0, 300));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(accepted.cases.size(), 2U);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(cut.rfind("cut.inp:", 0), 0U) << cut;
}

TEST(Sweep, RecordsACrashAHangAndAnEarlyEndWhileTheRestCompletes) {
  TempDir dir;
  const SweepRun run = runSweep(dir.path(), {kBase, "--set", "temperature=298.15,300,301,302,310.15", "-o",
                                             "sw", "--program", kFake, "--timeout", "1", "-j", "3"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  const std::string sw = dir.file("sw");
  EXPECT_EQ(column(sw, "status"),
            (std::vector<std::string>{"ok", "crashed", "timeout", "ended early", "ok"}));
  EXPECT_EQ(column(sw, "exit_code"), (std::vector<std::string>{"0", "-11", "-9", "2", "0"}));
  EXPECT_EQ(column(sw, "membranePotential"), (std::vector<std::string>{"298.15", "", "", "302", "310.15"}));
  for (const char* id : {"temperature_298.15", "temperature_300", "temperature_301", "temperature_302",
                         "temperature_310.15"}) {
    const std::string folder = sw + "/cases/" + id;
    EXPECT_TRUE(fileExists(folder + "/bir2.inp")) << id;
    EXPECT_TRUE(fileExists(folder + "/transcript.txt")) << id;
    EXPECT_TRUE(fileExists(folder + "/case.json")) << id;
    EXPECT_FALSE(fileExists(folder + ".incomplete")) << id;
  }
  EXPECT_NE(
      readFile(sw + "/cases/temperature_298.15/transcript.txt").find("-o . --summary summary.json bir2.inp"),
      std::string::npos);
  EXPECT_NE(readFile(sw + "/summary.json").find("\"status\": \"timeout\""), std::string::npos);
  EXPECT_EQ(
      splitLines(readFile(sw + "/summary.csv"))[0],
      "id,temperature [K],status,exit_code,this_run,tEndReached [s],membranePotential [V],HenPot [V],settled,"
      "statistics.accpt,statistics.step,warnings,wall_seconds [s]");

  // The figure of the sweep: the cases with a result drawn, the others counted.
  if (std::system("command -v gnuplot >/dev/null 2>&1") == 0) {
    const std::string plot = std::string(TAVIRO_SOURCE_DIR) + "/tools/taviro-plot --sweep '" + sw + "' >'" +
                             sw + "/plot.out' 2>&1";
    EXPECT_EQ(std::system(plot.c_str()), 0) << readFile(sw + "/plot.out");
    EXPECT_TRUE(fileExists(sw + "/sweep-potential.png"));
  }
}

// The table: every quantity's unit in the header, settled from the settling times (empty without a
// record), the warnings joined, texts a spreadsheet would take for formulas quoted with an apostrophe
// while numbers (-0.001) stay numbers, and a swept run option on each case's command line.
TEST(Sweep, TheTableHasUnitsSettledAndWarningsAndQuotesFormulas) {
  TempDir dir;
  const SweepRun run = runSweep(dir.path(),
                                {kBase, "--set", "temperature=291,292,293,294,298.15", "--set",
                                 "voltage=-0.001", "-o", "sw", "--program", kFake},
                                {{"FAKE_TAVIRO_SECONDS", "0"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string sw = dir.file("sw");
  EXPECT_EQ(summaryWithoutWallSeconds(sw),
            "id,temperature [K],voltage [V],status,exit_code,this_run,tEndReached [s],membranePotential [V],"
            "HenPot [V],settled,statistics.accpt,statistics.step,settling.withinOnePercent [s],"
            "settling.withinTenthPercent [s],warnings,message\n"
            "temperature_291-voltage_-0.001,291,-0.001,ok,0,yes,100,291,-0.01,yes,4,5,5,10,,\n"
            "temperature_292-voltage_-0.001,292,-0.001,ok,0,yes,100,292,-0.01,no,4,5,5,80,,\n"
            "temperature_293-voltage_-0.001,293,-0.001,ok,0,yes,100,293,-0.01,no,4,5,,,,\n"
            "temperature_294-voltage_-0.001,294,-0.001,ok,0,yes,100,294,-0.01,,4,5,,,"
            "\"'=HYPERLINK(\"\"x\"\") | taviro: bir2.inp: warning: the left bath is not electroneutral\","
            "\"'-1+1 text\"\n"
            "temperature_298.15-voltage_-0.001,298.15,-0.001,ok,0,yes,100,298.15,-0.01,,4,5,,,,\n");
  EXPECT_NE(readFile(sw + "/cases/temperature_291-voltage_-0.001/transcript.txt")
                .find("--summary summary.json --voltage -0.001 bir2.inp"),
            std::string::npos);
  const std::string json = readFile(sw + "/summary.json");
  EXPECT_NE(json.find("\"axes\": [\n    [\n      \"temperature\"\n    ],\n    [\n      \"voltage\""),
            std::string::npos)
      << json.substr(0, 400);
  EXPECT_NE(json.find("\"membranePotential\": \"V\""), std::string::npos);
}

// A sweep run again with fewer cases, or over another value, into the same folder keeps the rows of the
// finished cases it does not have, marked not in this run, and runs no finished case again.
TEST(Sweep, ARerunWithFewerCasesKeepsTheOtherRowsMarked) {
  TempDir dir;
  const std::string log = dir.file("log");
  const std::map<std::string, std::string> env = {{"FAKE_TAVIRO_SECONDS", "0"}, {"FAKE_TAVIRO_LOG", log}};
  const auto sweep = [&](const std::string& set) {
    return runSweep(dir.path(), {kBase, "--set", set, "-o", "sw", "--program", kFake}, env);
  };
  ASSERT_EQ(sweep("temperature=288.15,298.15,310.15").exitCode, 0);
  const SweepRun fewer = sweep("temperature=288.15,310.15");
  ASSERT_EQ(fewer.exitCode, 0) << fewer.err;
  EXPECT_NE(fewer.err.find("2 cases, 2 done before, 0 to run"), std::string::npos) << fewer.err;
  const std::string sw = dir.file("sw");
  EXPECT_EQ(column(sw, "id"),
            (std::vector<std::string>{"temperature_288.15", "temperature_310.15", "temperature_298.15"}));
  EXPECT_EQ(column(sw, "this_run"), (std::vector<std::string>{"yes", "yes", "no"}));
  EXPECT_EQ(column(sw, "status"), std::vector<std::string>(3, "ok"));
  EXPECT_EQ(column(sw, "membranePotential"), (std::vector<std::string>{"288.15", "310.15", "298.15"}));

  ASSERT_EQ(sweep("d=2e-4").exitCode, 0);
  EXPECT_EQ(splitLines(readFile(sw + "/summary.csv"))[0].substr(0, 52),
            "id,d [m],temperature [K],status,exit_code,this_run,t");
  EXPECT_EQ(column(sw, "id"), (std::vector<std::string>{"d_2e-4", "temperature_288.15", "temperature_298.15",
                                                        "temperature_310.15"}));
  EXPECT_EQ(column(sw, "d"), (std::vector<std::string>{"2e-4", "", "", ""}));
  EXPECT_EQ(column(sw, "temperature"), (std::vector<std::string>{"", "288.15", "298.15", "310.15"}));
  EXPECT_EQ(column(sw, "this_run"), (std::vector<std::string>{"yes", "no", "no", "no"}));
  EXPECT_NE(readFile(sw + "/summary.json").find("\"in_this_run\": false"), std::string::npos);
  int starts = 0;
  for (const std::string& line : splitLines(readFile(log)))
    starts += line.rfind("start ", 0) == 0;
  EXPECT_EQ(starts, 4);
}

// A case that exits 0 is ok only with the program's summary beside it: one that is missing, cut off,
// not an object, holding NaN or another exit code makes the case failed, and the sweep says so.
TEST(Sweep, RecordsACaseThatEndsWellWithoutAReadableSummaryAsFailed) {
  TempDir dir;
  const SweepRun run = runSweep(dir.path(), {kBase, "--set", "temperature=298.15,283,284,285,286,287", "-o",
                                             "sw", "--program", kFake, "-j", "3"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  const std::string sw = dir.file("sw");
  EXPECT_EQ(column(sw, "status"),
            (std::vector<std::string>{"ok", "failed", "failed", "failed", "failed", "failed"}));
  EXPECT_EQ(column(sw, "exit_code"), (std::vector<std::string>{"0", "0", "0", "0", "0", "0"}));
  for (const char* id :
       {"temperature_283", "temperature_284", "temperature_285", "temperature_286", "temperature_287"}) {
    EXPECT_NE(run.err.find(std::string("taviro-sweep: case ") + id + ": summary.json: "), std::string::npos)
        << id << run.err;
  }
}

// The time series without its third column, the elapsed seconds of the run.
std::string withoutElapsedSeconds(const std::string& timeSeries) {
  std::string result;
  for (const std::string& line : splitLines(timeSeries)) {
    std::istringstream words(line);
    std::string word;
    // Puts "-" in place of the third word, so "0.1 5 2.37 8" becomes "0.1 5 - 8 " and the other
    // words keep their positions. Splitting at whitespace also means that differences in spacing
    // are not compared.
    for (int column = 1; words >> word; ++column)
      result += column == 3 ? std::string("- ") : word + " ";
    result += "\n";
  }
  return result;
}

TEST(Sweep, ThreeByThreeCasesGiveTheResultFilesOfTheSameCasesRunByHand) {
  TempDir dir;
  const std::string base = std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp";
  const std::vector<std::string> thicknesses = {"1e-5", "2e-5", "4e-5"};
  const std::vector<std::string> temperatures = {"288.15", "298.15", "310.15"};
  const SweepRun run = runSweep(dir.path(), {base, "--set", "d=1e-5,2e-5,4e-5", "--set",
                                             "temperature=288.15,298.15,310.15", "-o", "sw", "-j", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(column(dir.file("sw"), "status"), std::vector<std::string>(9, "ok"));
  int caseNumber = 0;
  for (const std::string& d : thicknesses) {
    for (const std::string& temperature : temperatures) {
      ++caseNumber;
      const std::string id = "d_" + d + "-temperature_" + temperature;
      SCOPED_TRACE("case " + id + ": d=" + d + ", temperature=" + temperature);
      // By hand: the base with two lines edited, run in the dialogue in a folder of its own.
      std::vector<std::string> lines = splitLines(readFile(base));
      lines[12] = d;
      lines[20] = temperature;
      std::string input;
      for (const std::string& line : lines)
        input += line + "\n";
      const std::string hand = dir.file("hand" + id);
      fs::create_directories(hand);
      writeFile(hand + "/small.inp", input);
      ASSERT_EQ(runTaviro(hand, "small.inp\n").exitCode, 0);
      const std::string swept = dir.file("sw/cases/" + id);
      EXPECT_EQ(readFile(swept + "/small.inp"), input);
      for (const char* file : {"00wynC.dat", "00wynJE.dat", "xh.dat", "cdfi.dat"})
        EXPECT_EQ(readFile(swept + "/" + file), readFile(hand + "/res.taviro/" + file)) << file;
      EXPECT_EQ(withoutElapsedSeconds(readFile(swept + "/Et.dat")),
                withoutElapsedSeconds(readFile(hand + "/res.taviro/Et.dat")));
    }
  }
}

// A keyword case is swept as the input file it stands for: the same results as its .inp, each case
// folder holding an input file; one that sets tolerances (which the cases would lose) is refused.
TEST(Sweep, AKeywordCaseBaseSweepsLikeItsInputFile) {
  TempDir dir;
  const std::string examples = std::string(TAVIRO_SOURCE_DIR) + "/examples/";
  const SweepRun inp = runSweep(
      dir.path(), {examples + "small.inp", "--set", "temperature=288.15,310.15", "-o", "a", "-j", "2"});
  const SweepRun toml = runSweep(
      dir.path(), {examples + "small.toml", "--set", "temperature=288.15,310.15", "-o", "b", "-j", "2"});
  ASSERT_EQ(inp.exitCode, 0) << inp.err;
  ASSERT_EQ(toml.exitCode, 0) << toml.err;
  EXPECT_EQ(column(dir.file("b"), "membranePotential"), column(dir.file("a"), "membranePotential"));
  EXPECT_TRUE(fs::exists(dir.file("b/cases/temperature_288.15/small.inp")));

  writeFile(dir.file("tight.toml"), readFile(examples + "small.toml") + "\n[tolerances]\nrtol = 1e-6\n");
  const SweepRun refused = runSweep(dir.path(), {"tight.toml", "--set", "temperature=288.15", "-o", "c"});
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.err.find("tight.toml: a keyword case swept may set only the input values"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir.file("c/summary.csv")));
}

TEST(Sweep, CasesShareTheCoresUnlessTheirThreadCountIsGiven) {
  const int cores = taviro::sweep::availableCores();
  const std::string half = std::to_string(std::max(1, cores / 2));
  const struct {
    const char* name;
    int cases;
    std::string jobs;
    const char* given;  // TAVIRO_TASK_THREADS of the sweep's environment ("": none)
    std::string expected;
  } kCases[] = {
      {"one case at a time: every core", 2, "1", "", std::to_string(cores)},
      {"two at a time: half each", 2, "2", "", half},
      {"more slots than cases: as many at a time as cases", 2, "1000", "", half},
      {"more cases at a time than cores: one each", cores + 1, std::to_string(cores + 1), "", "1"},
      {"the user's count passes unchanged", 2, "2", "3", "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string values = "temperature=298.15";
    for (int i = 1; i < c.cases; ++i) {
      values += ',';
      values += std::to_string(303 + i);
    }
    TempDir dir;
    const SweepRun run =
        runSweep(dir.path(), {kBase, "--set", values, "-o", "sw", "--program", kFake, "-j", c.jobs},
                 {{"TAVIRO_TASK_THREADS", c.given}, {"FAKE_TAVIRO_SECONDS", "0"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& id : column(dir.file("sw"), "id"))
      EXPECT_NE(readFile(dir.file("sw/cases/") + id + "/transcript.txt").find("threads " + c.expected + "\n"),
                std::string::npos)
          << id << ": " << readFile(dir.file("sw/cases/") + id + "/transcript.txt");
  }
}

// --names lists every value of the input, then the run options a sweep can vary, each by its name.
TEST(Sweep, NamesListTheInputValuesThenTheRunOptions) {
  TempDir dir;
  const std::string listing = dir.file("names.txt");
  ASSERT_EQ(std::system(("'" + kSweep + "' '" + kBase + "' --names >'" + listing + "'").c_str()), 0);
  const std::vector<std::string> lines = splitLines(readFile(listing));
  ASSERT_GT(lines.size(), 4U);
  EXPECT_EQ(lines[0].rfind("scaleMode ", 0), 0U) << lines[0];
  const char* options[] = {"rtol ", "atol ", "current ", "voltage "};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string& line = lines[lines.size() - 4 + k];
    EXPECT_EQ(line.rfind(options[k], 0), 0U) << line;
  }
  EXPECT_NE(lines[lines.size() - 4].find("1e-3"), std::string::npos) << lines[lines.size() - 4];
}

// A keyword case as the base: its value names are those of the input file it translates into, and a
// linked set of them runs.
TEST(Sweep, ATomlBaseListsItsNamesAndTakesLinkedValues) {
  TempDir dir;
  const std::string base = std::string(TAVIRO_SOURCE_DIR) + "/examples/small.toml";
  const SweepRun names = runSweep(dir.path(), {base, "--names"});
  EXPECT_EQ(names.exitCode, 0) << names.err;
  const SweepRun linked =
      runSweep(dir.path(), {base, "--set", "cRight[K+],cRight[Cl-]=1,2", "-o", "sw", "--program", kFake});
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_EQ(column(dir.file("sw"), "status"), std::vector<std::string>(2, "ok"));
}

TEST(Sweep, RefusesACaseTheReaderRefusesAndRunsNothing) {
  TempDir dir;
  const SweepRun run =
      runSweep(dir.path(), {kBase, "--set", "nCells=200,201", "-o", "sw", "--program", kFake});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("case nCells_201: bir2.inp:9:"), std::string::npos) << run.err;
  EXPECT_FALSE(fileExists(dir.file("sw")));
}

TEST(Sweep, KilledMidwayAndRunAgainGivesTheUninterruptedSummaryAndRunsNoFinishedCaseTwice) {
  TempDir dir;
  const std::vector<std::string> cases = {"--set", "temperature=288.15,298.15,302", "--set",
                                          "d=1e-4,2e-4,3e-4,4e-4"};
  const auto args = [&](const std::string& out) {
    std::vector<std::string> a = {kBase};
    a.insert(a.end(), cases.begin(), cases.end());
    a.insert(a.end(), {"-o", out, "--program", kFake, "-j", "2"});
    return a;
  };
  const std::string log = dir.file("log");
  const std::map<std::string, std::string> env = {{"FAKE_TAVIRO_SECONDS", "0.3"}, {"FAKE_TAVIRO_LOG", log}};
  const SweepRun whole = runSweep(dir.path(), args("whole"), {{"FAKE_TAVIRO_SECONDS", "0.01"}});
  ASSERT_EQ(whole.exitCode, 2) << whole.err;  // the cases at 302 K end early

  const pid_t pid = startSweep(dir.path(), args("cut"), env);
  for (int wait = 0;
       wait < 1000 && countLines(readFile(log), "end temperature_288.15-d_3e-4.incomplete") == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pid, SIGKILL);
  finishSweep(dir.path(), pid);
  std::vector<std::string> finished;
  for (const auto& entry : fs::directory_iterator(dir.file("cut/cases"))) {
    const std::string name = entry.path().filename().string();
    if (name.find(".incomplete") == std::string::npos)
      finished.push_back(name);
  }
  ASSERT_GE(finished.size(), 2u);
  ASSERT_LT(finished.size(), 12u);

  const SweepRun rest = runSweep(dir.path(), args("cut"), env);
  EXPECT_EQ(rest.exitCode, 2) << rest.err;
  EXPECT_NE(rest.err.find(std::to_string(finished.size()) + " done before"), std::string::npos) << rest.err;
  EXPECT_EQ(summaryWithoutWallSeconds(dir.file("cut")), summaryWithoutWallSeconds(dir.file("whole")));
  const std::string starts = readFile(log);
  for (const std::string& id : finished) {
    int count = 0;
    for (const std::string& line : splitLines(starts))
      count += line.rfind("start " + id + ".incomplete ", 0) == 0;
    EXPECT_EQ(count, 1) << id;
  }
  for (const auto& entry : fs::directory_iterator(dir.file("cut/cases")))
    EXPECT_EQ(entry.path().string().find(".incomplete"), std::string::npos) << entry.path();

  // A second sweep into a folder that one is running into: refused, the first one undisturbed.
  const pid_t first = startSweep(dir.path(), args("busy"), env);
  for (int wait = 0; wait < 1000 && !fileExists(dir.file("busy/cases/temperature_288.15-d_1e-4.incomplete"));
       ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const SweepRun second = runSweep(dir.path(), args("busy"), env);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("busy: another taviro-sweep is running into this folder"), std::string::npos)
      << second.err;
  kill(first, SIGTERM);
  EXPECT_EQ(finishSweep(dir.path(), first).exitCode, 130);

  // The same folder with other options of the program holds other cases: refused, nothing run.
  std::vector<std::string> other = args("cut");
  other.insert(other.end(), {"--jacobian", "band"});
  const SweepRun refused = runSweep(dir.path(), other, env);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("holds another case (its program options differ)"), std::string::npos)
      << refused.err;
}

#ifdef TAVIRO_MPIEXEC
TEST(Sweep, ThreeMpiRanksGiveTheLocalSummary) {
  TempDir dir;
  const std::vector<std::string> args = {
      "--set", "temperature=288.15,298.15,300,302", "--set", "d=1e-4,2e-4", "--program", kFake, "--timeout",
      "5"};
  std::vector<std::string> local = {kBase, "-o", "local", "-j", "3"};
  local.insert(local.end(), args.begin(), args.end());
  ASSERT_EQ(runSweep(dir.path(), local).exitCode, 2);
  std::vector<std::string> ranks = {kBase, "-o", "ranks"};
  ranks.insert(ranks.end(), args.begin(), args.end());
  // Test machines often run as root, and containers may have fewer slots than three and no cross-memory
  // attach: OpenMPI is told to allow all three, here only.
  const std::map<std::string, std::string> env = {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
                                                  {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
                                                  {"OMPI_MCA_rmaps_base_oversubscribe", "1"},
                                                  {"OMPI_MCA_btl_vader_single_copy_mechanism", "none"}};
  const SweepRun run = runSweep(dir.path(), ranks, env, {TAVIRO_MPIEXEC, "-n", "3"});
  EXPECT_NE(run.exitCode, 0);  // the crash, passed on by mpirun
  EXPECT_EQ(summaryWithoutWallSeconds(dir.file("ranks")), summaryWithoutWallSeconds(dir.file("local")))
      << run.err;
  EXPECT_EQ(countLines(run.err, "taviro-sweep: 8 cases"), 1) << run.err;  // rank 0 alone speaks
}
#endif

}  // namespace
