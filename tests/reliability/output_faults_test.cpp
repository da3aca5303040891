// The program when its output cannot go where it should: single result files that cannot be opened,
// and streams that open but cannot be written (a file-size limit, /dev/full as the console). The run
// always goes on to its end with the console results of an undisturbed run; a file that cannot be
// opened is reported on the console ("can't open <name> file"), a write that fails by one line on
// standard error per file, and lost output ends the run with exit code 3. (A result folder that cannot
// be used at all is refused before the run: tests/reliability/result_folder_test.cpp.)
//
// The tests run as root in CI, where permission bits block nothing, so the faults are made with paths
// (a directory in place of a result file) and with a file-size limit (RLIMIT_FSIZE).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include <map>

#include <sys/resource.h>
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

// An undisturbed run of the same input, in a directory of its own, its steady-state file and the
// sizes its result files reached.
struct Reference {
  ChildResult run;
  std::string steadyState;
  std::map<std::string, long> sizes;
};
const Reference& reference() {
  static const Reference result = [] {
    TempDir dir;
    writeFile(dir.file("cell.inp"), kInput);
    Reference r;
    r.run = runTaviro(dir.path(), "cell.inp\n");
    r.steadyState = readFile(dir.file("res.taviro/cdfi.dat"));
    for (const char* name : {"Et.dat", "00wynC.dat", "00wynJE.dat", "xh.dat", "cdfi.dat"})
      r.sizes[name] = static_cast<long>(readFile(dir.file(std::string("res.taviro/") + name)).size());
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
    // What was in the way is left alone.
    for (const auto* names : {&c.once, &c.perCall}) {
      for (const char* name : *names) {
        struct stat status {};
        EXPECT_EQ(stat(dir.file(std::string("res.taviro/") + name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << name;
      }
    }
  }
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

// The program under a file-size limit: a write beyond it fails (SIGXFSZ does not end the process).
// The console goes to /dev/null, which has no size to limit.
ChildResult runTaviroUnderSizeLimit(const std::string& dir, rlim_t bytes) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  return runInChild(dir, "cell.inp\n", [&] {
    const int null = open("/dev/null", O_WRONLY);
    const rlimit limit{bytes, bytes};
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(127);
    execl(exe.c_str(), "taviro", static_cast<char*>(nullptr));
    _exit(127);
  });
}

TEST(OutputFaults, FilesBeyondTheSizeLimitAreReportedOnceAndTheRunGoesOn) {
  // Et.dat stays open for the run and is flushed after every row; the profiles are rewritten at every
  // step; xh.dat and cdfi.dat are written once. Each limit cuts some of them and spares the others.
  const Reference& ref = reference();
  const long limits[] = {ref.sizes.at("xh.dat") - 1, ref.sizes.at("cdfi.dat") - 1,
                         std::min(ref.sizes.at("00wynC.dat"), ref.sizes.at("Et.dat")) - 1};
  for (const long limit : limits) {
    SCOPED_TRACE(limit);
    TempDir dir;
    writeFile(dir.file("cell.inp"), kInput);
    const ChildResult run = runTaviroUnderSizeLimit(dir.path(), static_cast<rlim_t>(limit));
    EXPECT_EQ(run.exitCode, 3);
    std::string expected;
    int cut = 0;
    for (const auto& [name, size] : ref.sizes) {
      const bool over = size > limit;
      cut += over ? 1 : 0;
      EXPECT_EQ(count(run.err, "taviro: writing res.taviro/" + name + " failed: File too large\n"),
                over ? 1 : 0)
          << name;
    }
    ASSERT_GT(cut, 0);
    EXPECT_EQ(count(run.err, "\n"), cut) << run.err;
    // The files within the limit are whole: the run went on to its end.
    for (const auto& [name, size] : ref.sizes) {
      if (size <= limit) {
        EXPECT_EQ(static_cast<long>(readFile(dir.file("res.taviro/" + name)).size()), size) << name;
      }
    }
  }
}

}  // namespace
