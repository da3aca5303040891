// Loading a case into a run inside a driver test, without the reader's echo on the console.
#pragma once

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/run_case.h>
#include <model/model.h>

// Reads a case into the run with the reader's echo sent to /dev/null, allocates its workspace for the
// mode, sets the initial state and builds the grid.
inline void loadQuietly(taviro::model::Simulation& run, const std::string& text,
                        taviro::driver::JacobianMode mode) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int nowhere = open("/dev/null", O_WRONLY);
  dup2(nowhere, STDOUT_FILENO);
  taviro::model::ModelParameters& p = run.model;
  taviro::driver::parseInput(p, "case.inp", text, mode != taviro::driver::JacobianMode::full);
  taviro::driver::allocateRunWorkspace(run, mode, "case.inp");
  taviro::model::setInitialState(p, run.workspace.y);
  taviro::driver::buildGrid(p);
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(nowhere);
  close(console);
}
