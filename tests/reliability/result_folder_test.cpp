// The result folder belongs to its run: summary targets that would replace something else are refused,
// symbolic links are never written through, an older run's files do not survive into the next run, a
// folder that cannot be written is refused, and a run stopped by a signal (or killed outright) leaves
// a folder that says so, each file holding one whole step.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "../driver/process_helpers.h"
#include "cell_input.h"

namespace {

std::string smallCase() {
  cell_input::Cell cell = cell_input::kclCell();
  cell.N = 10;
  cell.nUniform = 1;
  cell.tEnd = 1.0;
  return cell_input::text(cell);
}

bool isRegular(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The value of a top-level number or string field of a summary, as written ("" when absent).
std::string summaryField(const std::string& json, const std::string& name) {
  std::smatch match;
  const std::regex field("\n  \"" + name + "\": \"?([^\",\n]*)");
  return std::regex_search(json, match, field) ? match[1].str() : "";
}

// ---- Targets and folders that are refused or not followed -----------------------------------------

struct PathCase {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  std::vector<std::string> args;
  int exitCode;
  std::string errorLine;  // the one line on standard error; empty for none
  std::function<void(const TempDir&)> check;
};

TEST(ResultFolder, TargetsThatWouldReplaceSomethingElseAreRefusedAndLinksNeverFollowed) {
  const std::string input = smallCase();
  const auto inputKept = [input](const TempDir& d) { EXPECT_EQ(readFile(d.file("cell.inp")), input); };
  const auto victimKept = [](const TempDir& d) { EXPECT_EQ(readFile(d.file("victim.txt")), "victim\n"); };
  const auto plantVictim = [](const TempDir& d) { writeFile(d.file("victim.txt"), "victim\n"); };
  const PathCase cases[] = {
      {"a device as the summary",
       [](const TempDir&) {},
       {"--summary", "/dev/full"},
       1,
       "taviro: --summary /dev/full: exists and is not a regular file",
       [](const TempDir&) {
         struct stat status {};
         ASSERT_EQ(stat("/dev/full", &status), 0);
         EXPECT_TRUE(S_ISCHR(status.st_mode));
       }},
      {"the input as the summary",
       [](const TempDir&) {},
       {"--summary", "cell.inp"},
       1,
       "taviro: --summary cell.inp: is the input file",
       inputKept},
      {"the input by another path as the summary",
       [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0); },
       {"--summary", "sub/../cell.inp"},
       1,
       "taviro: --summary sub/../cell.inp: is the input file",
       inputKept},
      {"a result file of a folder not made yet",
       [](const TempDir&) {},
       {"-o", "res", "--summary", "res/Et.dat"},
       1,
       "taviro: --summary res/Et.dat: is a result file of the run (Et.dat in res)",
       [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("res"))); }},
      {"the input copy as the summary",
       [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("res").c_str(), 0755), 0); },
       {"-o", "res", "--summary", "./res/cell.inp"},
       1,
       "taviro: --summary ./res/cell.inp: is a result file of the run (cell.inp in res)",
       [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("res/cell.inp"))); }},
      {"a link as the summary",
       [plantVictim](const TempDir& d) {
         plantVictim(d);
         ASSERT_EQ(symlink("victim.txt", d.file("s.json").c_str()), 0);
       },
       {"--summary", "s.json"},
       1,
       "taviro: --summary s.json: is a symbolic link; the summary is not written through a link",
       victimKept},
      {"a link as the folder",
       [](const TempDir& d) {
         ASSERT_EQ(mkdir(d.file("real").c_str(), 0755), 0);
         ASSERT_EQ(symlink("real", d.file("res").c_str()), 0);
       },
       {"-o", "res", "--summary", "s.json"},
       1,
       "taviro: result folder res: is a symbolic link; results are not written through a link",
       [](const TempDir& d) {
         EXPECT_FALSE(fileExists(d.file("real/Et.dat")));
         EXPECT_EQ(summaryField(readFile(d.file("s.json")), "exitCode"), "1");
       }},
      {"links planted in the folder",
       [plantVictim](const TempDir& d) {
         plantVictim(d);
         ASSERT_EQ(mkdir(d.file("res").c_str(), 0755), 0);
         ASSERT_EQ(symlink("../victim.txt", d.file("res/Et.dat").c_str()), 0);
         ASSERT_EQ(symlink("../outside.dat", d.file("res/cdfi.dat").c_str()), 0);
         ASSERT_EQ(symlink("../victim.txt", d.file("res/00wynC.dat.part").c_str()), 0);
       },
       {"-o", "res"},
       0,
       "",
       [victimKept](const TempDir& d) {
         victimKept(d);
         EXPECT_FALSE(fileExists(d.file("outside.dat")));
         for (const char* name : {"Et.dat", "cdfi.dat", "00wynC.dat"})
           EXPECT_TRUE(isRegular(d.file(std::string("res/") + name))) << name;
       }},
      // A folder nobody can write in, root included.
      {"a folder that cannot be written",
       [](const TempDir&) {},
       {"-o", "/proc/self/fdinfo", "--summary", "s.json"},
       1,
       "taviro: result folder /proc/self/fdinfo: cannot be written: ",
       [](const TempDir& d) {
         const std::string summary = readFile(d.file("s.json"));
         EXPECT_EQ(summaryField(summary, "exitCode"), "1");
         EXPECT_NE(summaryField(summary, "message").find("cannot be written"), std::string::npos);
       }},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("cell.inp"), input);
    c.setUp(dir);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("cell.inp");
    const ChildResult run = runTaviroWith(dir.path(), args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string errors = withoutWarnings(run.err);  // the grid's resolution warning aside
    if (c.errorLine.empty()) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(errors.rfind(c.errorLine, 0), 0u) << run.err;
      EXPECT_EQ(splitLines(errors).size(), 1u) << run.err;
    }
    c.check(dir);
  }
}

// ---- An older run's files ---------------------------------------------------------------------------

TEST(ResultFolder, AnOlderRunsFilesAreRemovedAndForeignFilesStay) {
  TempDir dir;
  cell_input::Cell cell = cell_input::kclCell();
  cell.N = 10;
  cell.tEnd = 1.0;
  cell.snapshotFlag = 1;
  writeFile(dir.file("old.inp"), cell_input::text(cell));
  writeFile(dir.file("cell.inp"), smallCase());
  ASSERT_EQ(
      runTaviroWith(dir.path(), {"-q", "--csv", "-o", "res", "--summary", "res/summary.json", "old.inp"})
          .exitCode,
      0);
  std::rename(dir.file("res/old.inp").c_str(), dir.file("res/cell.inp").c_str());  // an older copy
  writeFile(dir.file("res/notes.txt"), "mine\n");
  writeFile(dir.file("res/wynik.dat"), "mine\n");  // not a snapshot's name
  writeFile(dir.file("res/00wynJE.dat.part"), "left by a killed run\n");
  writeFile(dir.file("res/RUNNING"), "left by a killed run\n");
  ASSERT_TRUE(fileExists(dir.file("res/profiles_nodes.csv")));
  ASSERT_NE(readFile(dir.file("res/summary.json")).find("\"snapshotFlag\": 1"), std::string::npos);

  const ChildResult run =
      runTaviroWith(dir.path(), {"-q", "-o", "res", "--summary", "res/summary.json", "cell.inp"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("res/notes.txt")), "mine\n");
  std::set<std::string> names;
  const std::string listing = dir.file(".listing");
  std::system(("ls -A '" + dir.file("res") + "' > '" + listing + "'").c_str());
  for (const std::string& name : splitLines(readFile(listing)))
    names.insert(name);
  const std::set<std::string> expected = {"Et.dat",   "00wynC.dat",   "00wynJE.dat", "xh.dat",   "cdfi.dat",
                                          "cell.inp", "summary.json", "notes.txt",   "wynik.dat"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(readFile(dir.file("res/cell.inp")), smallCase());
  EXPECT_EQ(summaryField(readFile(dir.file("res/summary.json")), "input"), "cell.inp");
}

// The input file lying in the folder under a result file's name stays what it is.
TEST(ResultFolder, AnInputInsideTheFolderIsNeverRemoved) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("res").c_str(), 0755), 0);
  writeFile(dir.file("res/cell.inp"), smallCase());
  const ChildResult run = runTaviroWith(dir.path(), {"-q", "-o", "res", "res/cell.inp"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("res/cell.inp")), smallCase());
  EXPECT_FALSE(fileExists(dir.file("res/RUNNING")));
}

// ---- Signals ---------------------------------------------------------------------------------------

// A case of some hundred milliseconds: enough steps to be stopped in the middle.
constexpr int kSignalCells = 200;
std::string slowCase() {
  cell_input::Cell cell = cell_input::kclCell();
  cell.N = kSignalCells;
  cell.nUniform = 10;
  cell.tEnd = 100.0;
  return cell_input::text(cell);
}

// The first and last column values of a profile file; empty when the file is not one whole step (a
// header and N + 2 rows, every row of the same time).
std::string profileTime(const std::string& text) {
  const std::vector<std::string> lines = splitLines(text);
  if (lines.size() != static_cast<std::size_t>(kSignalCells + 3) || lines[0].rfind("y01 y ", 0) != 0)
    return "";
  std::set<std::string> times;
  for (std::size_t i = 1; i < lines.size(); ++i)
    times.insert(lines[i].substr(lines[i].find_last_of(' ') + 1));
  return times.size() == 1 ? *times.begin() : "";
}

struct Interruption {
  int signalNumber;
  int rowsBefore;  // rows of Et.dat written before the signal is sent
  std::vector<std::string> options;
  const char* waitFor = nullptr;  // instead, signal once standard output holds this
};

TEST(ResultFolder, AStoppedRunLeavesAFolderThatSaysSoWithEveryFileOneStep) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  const Interruption cases[] = {
      {SIGTERM, 1, {}},
      {SIGINT, 4, {}},
      {SIGHUP, 10, {}},
      {SIGKILL, 6, {}},
      // profiles written every 7th step only: the stop writes those of the last one
      {SIGTERM, 9, {"--profile-every", "7"}},
      // during the search of --accuracy (a target it cannot meet soon): the search stops too, and the
      // run at its first step
      {SIGTERM, 0, {"--accuracy", "1e-9"}, "accuracy: N = "},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(strsignal(c.signalNumber));
    TempDir dir;
    writeFile(dir.file("cell.inp"), slowCase());
    writeFile(dir.file("s.json"), "{\"exitCode\": 0}\n");  // an older run's summary
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0)
        _exit(127);
      const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<std::string> args = {"taviro", "-q", "-o", "res", "--summary", "s.json"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back("cell.inp");
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Meanwhile a reader never finds a profile of two steps.
    int torn = 0;
    int status = 0;
    bool ended = false;
    while (!ended) {
      const std::string profile = readFile(dir.file("res/00wynC.dat"));
      if (!profile.empty() && profileTime(profile).empty())
        ++torn;
      if (c.waitFor != nullptr
              ? readFile(dir.file(".stdout")).find(c.waitFor) != std::string::npos
              : static_cast<int>(splitLines(readFile(dir.file("res/Et.dat"))).size()) >= 1 + c.rowsBefore)
        break;
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(ended) << "the run ended before the signal";
    const auto linesWaitedFor = [&] {
      std::size_t count = 0;
      for (const std::string& line : splitLines(readFile(dir.file(".stdout"))))
        count += c.waitFor != nullptr && line.rfind(c.waitFor, 0) == 0 ? 1 : 0;
      return count;
    };
    const std::size_t searchedBefore = linesWaitedFor();
    kill(pid, c.signalNumber);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(torn, 0);
    EXPECT_LE(linesWaitedFor(), searchedBefore + 1);  // at most the candidate under way at the signal

    const std::string summary = readFile(dir.file("s.json"));
    const std::vector<std::string> series = splitLines(readFile(dir.file("res/Et.dat")));
    ASSERT_GE(series.size(), 2u);
    const auto timeOfRow = [&](std::size_t fromEnd) {
      const std::string& row = series[series.size() - 1 - fromEnd];
      return row.substr(0, row.find(' '));
    };
    const std::string lastTime = timeOfRow(0);
    const std::string profile = profileTime(readFile(dir.file("res/00wynC.dat")));
    EXPECT_TRUE(fileExists(dir.file("res/RUNNING")));
    EXPECT_FALSE(fileExists(dir.file("res/cdfi.dat")));
    if (c.signalNumber == SIGKILL) {
      // Killed anywhere: the profile is one whole step, the last row's or (killed between the row and
      // the profile) the one before.
      EXPECT_TRUE(profile == lastTime || profile == timeOfRow(1)) << profile;
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(summaryField(summary, "status"), "running");  // nothing claims an end
      EXPECT_EQ(summaryField(summary, "exitCode"), "");
      continue;
    }
    EXPECT_EQ(profile, lastTime);  // stopped at a step boundary: every file holds the last step
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    const std::string name = c.signalNumber == SIGTERM  ? "SIGTERM"
                             : c.signalNumber == SIGINT ? "SIGINT"
                                                        : "SIGHUP";
    const std::string error = withoutWarnings(readFile(dir.file(".stderr")));
    EXPECT_EQ(error.rfind("taviro: interrupted by " + name + " at t = ", 0), 0u) << error;
    EXPECT_EQ(summaryField(summary, "status"), "interrupted");
    EXPECT_EQ(summaryField(summary, "signal"), name);
    EXPECT_EQ(summaryField(summary, "exitCode"), "4");
    char reached[32];
    std::snprintf(reached, sizeof reached, "%g", std::stod(summaryField(summary, "tEndReached")));
    EXPECT_EQ(reached, lastTime);
    EXPECT_FALSE(fileExists(dir.file("res/00wynC.dat.part")));
    EXPECT_FALSE(fileExists(dir.file("res/00wynJE.dat.part")));
  }
}

}  // namespace
