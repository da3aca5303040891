// The step observer: the progress line, the "Et.dat" row, the two profile files and the snapshot, all
// in physical units, and a run that goes on when a file cannot be opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <model/model.h>
#include <model_fixture.h>

using taviro::model::ModelParameters;
using taviro::model::observeStep;
using taviro::model::Simulation;
using taviro::model::wallClockSeconds;

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Runs each test in a fresh temporary working directory.
class ObserverTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taviro-observer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldDir_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    // Four cells of width 0.25 (scaled), two species, scales that are not 1 so that every missing
    // conversion shows.
    ModelParameters& p = run_.model;
    setUpModel(run_, std::vector<double>(4, 0.25), {{1.0, 1.0, 1.0, 2.0, 2.0}, {1.0, -1.0, -1.0, 2.0, 2.0}},
               1.0);
    p.ls = 2.0;
    p.ts = 3.0;
    p.cs = 5.0;
    p.es = 7.0;
    for (int j = 0; j <= 5; ++j)
      run_.workspace.y[stateIndex(p, 1, j)] = run_.workspace.y[stateIndex(p, 2, j)] = 2.0;
    for (int r = 0; r <= 4; ++r)
      run_.workspace.y[stateIndex(p, 3, r)] = 0.5;  // constant field: phi = -0.5 x
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldDir_.c_str()), 0);
    std::system(("rm -rf " + dir_).c_str());
  }

  std::string observe(int callNumber, double x) {
    testing::internal::CaptureStdout();
    observeStep(&callNumber, &x, &x, run_.workspace.y, nullptr, nullptr, &run_.model.neq,
                simulationParams(run_), nullptr, nullptr);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  Simulation run_;  // result directory "res.taviro" of the temporary working directory
  std::string dir_;
  std::string oldDir_;
};

TEST_F(ObserverTest, WritesProgressLineTimeSeriesRowAndProfilesInPhysicalUnits) {
  createResultDir(run_);
  openTimeSeries(run_);
  run_.startTime = wallClockSeconds();
  // Membrane potential: -0.5 (field) * 1 (length) * es * ls = -7; E(0) = 0.5 es = 3.5; t = 2 ts = 6.
  EXPECT_EQ(observe(12, 2.0), "TAVIRO->Step  12: t=6.000e+00, m_pot=-7.000e+00 E(0)=3.500e+00 \n");
  // The row is flushed at once: readable while the stream is still open. The elapsed seconds may
  // have ticked over once.
  const std::vector<std::string> series = readLines("res.taviro/Et.dat");
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0], "tproc mempot tcalc E(0) ");
  EXPECT_TRUE(series[1] == "6 -7 0 3.5 " || series[1] == "6 -7 1 3.5 ") << series[1];

  const std::vector<std::string> conc = readLines("res.taviro/00wynC.dat");
  ASSERT_EQ(conc.size(), 1u + 6u);  // header and N + 2 nodes
  EXPECT_EQ(conc[0], "y01 y c1 c2 zcSum tproc");
  EXPECT_EQ(conc[1], "0.000000e+00 0.000000e+00 1.000000e+01 1.000000e+01 0.000000e+00 6");
  EXPECT_EQ(conc[2], "2.500000e-01 1.250000e-01 1.000000e+01 1.000000e+01 0.000000e+00 6");
  EXPECT_EQ(conc[6], "2.000000e+00 1.000000e+00 1.000000e+01 1.000000e+01 0.000000e+00 6");

  const std::vector<std::string> flux = readLines("res.taviro/00wynJE.dat");
  ASSERT_EQ(flux.size(), 1u + 5u);  // header and N + 1 faces
  EXPECT_EQ(flux[0], "x01 x E mempot j_1 j_2 zjSum tproc");
  // Uniform c = 2 in field 0.5: J_1 = 1 * 2 * 0.5 = 1, J_2 = -1, physical J cs ls/ts = 10/3 each way,
  // current sum z J = 2 * 10/3.
  EXPECT_EQ(flux[1],
            "0.000000e+00 0.000000e+00 3.500000e+00 0.000000e+00 3.333333e+00 -3.333333e+00 6.666667e+00 6");
  EXPECT_EQ(flux[5],
            "2.000000e+00 1.000000e+00 3.500000e+00 -7.000000e+00 3.333333e+00 -3.333333e+00 6.666667e+00 6");
  // No snapshot without the flag.
  struct stat info;
  EXPECT_NE(stat("res.taviro/wyn2.00e+00.dat", &info), 0);
}

TEST_F(ObserverTest, SnapshotIsNamedAfterScaledTimeAndHasOneRowPerFace) {
  mkdir("res.taviro", 0777);
  run_.model.snapshotFlag = 1;
  observe(1, 0.0);
  observe(2, 1.5);
  EXPECT_EQ(readLines("res.taviro/wyn0.00e+00.dat").size(), 5u);
  const std::vector<std::string> rows = readLines("res.taviro/wyn1.50e+00.dat");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "0.000000e+00 1.000000e+01 1.000000e+01 3.500000e+00 0.000000e+00 ");
  EXPECT_EQ(rows[4], "2.000000e+00 1.000000e+01 1.000000e+01 3.500000e+00 -7.000000e+00 ");
}

// With profileEvery = K the profiles are rewritten at calls 1, 1 + K, 1 + 2K, ... (the start and every
// K-th accepted step) and the time series at every call; a skipped call leaves profilesPending for the
// caller, which writeProfiles clears.
TEST_F(ObserverTest, ProfileEveryKWritesTheStartAndEveryKthStep) {
  createResultDir(run_);
  openTimeSeries(run_);
  run_.profileEvery = 3;
  std::vector<int> written;  // the calls after which 00wynC.dat holds that call's time
  for (int call = 1; call <= 8; ++call) {
    observe(call, call);
    const std::vector<std::string> conc = readLines("res.taviro/00wynC.dat");
    ASSERT_EQ(conc.size(), 7u);
    char tailText[16];
    std::snprintf(tailText, sizeof tailText, " %d", 3 * call);  // tproc = x ts
    const std::string tail = tailText;
    if (conc[1].size() > tail.size() && conc[1].rfind(tail) == conc[1].size() - tail.size())
      written.push_back(call);
    EXPECT_EQ(run_.profilesPending, (call - 1) % 3 != 0) << call;
  }
  EXPECT_EQ(written, (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(readLines("res.taviro/Et.dat").size(), 1u + 8u);
  taviro::model::writeProfiles(run_, run_.workspace.y, 8.0);
  EXPECT_FALSE(run_.profilesPending);
  const std::vector<std::string> flux = readLines("res.taviro/00wynJE.dat");
  ASSERT_EQ(flux.size(), 6u);
  EXPECT_NE(flux[1].rfind(" 24"), std::string::npos);
}

// Without a result directory every file fails to open: each is reported and the line still appears.
TEST_F(ObserverTest, UnopenableFilesAreReportedAndSkipped) {
  run_.model.snapshotFlag = 1;
  EXPECT_EQ(observe(1, 0.0),
            "can't open res.taviro/wyn0.00e+00.dat file"
            "TAVIRO->Step   1: t=0.000e+00, m_pot=-7.000e+00 E(0)=3.500e+00 \n"
            "can't open 00wynC.dat filecan't open 00wynJE.dat file");
}

// A write that fails (here the time series on /dev/full) is recorded in the simulation it belongs to,
// reported once on standard error, and leaves another simulation untouched.
TEST_F(ObserverTest, LostOutputBelongsToItsSimulation) {
  run_.etFile = std::fopen("/dev/full", "w");
  if (run_.etFile == nullptr)
    GTEST_SKIP() << "no /dev/full";
  mkdir("res.taviro", 0777);
  testing::internal::CaptureStderr();
  observe(1, 0.0);
  observe(2, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "taviro: writing res.taviro/Et.dat failed: No space left on device\n");
  EXPECT_TRUE(outputWasLost(run_));
  EXPECT_EQ(run_.lostOutputs, std::vector<std::string>{"res.taviro/Et.dat"});
  const Simulation other;
  EXPECT_FALSE(outputWasLost(other));
}

}  // namespace
