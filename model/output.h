// The result files of a run, one module for all of them: the directory, the report of a failed write,
// and every file's name and layout. The observer, the program's steps and anyone else writing a result
// file call these functions; none of them keeps state outside the Simulation it is given.
//
// Files (all in sim.resultDir; values in physical units, converted with the run's scales):
//   "Et.dat"           time series, one row per observer call: t, membrane potential, elapsed whole
//                      seconds, E(0); header "tproc mempot tcalc E(0) "; flushed after every row
//   "00wynC.dat"       concentration profiles on the nodes with sum z c, rewritten at every call
//   "00wynJE.dat"      field, potential and fluxes on the faces with sum z J, rewritten at every call
//                      (each written under "<name>.part" and swapped in whole)
//   "wyn%1.2e.dat"     snapshot of one call, named after the scaled time (with snapshotFlag set)
//   "xh.dat"           the grid, written before the integration
//   "cdfi.dat"         the final profiles as computer-algebra assignments, written after it
//
// No result file is opened through a symbolic link. A file that cannot be opened is reported on the
// console, "can't open <name> file" (no line break), and its rows are skipped; a link in its place is
// also lost output, with one line on standard error. A write that fails on an open file (a full disk) is
// reported once per file with one line on standard error, "taviro: writing <resultDir>/<name> failed:
// <reason>", recorded in sim.lostOutputs, and the run goes on; outputWasLost(sim) then tells main to end with
// exit code 3.
#pragma once

#include <cstdio>
#include <vector>

#include <model/simulation.h>

namespace taviro::model {

// ---- The result directory and its files ----------------------------------------------------------

// Creates sim.resultDir (one level; an existing directory is fine, a failure shows when files open).
void createResultDir(const Simulation& sim);

// Opens <resultDir>/<name> for writing (replacing a file of that name, never following a symbolic link
// there: one is reported on standard error as lost output); on failure prints "can't open <reported>
// file" and returns nullptr.
std::FILE* openResultFile(Simulation& sim, const char* name, const char* reported);
void closeResultFile(Simulation& sim, std::FILE* file, const char* name);    // closes (not nullptr)
void checkResultWrites(Simulation& sim, std::FILE* file, const char* name);  // flushes a file kept open
void reportLostOutput(Simulation& sim, const char* what, int errorNumber);   // "taviro: writing <what> ..."
bool outputWasLost(const Simulation& sim);
// As openResultFile and closeResultFile, for a file rewritten at every call: written under the name
// <name><kTemporarySuffix> and swapped with <name> at the close (the call before's file removed), so
// that the file always holds one whole call's rows.
inline constexpr const char* kTemporarySuffix = ".part";
std::FILE* openRewrittenFile(Simulation& sim, const char* name, const char* reported);
// Removes the temporary names of the rewritten files (after the last step: none should be left).
void removeRewrittenTemporaries(Simulation& sim);
void closeRewrittenFile(Simulation& sim, std::FILE* file, const char* name);

// ---- The time series "Et.dat" --------------------------------------------------------------------

void openTimeSeries(Simulation& sim);  // opens sim.etFile and writes the header
// One row: t and the membrane potential in physical units, sim.elapsedSeconds, E(0) physical.
// Nothing without an open stream.
void writeTimeSeriesRow(Simulation& sim, double t, double memPot, double leftField);
void closeTimeSeries(Simulation& sim);  // closes an open stream (reporting a lost write)

// ---- The profiles of one observer call (state y at scaled time x, potential phi on the faces) ------

// One row per face: the face's position, the concentrations of node i beside it (node N+1 is not
// written), field and potential. No header line.
void writeSnapshot(Simulation& sim, const double* y, double x, const std::vector<double>& phi);
// Concentration profiles on the nodes, with the charge density sum_k z_k c_k and t.
void writeConcentrationProfile(Simulation& sim, const double* y, double x);
// Field, potential and fluxes on the faces, with the current density sum_k z_k J_k and t.
void writeFieldAndFluxProfile(Simulation& sim, const double* y, double x, const std::vector<double>& phi);

// ---- Before and after the integration ------------------------------------------------------------

// "xh.dat": N + 2 lines pairing node i, face i and the width of the cell right of face i.
void writeGridFile(Simulation& sim);
// "cdfi.dat": the final profiles of y as assignments in the list syntax of a computer-algebra system,
// ending with the Henderson potential henPot.
void writeSteadyStateFile(Simulation& sim, const double* y, double henPot);

}  // namespace taviro::model
