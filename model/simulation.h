// One simulation run: the model's record and everything else that lives as long as the run — the open
// time series, the wall clock, what output was lost and the result directory. Whoever runs a simulation
// (the program's main, a test, a sweep) owns one Simulation and hands it on; nothing of a run lives in
// the process, so several runs can follow one another or go on at the same time on different threads.
//
// The integrator's callbacks (the right-hand side `evalRhs` and the observer `observeStep`) get their
// simulation through RADAU's `realParams` pointer, which RADAU passes to every callback untouched: it
// is given as `simulationParams(sim)` and taken back with `simulationOf(realParams)`. An explicit
// pointer rather than a per-thread "current run", because it holds on whichever thread the integrator
// calls a callback from (a worker of its pool included) and needs nothing set up and torn down around
// the call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <model/model_parameters.h>
#include <model/text_format.h>

// The result directory of a run unless it is given another one.
inline constexpr const char* kDefaultResultDir = "res.taviro";

struct Simulation {
  Simulation() = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
  ~Simulation();  // closes the time series if it is still open (without a report)

  ModelParameters model;

  // Directory of every result file of the run ("Et.dat", the profiles, the snapshots, "xh.dat",
  // "cdfi.dat"), relative to the working directory or absolute.
  std::string resultDir = kDefaultResultDir;

  // The open stream of "Et.dat" (nullptr when it could not be opened or is closed).
  std::FILE* etFile = nullptr;

  // Wall-clock start of the integration and the whole seconds since then, as the observer last saw them.
  std::int64_t startTime = 0;
  std::int64_t elapsedSeconds = 0;

  // What could not be written ("res.taviro/00wynC.dat", "the console output"), each once, in order.
  std::vector<std::string> lostOutputs;

  // Whether the observer prints its progress line per call (off with the command line's --quiet).
  bool showsStepLines = true;

  // The grid columns of the profile files (positions of the nodes, of the faces), as written last.
  RepeatedColumns nodeColumns;
  RepeatedColumns faceColumns;
};

// The simulation as RADAU's realParams, and back.
inline double* simulationParams(Simulation& sim) {
  return reinterpret_cast<double*>(&sim);
}
inline Simulation& simulationOf(double* realParams) {
  return *reinterpret_cast<Simulation*>(realParams);
}
