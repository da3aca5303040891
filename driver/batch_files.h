// The files of a command-line run beside the specified result files: the output directory and the copy
// of the input file in it, the JSON summary (--summary) and the CSV files (--csv).
#pragma once

#include <array>
#include <string>
#include <vector>

#include <driver/command_line.h>
#include <model/simulation.h>

namespace taviro::driver {

// Creates the result directory of --output (and its parents) when missing. Throws DriverError
// (ExitCode::unusable) "--output <directory>: <why>" when it cannot be made or is not a directory.
void prepareOutputDirectory(const std::string& directory);

// Writes the text of the input file into the result directory under the file's own name, so that a
// result folder says what produced it. When the input file is that very file, nothing is written.
void copyInputIntoResults(model::Simulation& run, const std::string& casePath, const std::string& text);

// What the summary holds. Before the integration only the case, the mode, the exit code and its message
// are known.
struct RunSummary {
  std::string casePath;
  JacobianMode jacobian = JacobianMode::full;
  std::string message;              // why the run ended before integrating (exit code 1)
  bool integrated = false;          // the fields below are set
  double tReached = 0.0;            // s
  double membranePotential = 0.0;   // V, the potential of face N
  double henPot = 0.0;              // V
  std::array<int, 7> statistics{};  // fcn, jac, step, accpt, rejct, dec, sol
  double elapsedSeconds = 0.0;      // wall-clock seconds of the integration
  int returnCode = 0;               // RADAU's
  int exitCode = 0;
};

// Writes the JSON summary (the parameters from the run's record when it was integrated), under a
// temporary name renamed when complete. Reports a failed write on standard error and returns false.
bool writeRunSummary(model::Simulation& run, const std::string& path, const RunSummary& summary);

// One row of the time series as the observer sees it, kept for the CSV file.
struct TimeSeriesRow {
  double t;       // s
  double memPot;  // V
  double tcalc;   // s, whole seconds as in Et.dat
  double E0;      // V/m
};

// "profiles_nodes.csv", "profiles_faces.csv" and "timeseries.csv" in the result directory: the final
// profiles of the run's state and the rows of its time series, with a header row naming each column and
// its unit, species by the headings of their input blocks.
void writeCsvFiles(model::Simulation& run, const std::vector<TimeSeriesRow>& series);

}  // namespace taviro::driver
