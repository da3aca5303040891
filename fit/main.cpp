// taviro-fit: values of an input file fitted to a measured curve.
//
//   taviro-fit BASE.inp --data FILE.csv --fit NAME[=LOWER:UPPER] [--fit ...] -o DIR [-j N]
//
// Exit codes: 0 the fit ended (its results in DIR), 1 nothing ran (a usage error, a refused file or
// option), 2 the fit did not converge or the model failed during it (the results of the point reached
// in DIR).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include <driver/input.h>
#include <fit/fit.h>

namespace {

// Shown after the parser's own message for a faulty command line; the refusals further down print
// their message alone. The --help text is built from the add_option calls, so a new option has to
// be entered here by hand as well.
constexpr const char* kUsage =
    "usage: taviro-fit BASE.inp --data FILE.csv --fit NAME[=LOWER:UPPER] [--fit ...] [--start NAME=VALUE] -o "
    "DIR "
    "[-j N] [--rtol R] [--atol A] [--max-iterations K] [--scan] [--simulate] [-q]";

// Hands back exit code 1 so that a caller can write `return refuse(...)`. The message goes to
// stderr, which keeps stdout for the result table.
int refuse(const std::string& message) {
  std::fprintf(stderr, "taviro-fit: %s\n", message.c_str());
  return 1;
}

// Estimates and correlation rows are matched to the parameters by index alone, so the three must
// keep the order of the --fit options.
void printResult(const std::vector<taviro::fit::Parameter>& parameters, const taviro::fit::DataSet& data,
                 const taviro::fit::FitResult& result) {
  std::printf("%zu value%s from %zu points of %s, %s\n", parameters.size(), parameters.size() == 1 ? "" : "s",
              data.x.size(), data.fileName.c_str(),
              result.sigmasGiven ? "weighted by the given sigmas" : "errors scaled by the residual variance");
  // The minimum of 5 is the length of the heading "value"; a label of 9 characters widens the
  // column to 9.
  std::size_t width = 5;
  for (const auto& p : parameters)
    width = std::max(width, p.label.size());
  const int w = static_cast<int>(width);
  std::printf("  %-*s  %-6s  %12s  %12s  %12s  %10s  %s\n", w, "value", "unit", "start", "estimate",
              "std error", "rel. error", "2-sigma interval");
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    const auto& p = parameters[j];
    const auto& e = result.estimates[j];
    // The relative error is in percent: an estimate of 2e-9 with a standard error of 1e-10 gives
    // 5%. The interval of a value fitted in log space comes from exp(u - 2 sigma) and exp(u + 2
    // sigma), so it is not symmetric about the estimate; the values marked "(linear)" have a
    // symmetric one.
    std::printf("  %-*s  %-6s  %12.6g  %12.6g  %12.3g  %9.3g%%  [%.6g, %.6g]%s\n", w, p.label.c_str(), p.unit,
                p.start, e.value, e.stdError, 100.0 * e.stdError / std::fabs(e.value), e.interval[0],
                e.interval[1], p.logSpace ? "" : " (linear)");
  }
  // For a single value the matrix would hold nothing but a 1.
  if (parameters.size() > 1) {
    std::printf("correlation\n");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      std::printf("  %-*s", w, parameters[i].label.c_str());
      for (std::size_t j = 0; j < parameters.size(); ++j)
        std::printf(" %7.3f", result.correlation[i][j]);
      std::printf("\n");
    }
  }
  // The norm is taken over the weighted residuals and has no unit; the rms is taken over the plain
  // differences, in the unit of the data.
  std::printf("residual norm %.6g (rms %.3g %s), %d iteration%s", result.residualNorm, result.rmsResidual,
              data.kind->unit, result.iterations, result.iterations == 1 ? "" : "s");
  // The iterations are those of the best local fit, while the forward runs count those of all
  // local fits and of the grid.
  if (result.starts > 1)
    std::printf(" (the best of %d local fits)", result.starts);
  std::printf(", %d forward runs in %.2f s (%.3f s per run)%s\n", result.forwardRuns, result.seconds,
              result.secondsPerRun, result.converged ? "" : ", not converged");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"taviro-fit: values of a TAVIRO input file fitted to a measured curve"};
  std::string basePath;
  std::string dataPath;
  std::vector<std::string> fits;
  std::vector<std::string> starts;
  std::string outputDir;
  // Zero stands for "not given": the default depends on the number of fitted values, which is
  // known only once the options are resolved. A negative number is treated the same way.
  int threads = 0;
  int maxIterations = 200;
  bool simulate = false;
  bool quiet = false;
  bool scan = false;
  taviro::fit::ForwardOptions forward;
  app.add_option("base", basePath, "the base case (an input file of taviro)")->required();
  app.add_option(
         "--data", dataPath,
         "the measurements: a CSV file with a header (t, membranePotential; voltage, currentDensity; or f, "
         "ReZ, ImZ; and an optional sigma)")
      ->required();
  // Not required by the parser, because --simulate works without it; the check after parsing asks
  // for at least one value when a fit is wanted.
  app.add_option("--fit", fits, "a value to fit, NAME or NAME=LOWER:UPPER (taviro-sweep --names lists them)");
  app.add_option("--start", starts, "NAME=VALUE: start a fitted value there instead of at the base's value");
  app.add_option("-o,--output", outputDir, "the result folder (fit.json, fit.csv, fit.png)")->required();
  app.add_option("-j,--jobs", threads,
                 "forward runs at the same time (default: the fitted values + 1, at most the cores)");
  app.add_option("--rtol", forward.rtol, "the relative tolerance of the forward runs (default 1e-8)");
  app.add_option("--atol", forward.atol, "their absolute tolerance on the scaled unknowns (default 1e-12)");
  app.add_option("--max-iterations", maxIterations, "Levenberg-Marquardt iterations at most (default 200)");
  app.add_flag("--simulate", simulate,
               "no fit: the model at the data file's abscissae (with the fitted values at their starts) into "
               "DIR/fit.csv");
  app.add_flag("--scan", scan,
               "local fits also from the best points of a grid around the start (factors 1/3, 1, 3)");
  app.add_flag("-q,--quiet", quiet, "no progress line");
  // CLI11 reports --help as an exception derived from ParseError, so its handler must stand first;
  // in the other order a request for help would end as an error with code 1.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "taviro-fit: %s\n%s\n", error.what(), kUsage);
    return 1;
  }
  // Written as a negation so that NaN is refused too, which a test for `<= 0.0` would let pass.
  if (!(forward.rtol > 0.0) || !(forward.atol > 0.0))
    return refuse("--rtol and --atol must be positive");
  if (maxIterations < 1)
    return refuse("--max-iterations must be at least 1");
  if (fits.empty() && !simulate)
    return refuse("nothing to fit: give --fit NAME (or --simulate for the model's curve alone)");

  try {
    // The base comes first, since the value names and tEnd are looked up in its record. The result
    // folder is created only after all checks of the input, so a refused file or option leaves no
    // new folder behind.
    const taviro::fit::BaseCase base = taviro::fit::readBase(basePath);
    std::vector<taviro::fit::FitOption> options;
    for (const std::string& text : fits)
      options.push_back(taviro::fit::parseFitOption(text));
    std::string dataText;
    // The outer handler takes FitError only, so a DriverError from reading the data is turned into
    // a refusal here.
    try {
      dataText = taviro::driver::readInputText(dataPath);
    } catch (const taviro::driver::DriverError&) {
      return refuse(dataPath + ": cannot be read");
    }
    const taviro::fit::DataSet data = taviro::fit::readDataFile(dataPath, dataText, simulate);
    const std::vector<taviro::fit::Parameter> parameters =
        taviro::fit::resolveParameters(base, options, starts);
    // A simulation estimates nothing, so the count is 0 and one point is enough; a fit of two
    // values to single-valued points needs at least three.
    taviro::fit::checkDataAgainstCase(data, base, simulate ? 0 : parameters.size());
    std::error_code ec;
    // An existing folder is no error. The error_code overload reports a failure without throwing a
    // filesystem_error, which the handler below does not take.
    std::filesystem::create_directories(outputDir, ec);
    if (ec)
      return refuse(outputDir + ": cannot be created (" + ec.message() + ")");

    if (simulate) {
      std::vector<double> curve;
      std::string failure;
      std::vector<double> values;
      // The starts are physical values, not the solver's logarithms, and already include any
      // --start.
      for (const taviro::fit::Parameter& parameter : parameters)
        values.push_back(parameter.start);
      if (!taviro::fit::runForward(base, parameters, values, data, forward, curve, failure))
        return refuse(basePath + ": the run failed: " + failure);
      taviro::fit::writeCurve(outputDir, data, curve);
      return 0;
    }

    taviro::fit::FitSettings settings;
    settings.forward = forward;
    // hardware_concurrency may return 0 when the number is unknown.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // A Jacobian takes one run at the current point and one per value: three values use 4 threads
    // on 8 cores and 2 on 2 cores. A number given with -j is not capped at the cores.
    settings.threads = threads > 0 ? threads : std::min(cores, static_cast<int>(parameters.size()) + 1);
    settings.maxIterations = maxIterations;
    settings.scan = scan;
    // The progress line overwrites itself with a carriage return, which works on a terminal but
    // would pile up in a redirected log.
    const bool terminal = !quiet && isatty(fileno(stderr)) != 0;
    if (terminal) {
      settings.progress = [](int iteration, double cost, double step) {
        std::fprintf(stderr, "\riteration %3d  cost %.6e  step %.3e ", iteration, cost, step);
        std::fflush(stderr);
      };
    }
    taviro::fit::FitResult result = taviro::fit::fitParameters(base, parameters, data, settings);
    // The progress line has no newline of its own; without this one the next output would start on
    // it.
    if (terminal)
      std::fprintf(stderr, "\n");
    // Written for a fit that did not converge as well, so that the point reached can be inspected.
    taviro::fit::writeResults(outputDir, base, parameters, data, result);
    printResult(parameters, data, result);
    // A redirected stdout is buffered; flushing keeps the table ahead of the warnings where both
    // streams go to the same place.
    std::fflush(stdout);
    for (const std::string& warning : result.warnings)
      std::fprintf(stderr, "taviro-fit: warning: %s\n", warning.c_str());
    // The figure, where gnuplot is there.
    const std::string plot = "cd '" + outputDir + "' && gnuplot fit.gp 2>/dev/null";
    // A single quote in the folder name would end the quoting of the shell command early, so the
    // command is then not run at all. A missing gnuplot gives a nonzero status; either way only a
    // warning follows and the exit code stays that of the fit.
    if (outputDir.find('\'') != std::string::npos || std::system(plot.c_str()) != 0)
      std::fprintf(stderr,
                   "taviro-fit: warning: %s/fit.png not drawn (gnuplot fit.gp in that folder draws it)\n",
                   outputDir.c_str());
    return result.converged ? 0 : 2;
  } catch (const taviro::fit::FitError& error) {
    return refuse(error.what());
  }
}
