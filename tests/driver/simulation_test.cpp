// Several simulations in one process: two different cases run one after another and on two threads at
// once write the same result files, byte for byte, as the program run for each case in a process of its
// own. Each run keeps everything in its Simulation, so neither disturbs the other. And the run's pipeline
// ends a refused input with a DriverError before anything is computed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/run_case.h>
#include <model/model.h>
#include <model/simulation.h>
#include "process_helpers.h"

using taviro::model::Simulation;

namespace {

// The example small.inp, and the same cell on 16 cells with snapshots and another end time: different
// sizes, different files.
std::string smallCase() {
  return readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp");
}
std::string snapshotCase() {
  std::vector<std::string> lines = splitLines(smallCase());
  lines[4] = "1";   // snapshots on
  lines[8] = "16";  // N
  lines[24] = "3";  // tEnd
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

// Every file of a result directory, by name; the elapsed seconds of "Et.dat" (third column) blanked,
// since two runs may differ by a second there.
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
    if (name == "Et.dat") {
      std::string blanked;
      for (const std::string& line : splitLines(text)) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t space; (space = line.find(' ', at)) != std::string::npos; at = space + 1)
          fields.push_back(line.substr(at, space - at));
        if (fields.size() == 4 && blanked.size() > 0)
          fields[2] = "<s>";
        for (const std::string& field : fields)
          blanked += field + " ";
        blanked += "\n";
      }
      text = blanked;
    }
    files[name] = text;
  }
  closedir(listing);
  return files;
}

// Both cases run by the program, each in a process and directory of its own.
class SimulationsInOneProcess : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (const auto& [name, text] :
         {std::pair{"small", smallCase()}, std::pair{"snapshots", snapshotCase()}}) {
      const std::string caseDir = dir_->file(std::string("program-") + name);
      mkdir(caseDir.c_str(), 0777);
      writeFile(caseDir + "/case.inp", text);
      const ChildResult run = runTaviro(caseDir, "case.inp\n");
      ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
      writeFile(dir_->file(std::string(name) + ".inp"), text);
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::map<std::string, std::string> programFiles(const char* name) {
    return resultFiles(dir_->file(std::string("program-") + name + "/res.taviro"));
  }

  // One case in the calling process and thread: reads the input, runs every step without a key press.
  static int runOne(const std::string& input, const std::string& resultDir) {
    Simulation sim;
    sim.resultDir = resultDir;
    const taviro::driver::RunOutcome outcome =
        taviro::driver::runCase(sim, input, readFile(input), taviro::driver::RunOptions{});
    return outputWasLost(sim) ? 3 : outcome.call.returnCode;
  }

  // Both cases in a child process (its console captured), one after the other or on two threads.
  static void runBoth(const std::string& tag, bool together) {
    const std::string small = dir_->file("small.inp");
    const std::string snapshots = dir_->file("snapshots.inp");
    const std::string smallDir = dir_->file(tag + "-small");
    const std::string snapshotDir = dir_->file(tag + "-snapshots");
    const ChildResult child = runInChild(dir_->path(), "", [&] {
      int codes[2] = {0, 0};
      if (together) {
        std::thread first([&] { codes[0] = runOne(small, smallDir); });
        std::thread second([&] { codes[1] = runOne(snapshots, snapshotDir); });
        first.join();
        second.join();
      } else {
        codes[0] = runOne(small, smallDir);
        codes[1] = runOne(snapshots, snapshotDir);
      }
      std::exit(codes[0] == 1 && codes[1] == 1 ? 0 : 1);
    });
    ASSERT_EQ(child.exitCode, 0) << child.err;
    EXPECT_EQ(child.err, "");
  }

  static void expectSameFiles(const std::string& tag) {
    for (const char* name : {"small", "snapshots"}) {
      SCOPED_TRACE(name);
      const std::map<std::string, std::string> program = programFiles(name);
      const std::map<std::string, std::string> inProcess = resultFiles(dir_->file(tag + "-" + name));
      ASSERT_GE(program.size(), 5u);
      std::vector<std::string> programNames, inProcessNames;
      for (const auto& entry : program)
        programNames.push_back(entry.first);
      for (const auto& entry : inProcess)
        inProcessNames.push_back(entry.first);
      ASSERT_EQ(inProcessNames, programNames);
      for (const auto& [file, text] : program)
        EXPECT_TRUE(inProcess.at(file) == text) << file << " differs";
    }
  }

  static TempDir* dir_;
};
TempDir* SimulationsInOneProcess::dir_ = nullptr;

TEST_F(SimulationsInOneProcess, SnapshotCaseWritesSnapshots) {
  const std::map<std::string, std::string> files = programFiles("snapshots");
  EXPECT_GT(std::count_if(files.begin(), files.end(),
                          [](const auto& entry) { return entry.first.rfind("wyn", 0) == 0; }),
            5);
}

TEST_F(SimulationsInOneProcess, OneAfterAnotherGiveTheFilesOfTwoProcesses) {
  runBoth("sequential", false);
  expectSameFiles("sequential");
}

TEST_F(SimulationsInOneProcess, TwoThreadsAtOnceGiveTheFilesOfTwoProcesses) {
  runBoth("threads", true);
  expectSameFiles("threads");
}

// ---- The pipeline's refusal -------------------------------------------------------------------------

// Input the reader refuses ends the run with the reader's one line as a DriverError of exit code
// "unusable", before anything is computed: a run without the input copy (the dialogue's) has not made
// its result folder yet; one with it (the command line's) has, holding the copy and nothing else.
TEST(RunPipeline, RefusedInputThrowsBeforeAnythingIsComputed) {
  struct Case {
    const char* name;
    bool copiesInput;
    std::vector<std::string> files;  // of the result folder; none: no folder
  };
  const Case cases[] = {
      {"dialogue", false, {}},
      {"command line", true, {"cut.inp"}},
  };
  const std::string cut = smallCase().substr(0, 300);  // ends within the global lines
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation run;
    run.resultDir = dir.file(c.name);
    taviro::driver::RunOptions options;
    options.copiesInput = c.copiesInput;
    std::string message = "(none)";
    int exitCode = -1;
    testing::internal::CaptureStdout();
    try {
      taviro::driver::runCase(run, "cut.inp", cut, options);
    } catch (const taviro::driver::DriverError& error) {
      message = error.what();
      exitCode = code(error.code());
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, code(taviro::driver::ExitCode::unusable)) << message;
    EXPECT_EQ(message.rfind("cut.inp:", 0), 0u) << message;
    EXPECT_EQ(console.find("TAVIRO->Step"), std::string::npos) << console;
    std::vector<std::string> files;
    for (const auto& entry : resultFiles(run.resultDir))
      files.push_back(entry.first);
    EXPECT_EQ(files, c.files);
    struct stat folder;
    EXPECT_EQ(stat(run.resultDir.c_str(), &folder) == 0, c.copiesInput);
  }
}

}  // namespace
