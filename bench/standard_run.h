// The standard run of the benchmarks: examples/bir2.inp (N = 200, M = 2, 606 equations) read into the
// record of standardRun(), its initial state set and its grid built, with the reader's echo and the grid
// summary sent to /dev/null so that they do not mix with the benchmark's table.
#pragma once

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/run_case.h>
#include <model/model.h>
#include <model/model_parameters.h>
#include <model/simulation.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// The benchmarks' one simulation, holding the standard run.
inline taviro::model::Simulation& standardRun() {
  static taviro::model::Simulation simulation;
  return simulation;
}

// Reads the case `text` into the run's record with the reader's echo and the grid summary sent to
// /dev/null, allocates the run's workspace for the mode, sets the initial state and builds the grid.
inline void loadCaseQuietly(taviro::model::Simulation& run, const std::string& fileName,
                            const std::string& text, bool bandMode = false) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int nowhere = open("/dev/null", O_WRONLY);
  dup2(nowhere, STDOUT_FILENO);
  taviro::model::ModelParameters& p = run.model;
  taviro::driver::parseInput(p, fileName, text, bandMode);
  taviro::driver::allocateRunWorkspace(
      run, bandMode ? taviro::driver::JacobianMode::band : taviro::driver::JacobianMode::full, fileName);
  setInitialState(p, run.workspace.y);
  taviro::driver::buildGrid(p);
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(nowhere);
  close(console);
}

inline void loadStandardRunQuietly() {
  std::ifstream in(std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/bir2.inp", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  loadCaseQuietly(standardRun(), "bir2.inp", text.str());
}
