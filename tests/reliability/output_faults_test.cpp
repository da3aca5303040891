// The program when its output cannot go where it should: a result directory that cannot be created or
// entered, single result files that cannot be opened, and streams that open but cannot be written (a
// full disk, /dev/full). The run always goes on to its end with the console results of an undisturbed
// run; a file that cannot be opened is reported on the console ("can't open <name> file"), a write that
// fails by one line on standard error per file, and lost output ends the run with exit code 3.
//
// The tests run as root in CI, where permission bits block nothing, so the faults are made with paths:
// a regular file or a dangling symbolic link in place of the result directory, a directory in place
// of a result file, and a symbolic link from a result file to /dev/full.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include <sys/stat.h>

#include "../driver/process_helpers.h"
#include "cell_input.h"

namespace {

const std::string kInput = [] {
  cell_input::Cell cell = cell_input::kclCell();
  cell.N = 10;
  cell.nUniform = 1;
  cell.tEnd = 1.0;
  return cell_input::text(cell);
}();

// The console with the elapsed seconds blanked out (they may differ by one between two runs) and,
// with dropOpenFailures, without the "can't open ... file" reports, which have no line break.
std::string comparable(const std::string& out, bool dropOpenFailures) {
  std::string text = std::regex_replace(out, std::regex(R"(calculations time \[s\]:  \d+)"),
                                        "calculations time [s]:  <seconds>");
  if (dropOpenFailures)
    text = std::regex_replace(text, std::regex(R"(can't open \S+ file)"), "");
  return text;
}

int count(const std::string& text, const std::string& piece) {
  int found = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
    ++found;
  return found;
}

int progressLines(const std::string& out) {
  return count(out, "TAVIRO->Step ");
}

// An undisturbed run of the same input, in a directory of its own, and its steady-state file.
struct Reference {
  ChildResult run;
  std::string steadyState;
};
const Reference& reference() {
  static const Reference result = [] {
    TempDir dir;
    writeFile(dir.file("cell.inp"), kInput);
    Reference r;
    r.run = runTaviro(dir.path(), "cell.inp\n");
    r.steadyState = readFile(dir.file("res.taviro/cdfi.dat"));
    return r;
  }();
  return result;
}
const ChildResult& referenceRun() {
  return reference().run;
}
const std::string& referenceSteadyState() {
  return reference().steadyState;
}

TEST(OutputFaults, ReferenceRunIsClean) {
  const ChildResult& run = referenceRun();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("can't open"), std::string::npos);
  EXPECT_GT(progressLines(run.out), 3);
  EXPECT_EQ(referenceSteadyState().rfind("c1L=", 0), 0u);
}

// ---- Files that cannot be opened -----------------------------------------------------------------

struct OpenCase {
  const char* name;
  std::function<void(const TempDir&)> setUp;
  // How often each short name is reported: once, or once per observer call (perCall).
  std::vector<const char*> once;
  std::vector<const char*> perCall;
};

TEST(OutputFaults, FilesThatCannotBeOpenedAreReportedAndTheRunGoesOn) {
  const OpenCase cases[] = {
      {"res.taviro is a regular file",
       [](const TempDir& d) { writeFile(d.file("res.taviro"), "keep me\n"); },
       {"Et.dat", "xh.dat", "cdfi.dat"},
       {"00wynC.dat", "00wynJE.dat"}},
      {"res.taviro is a dangling symbolic link",
       [](const TempDir& d) { ASSERT_EQ(symlink("no-such-dir/res", d.file("res.taviro").c_str()), 0); },
       {"Et.dat", "xh.dat", "cdfi.dat"},
       {"00wynC.dat", "00wynJE.dat"}},
      {"Et.dat is a directory",
       [](const TempDir& d) {
         ASSERT_EQ(mkdir(d.file("res.taviro").c_str(), 0755), 0);
         ASSERT_EQ(mkdir(d.file("res.taviro/Et.dat").c_str(), 0755), 0);
       },
       {"Et.dat"},
       {}},
      {"00wynJE.dat and cdfi.dat are directories",
       [](const TempDir& d) {
         ASSERT_EQ(mkdir(d.file("res.taviro").c_str(), 0755), 0);
         ASSERT_EQ(mkdir(d.file("res.taviro/00wynJE.dat").c_str(), 0755), 0);
         ASSERT_EQ(mkdir(d.file("res.taviro/cdfi.dat").c_str(), 0755), 0);
       },
       {"cdfi.dat"},
       {"00wynJE.dat"}},
  };
  const ChildResult& reference = referenceRun();
  const int calls = progressLines(reference.out);
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("cell.inp"), kInput);
    c.setUp(dir);
    const ChildResult run = runTaviro(dir.path(), "cell.inp\n");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    int reports = 0;
    for (const char* name : c.once) {
      EXPECT_EQ(count(run.out, std::string("can't open ") + name + " file"), 1) << name;
      ++reports;
    }
    for (const char* name : c.perCall) {
      EXPECT_EQ(count(run.out, std::string("can't open ") + name + " file"), calls) << name;
      reports += calls;
    }
    EXPECT_EQ(count(run.out, "can't open "), reports);
    // Without the reports the console is that of the undisturbed run: same steps, same results.
    EXPECT_EQ(comparable(run.out, true), comparable(reference.out, false));
  }
  // What was in the way is left alone.
  TempDir dir;
  writeFile(dir.file("cell.inp"), kInput);
  writeFile(dir.file("res.taviro"), "keep me\n");
  runTaviro(dir.path(), "cell.inp\n");
  EXPECT_EQ(readFile(dir.file("res.taviro")), "keep me\n");
}

// The files that could be opened are complete.
TEST(OutputFaults, OtherFilesAreWrittenInFull) {
  TempDir dir;
  writeFile(dir.file("cell.inp"), kInput);
  ASSERT_EQ(mkdir(dir.file("res.taviro").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("res.taviro/Et.dat").c_str(), 0755), 0);
  const ChildResult run = runTaviro(dir.path(), "cell.inp\n");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(readFile(dir.file("res.taviro/cdfi.dat")), referenceSteadyState());
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/xh.dat"))).size(), 12u);
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/00wynC.dat"))).size(), 13u);
}

// ---- Streams that cannot be written ---------------------------------------------------------------

bool haveDevFull() {
  struct stat info {};
  return stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode);
}

// The program with its standard output on /dev/full.
ChildResult runTaviroIntoFullConsole(const std::string& dir, const std::string& stdinText) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  ChildResult result = runInChild(dir, stdinText, [&] {
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0)
      _exit(127);
    dup2(full, STDOUT_FILENO);
    execl(exe.c_str(), "taviro", static_cast<char*>(nullptr));
    _exit(127);
  });
  return result;
}

TEST(OutputFaults, FullConsoleIsReportedOnStandardErrorAndTheFilesAreWritten) {
  if (!haveDevFull())
    GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  writeFile(dir.file("cell.inp"), kInput);
  const ChildResult run = runTaviroIntoFullConsole(dir.path(), "cell.inp\n");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "taviro: writing the console output failed: No space left on device\n");
  EXPECT_EQ(readFile(dir.file("res.taviro/cdfi.dat")), referenceSteadyState());
  EXPECT_EQ(splitLines(readFile(dir.file("res.taviro/Et.dat"))).size(),
            1u + static_cast<std::size_t>(progressLines(referenceRun().out)));
}

struct FullCase {
  const char* file;  // the result file that points to /dev/full
};

TEST(OutputFaults, FullResultFileIsReportedOnceAndTheRunGoesOn) {
  if (!haveDevFull())
    GTEST_SKIP() << "no /dev/full";
  // Et.dat stays open for the run and is flushed after every row; the profiles are rewritten at every
  // step; xh.dat and cdfi.dat are written once.
  constexpr FullCase cases[] = {{"Et.dat"}, {"00wynC.dat"}, {"00wynJE.dat"}, {"xh.dat"}, {"cdfi.dat"}};
  const ChildResult& reference = referenceRun();
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    writeFile(dir.file("cell.inp"), kInput);
    ASSERT_EQ(mkdir(dir.file("res.taviro").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/full", dir.file(std::string("res.taviro/") + c.file).c_str()), 0);
    const ChildResult run = runTaviro(dir.path(), "cell.inp\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err,
              std::string("taviro: writing res.taviro/") + c.file + " failed: No space left on device\n");
    EXPECT_EQ(comparable(run.out, false), comparable(reference.out, false));
  }
}

}  // namespace
