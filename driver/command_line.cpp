// Parsing the command line with CLI11.
#include <map>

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

CommandLineRequest parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app{
      "TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.\n"
      "Without arguments the program asks for the input file on the console.",
      "taviro"};
  app.set_version_flag("--version", std::string("taviro ") + TAVIRO_VERSION);
  const std::map<std::string, JacobianMode> modes = {{"full", JacobianMode::full},
                                                     {"band", JacobianMode::band},
                                                     {"band-differences", JacobianMode::bandDifferences}};
  app.add_option("--jacobian", line.jacobian,
                 "Jacobian of the integrator: full (by differences, the default), band (analytic, "
                 "node-major band) or band-differences (band by differences in column groups)")
      ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case).description(""))
      ->type_name("full|band|band-differences");
  app.add_option("-o,--output", line.outputDir,
                 "Result directory instead of ./res.taviro (created if missing)")
      ->type_name("DIR");
  app.add_flag("-q,--quiet", line.quiet, "No progress line per step");
  app.add_option("--summary", line.summaryPath, "Write a JSON summary of the run to FILE")->type_name("FILE");
  app.add_flag("--csv", line.csv, "Also write the final profiles and the time series as CSV files");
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
  return CommandLineRequest{line, ""};
}

}  // namespace taviro::driver
