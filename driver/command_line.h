// The command line of `taviro`: a batch run of one case file with its options.
//
// `taviro` with no arguments is the console dialogue. With arguments, `taviro [options] CASE.inp` runs the
// case without asking for its name and without waiting for keys. Options (GNU style, `--` ends them):
//   --jacobian full|band|band-differences   how the integrator sees the Jacobian (default full)
//   -o, --output DIR                        result directory instead of ./res.taviro (created if missing)
//   -q, --quiet                             no progress line per step
//   --summary FILE                          a JSON summary of the run
//   --csv                                   the final profiles and the time series also as CSV files
//   --help, --version
#pragma once

#include <optional>
#include <string>

// How the integrator receives the Jacobian: the whole matrix by differences in the model's layout
// (`full`), or a band in the node-major order, analytic (`band`) or by differences in column groups
// (`bandDifferences`).
enum class JacobianMode { full, band, bandDifferences };

// The name of a mode as the command line writes it ("full", "band", "band-differences").
const char* jacobianModeName(JacobianMode mode);

struct CommandLine {
  std::string casePath;  // the input file
  JacobianMode jacobian = JacobianMode::full;
  std::string outputDir;    // empty: res.taviro in the working directory
  bool quiet = false;       // no progress line per step
  std::string summaryPath;  // empty: no summary
  bool csv = false;         // CSV copies of the final profiles and the time series
};

// One line of usage, as printed on standard error after a wrong command line.
inline constexpr const char* kUsageLine =
    "usage: taviro [--jacobian full|band|band-differences] [-o DIR] [-q] [--summary FILE] [--csv] [--] "
    "CASE.inp";

// Reads the arguments. For --help or --version prints the text on standard output and leaves exitCode 0;
// for an unknown option, a missing or wrong value or a missing case file prints "taviro: <what>" and the
// usage line on standard error and sets exitCode 1. Either way returns nothing; otherwise the run's line.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv, int& exitCode);
