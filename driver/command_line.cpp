// Parsing the command line with CLI11.
#include <cctype>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include <driver/command_line.h>
#include <driver/exit_codes.h>

namespace taviro::driver {

#ifndef TAVIRO_VERSION
#define TAVIRO_VERSION "unknown"
#endif

const char* jacobianModeName(JacobianMode mode) {
  switch (mode) {
    case JacobianMode::full:
      return "full";
    case JacobianMode::band:
      return "band";
    case JacobianMode::bandDifferences:
      return "band-differences";
  }
  return "full";
}

namespace {

// The mode of a --jacobian value, its case ignored.
JacobianMode jacobianModeNamed(const std::string& value) {
  std::string lower;
  for (char c : value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (JacobianMode mode : {JacobianMode::full, JacobianMode::band, JacobianMode::bandDifferences}) {
    if (lower == jacobianModeName(mode))
      return mode;
  }
  throw DriverError(ExitCode::unusable,
                    "--jacobian " + value + ": not a Jacobian mode (full, band or band-differences)");
}

std::string formatTolerance(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

CommandLineRequest parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app{
      "TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.\n"
      "Without arguments the program asks for the input file on the console.",
      "taviro"};
  app.set_version_flag("--version", std::string("taviro ") + TAVIRO_VERSION);
  std::string jacobian;
  app.add_option("--jacobian", jacobian,
                 "Jacobian of the integrator: full (by differences, the default), band (analytic, "
                 "node-major band) or band-differences (band by differences in column groups)")
      ->type_name("full|band|band-differences");
  app.add_option("-o,--output", line.outputDir,
                 "Result directory instead of ./res.taviro (created if missing)")
      ->type_name("DIR");
  app.add_flag("-q,--quiet", line.quiet, "No progress line per step");
  app.add_option("--summary", line.summaryPath, "Write a JSON summary of the run to FILE")->type_name("FILE");
  app.add_flag("--csv", line.csv, "Also write the final profiles and the time series as CSV files");
  app.add_option("--rtol", line.rtol, "Relative tolerance of the integration (default 1e-3)")->type_name("R");
  app.add_option("--atol", line.atol,
                 "Absolute tolerance of the integration, on the scaled unknowns (default 1e-9)")
      ->type_name("A");
  app.add_option("--profile-every", line.profileEvery,
                 "Rewrite the two profile files after every K-th accepted step and at the end only "
                 "(default 1: every step); Et.dat keeps every step")
      ->type_name("K");
  app.add_option("case", line.casePath, "The input file of the case")->required()->type_name("CASE.inp");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLineRequest{std::nullopt, app.help()};
  } catch (const CLI::CallForVersion& version) {
    return CommandLineRequest{std::nullopt, std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    throw DriverError(ExitCode::unusable, error.what());
  }
  if (app.count("--jacobian") > 0)
    line.jacobian = jacobianModeNamed(jacobian);
  // An empty name would quietly mean the default folder or no summary at all.
  if (app.count("--output") > 0 && line.outputDir.empty())
    throw DriverError(ExitCode::unusable, "-o/--output: an empty directory name");
  if (app.count("--summary") > 0 && line.summaryPath.empty())
    throw DriverError(ExitCode::unusable, "--summary: an empty file name");
  // The integrator raises a relative tolerance below its floor on its own; one that is not a positive
  // finite number, or at least 1, asks for no accuracy at all.
  if (!(line.rtol > 0.0 && line.rtol < 1.0))
    throw DriverError(ExitCode::unusable, "--rtol " + formatTolerance(line.rtol) + ": not in (0, 1)");
  if (!(line.atol > 0.0 && line.atol < 1.0))
    throw DriverError(ExitCode::unusable, "--atol " + formatTolerance(line.atol) + ": not in (0, 1)");
  if (line.profileEvery < 1)
    throw DriverError(ExitCode::unusable,
                      "--profile-every " + std::to_string(line.profileEvery) + ": not a whole number >= 1");
  return CommandLineRequest{line, ""};
}

}  // namespace taviro::driver
