// One simulation run: the model's record and everything else that lives as long as the run — the state
// and the working arrays of the right-hand side and the integrator, the open time series, the wall
// clock, what output was lost and the result directory. Whoever runs a simulation (the program's main,
// a test, a sweep) owns one Simulation and hands it on; nothing of a run lives in the process, so
// several runs can follow one another or go on at the same time on different threads.
//
// The integrator's callbacks (the right-hand side `evalRhs` and the observer `observeStep`) get their
// simulation through RADAU's `realParams` pointer, which RADAU passes to every callback untouched: it
// is given as `simulationParams(sim)` and taken back with `simulationOf(realParams)`. An explicit
// pointer rather than a per-thread "current run", because it holds on whichever thread the integrator
// calls a callback from (a worker of its pool included) and needs nothing set up and torn down around
// the call.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <model/clamp.h>
#include <model/model_parameters.h>
#include <model/text_format.h>

namespace taviro::model {

// The lengths of the integrator's two work arrays, in 64 bits: the input reader checks them against
// the int sizes of the integrator's interface before a run allocates them.
struct WorkspaceSizes {
  std::int64_t LWORK = 0;
  std::int64_t LIWORK = 0;
};
// The integrator's minimum sizes for neq equations, no mass matrix and seven stages at most: with a
// full Jacobian by differences, neq (8 neq + 24) + 20 and 5 neq + 20; with a band Jacobian of lower and
// upper bandwidth ml, mu, 20 + 24 neq + (ml + mu + 1) neq + 7 (2 ml + mu + 1) neq and 5 neq + 20.
WorkspaceSizes fullWorkspaceSizes(int neq);
WorkspaceSizes bandWorkspaceSizes(int neq, int lower, int upper);
// Under voltage clamp: neq + 1 equations (the current behind the state), a band mass matrix of widths
// 0, and a full Jacobian or a band one of the given widths with the current as its border.
WorkspaceSizes voltageClampWorkspaceSizes(int neq, bool band, int lower, int upper);

// The arrays a run works in, beside the record it reads: the state, the right-hand side's scratch and
// the integrator's two work arrays. Allocated once before the integration and not zero-filled (the
// integrator's work arrays may be gigabytes that are never touched whole); nothing is allocated per
// step.
struct Workspace {
  double* y = nullptr;           // neq components, the state in the model's layout (<model/model.h>)
  double* faceFluxes = nullptr;  // M (N + 1): the face fluxes of one evaluation (J_k of face r at
                                 // [(k - 1)(N + 1) + r]), for the right-hand side and the flux profile
  double* WORK = nullptr;        // LWORK doubles, the integrator's real work array
  int* IWORK = nullptr;          // LIWORK ints: its options in, its statistics out
  int LWORK = 0;
  int LIWORK = 0;

  // Owners of the arrays above.
  std::unique_ptr<double[]> ownedState;
  std::unique_ptr<double[]> ownedFluxes;
  std::unique_ptr<double[]> ownedWork;
  std::unique_ptr<int[]> ownedInts;
};

// Allocates the state and the flux scratch for the counts of p and the work arrays of the given sizes
// (none for zero sizes, for a caller that evaluates the model without integrating), replacing what w
// held. Throws std::bad_alloc when the memory is not there.
void allocateWorkspace(Workspace& w, const ModelParameters& p, const WorkspaceSizes& sizes);

// The result directory of a run unless it is given another one.
inline constexpr const char* kDefaultResultDir = "res.taviro";

struct Simulation {
  Simulation() = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
  ~Simulation();  // closes the time series if it is still open (without a report)

  ModelParameters model;

  // The state, the right-hand side's scratch and the integrator's work arrays of the run.
  Workspace workspace;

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

  // The run's warnings as they went to standard error (a charged bath, an implausible value, a grid
  // too coarse for what it should resolve), each a line of its own without the newline, in order: the
  // run goes on, and the summary repeats them.
  std::vector<std::string> warnings;

  // The electrical condition of the membrane (<model/clamp.h>): open circuit unless the run clamps
  // the current or the voltage; and the current density through the membrane at the last observer
  // call of a clamped run, A/m2 (the applied one, or the voltage clamp's unknown).
  Clamp clamp;
  double currentDensity = 0.0;

  // Whether the observer prints its progress line per call (off with the command line's --quiet).
  bool showsStepLines = true;

  // The observer rewrites the two profile files at its calls 1, 1 + K, 1 + 2K, ... (K = profileEvery:
  // the start and every K-th accepted step); profilesPending says that the last call skipped them, so
  // that the caller writes them once the integration has ended.
  int profileEvery = 1;
  bool profilesPending = false;

  // A stop asked from outside (a signal's number, 0 for none), looked at by the observer after each
  // step's files are written: a nonzero value ends the integration at that step boundary. nullptr
  // for a run that cannot be stopped so.
  const volatile std::sig_atomic_t* stopSignal = nullptr;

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

}  // namespace taviro::model
