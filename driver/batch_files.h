// The files of a command-line run beside the specified result files: the output directory and the copy
// of the input file in it, the JSON summary (--summary) and the CSV files (--csv); and the result
// folder's ownership by its run: the checks of the folder and of the summary's target, the removal of
// an older run's files and the marker RUNNING.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <driver/command_line.h>
#include <driver/settling_times.h>
#include <model/simulation.h>

namespace taviro::driver {

// Creates the result directory of --output (and its parents) when missing. Throws DriverError
// (ExitCode::unusable) "--output <directory>: <why>" when it cannot be made or is not a directory.
void prepareOutputDirectory(const std::string& directory);

// Refuses (DriverError, ExitCode::unusable, "--summary <file>: <why>") a summary target that exists and
// is not a regular file (a device, a directory, a symbolic link), that is the input file, or that is one
// of the run's result files in resultDir (compared by device and inode where they exist, by resolved
// path where they do not yet).
void checkSummaryTarget(const std::string& summaryPath, const std::string& casePath,
                        const std::string& resultDir);

// Whether name is that of a file a run writes in its result folder (the input copy aside): the time
// series, the profiles and their temporary names, the snapshots wyn*.dat, xh.dat, cdfi.dat, the CSV
// files and the marker.
bool isResultFileName(const std::string& name);
inline constexpr const char* kRunningMarker = "RUNNING";

// Makes run.resultDir the run's own: refuses (DriverError, ExitCode::unusable) a folder that is a
// symbolic link, not a directory or owned by another user; removes every file an older run left there
// (isResultFileName, and the input copy, never the input file itself; directories and foreign files
// stay); and writes the marker RUNNING, refusing a folder where it cannot be written (read-only).
void claimResultFolder(model::Simulation& run, const std::string& casePath);
// Removes the marker RUNNING: the run is complete.
void releaseResultFolder(model::Simulation& run);

// Writes the text of the input file into the result directory under the file's own name, so that a
// result folder says what produced it. When the input file is that very file, nothing is written.
void copyInputIntoResults(model::Simulation& run, const std::string& casePath, const std::string& text);

// What the summary holds. Before the integration only the case, the mode, the exit code and its message
// are known.
struct RunSummary {
  std::string casePath;
  JacobianMode jacobian = JacobianMode::full;
  double rtol = kDefaultRtol;  // the integrator's tolerances
  double atol = kDefaultAtol;
  std::string message;              // why the run ended before integrating (exit code 1)
  bool integrated = false;          // the fields below are set
  double tReached = 0.0;            // s
  double membranePotential = 0.0;   // V, the potential of face N
  double henPot = 0.0;              // V
  std::array<int, 7> statistics{};  // fcn, jac, step, accpt, rejct, dec, sol
  double elapsedSeconds = 0.0;      // wall-clock seconds of the integration
  int returnCode = 0;               // RADAU's
  SettlingTimes settling;           // of the membrane potential
  double untilSteady = 0.0;         // the --until-steady tolerance, 0 without
  double steadyAt = -1.0;           // s, when the run was found steady (negative: it was not)
  std::string clamp;                // "current" or "voltage" of a clamped run, empty at open circuit
  double currentDensity = 0.0;      // A/m2 at the end of a clamped run
  std::string protocolFile;         // the protocol of the run (empty: none) and its rows
  int protocolChanges = 0;
  int exitCode = 0;
  bool running = false;    // written at the start: only the case, the mode, "status": "running"
  std::string stopSignal;  // the signal that interrupted the run ("status": "interrupted")
  // The "accuracy" block of --verify and --accuracy as JSON text, or empty.
  std::string accuracyJson;
};

// Writes the JSON summary (the parameters from the run's record when it was integrated), under a
// temporary name (created anew, never through a link) renamed when complete, never over a file that
// has become anything but a regular one. Reports a failed write on standard error and returns false.
bool writeRunSummary(model::Simulation& run, const std::string& path, const RunSummary& summary);

// One row of the time series as the observer sees it, kept for the CSV file.
struct TimeSeriesRow {
  double t;       // s
  double memPot;  // V
  double tcalc;   // s, whole seconds as in Et.dat
  double E0;      // V/m
  // A clamped run (<model/clamp.h>): the current density through the membrane, A/m2, and the applied
  // potential, V (the voltage clamp's V(t); the membrane potential under current clamp).
  double currentDensity = 0.0;
  double appliedPotential = 0.0;
};

// "profiles_nodes.csv", "profiles_faces.csv" and "timeseries.csv" in the result directory: the final
// profiles of the run's state and the rows of its time series, with a header row naming each column and
// its unit, species by the headings of their input blocks.
void writeCsvFiles(model::Simulation& run, const std::vector<TimeSeriesRow>& series);

}  // namespace taviro::driver
