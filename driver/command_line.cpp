// Parsing the command line with CLI11.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include <driver/command_line.h>
#include <driver/exit_codes.h>

namespace taviro::driver {

#ifndef TAVIRO_VERSION
#define TAVIRO_VERSION "unknown"
#endif

// jacobianModeNamed compares its input with these strings, so a spelling changed here also changes
// what --jacobian accepts. The results are string literals and stay valid for the whole program.
const char* jacobianModeName(JacobianMode mode) {
  switch (mode) {
    case JacobianMode::full:
      return "full";
    case JacobianMode::band:
      return "band";
    case JacobianMode::bandDifferences:
      return "band-differences";
  }
  // Reached only by a value outside the three enumerators, so that the function returns a string
  // in every case.
  return "full";
}

namespace {

// The mode of a --jacobian value, its case ignored.
JacobianMode jacobianModeNamed(const std::string& value) {
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold for bytes above 127.
  for (char c : value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The spellings come from jacobianModeName, but the list of modes stands here: a new enumerator
  // must be added to it or its name is refused. "Band" becomes "band" and matches on the second
  // pass.
  for (JacobianMode mode : {JacobianMode::full, JacobianMode::band, JacobianMode::bandDifferences}) {
    if (lower == jacobianModeName(mode))
      return mode;
  }
  throw DriverError(ExitCode::unusable,
                    "--jacobian " + value + ": not a Jacobian mode (full, band or band-differences)");
}

// The value of --current or --voltage: a whole finite number.
double clampValue(const char* option, const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an ERANGE left by an earlier call
  // would otherwise refuse a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The end pointer catches trailing text: "1.5V" stops at the V and is refused. "1e400" is caught
  // by ERANGE, while "inf" and "nan", which strtod accepts, are caught by isfinite.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
    throw DriverError(ExitCode::unusable, std::string(option) + " " + text + ": not a finite number");
  return value;
}

// %g keeps small values readable in the messages: -1e-9 prints as "-1e-09", where std::to_string
// would give "-0.000000". The longest results, such as "-1.79769e+308", fit well within the 32
// bytes.
std::string formatTolerance(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// --accuracy TOL or TOL@TFIRST: a relative error in (0, 1) and a first time >= 0 in seconds.
void readAccuracy(const std::string& value, CommandLine& line) {
  // Splits at the first @: "1e-3@1e-6" gives "1e-3" and "1e-6". Without an @ the position is npos
  // and substr(0, npos) takes the whole value. A second @ stays in the time part, where it fails
  // as trailing text.
  const std::size_t at = value.find('@');
  const std::string tolText = value.substr(0, at);
  // Turns the exceptions of std::stod, for text that is no number or is out of range, into false,
  // so that the caller can throw its own message naming the option. The content of out counts only
  // when the result is true.
  const auto number = [](const std::string& text, double& out) {
    if (text.empty())
      return false;
    std::size_t used = 0;
    try {
      out = std::stod(text, &used);
    } catch (const std::exception&) {
      return false;
    }
    // stod stops quietly at the first character it cannot use: for "1e-3x" it reports 4 of 5
    // characters used, and the value is refused.
    return used == text.size() && std::isfinite(out);
  };
  double tol = 0.0;
  if (!number(tolText, tol) || !(tol > 0.0 && tol < 1.0))
    throw DriverError(ExitCode::unusable, "--accuracy " + value +
                                              ": the relative error to reach must be a number in (0, 1), "
                                              "e.g. --accuracy 1e-3 or --accuracy 1e-3@1e-6");
  // Stored only after the range check, so a positive line.accuracy means that --accuracy was
  // given; parseCommandLine relies on this in its later checks.
  line.accuracy = tol;
  // Without an @ accuracyFrom keeps its default. With an @ a time must follow: "1e-3@" leaves an
  // empty text, which is refused and does not fall back to the default.
  if (at != std::string::npos) {
    double from = 0.0;
    if (!number(value.substr(at + 1), from) || from < 0.0)
      throw DriverError(ExitCode::unusable, "--accuracy " + value +
                                                ": the time after @ (from which V(t) is judged) must be a "
                                                "number of seconds >= 0");
    line.accuracyFrom = from;
  }
}

}  // namespace

// Works in three stages: the options are bound to variables, CLI11 parses into them, then values
// are converted and checked against each other. The conversions of --accuracy, --jacobian and the
// clamp options come before the checks that combine them, since those read the converted fields of
// line.
CommandLineRequest parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app{
      "TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.\n"
      "Without arguments the program asks for the input file on the console.",
      "taviro"};
  app.set_version_flag("--version", std::string("taviro ") + TAVIRO_VERSION);
  app.footer(
      "A case is an input file (CASE.inp) or a keyword case file (CASE.toml). taviro convert IN OUT "
      "turns one form into the other (the direction by the name that ends in .toml).");
  // CLI11 keeps references to the bound variables and writes to them during parse, so they must
  // live until then. This option, like --accuracy, --current, --voltage and --impedance, is taken
  // as text and converted after parsing.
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
  app.add_option("--until-steady", line.untilSteady,
                 "End the run before the end time once neither the potential nor the state changes by "
                 "more than TOL relative over two steps in a row (not before the slowest species has "
                 "diffused across the membrane)")
      ->type_name("TOL");
  app.add_flag("--verify", line.verify,
               "Run the case again on a grid of halved cells and at a tenth of the tolerance: the "
               "estimated grid and time-integration errors of the membrane potential and of V(t)");
  std::string accuracy;
  app.add_option("--accuracy", accuracy,
                 "Refine N and the tolerances until V(t) from TFIRST on (default 1e-7 s) is estimated "
                 "within TOL relative; the result folder holds the finest run accepted")
      ->type_name("TOL[@TFIRST]");
  app.add_option("--protocol", line.protocolPath,
                 "Bath values, and a clamp's current or voltage, that change in time: steps and ramps "
                 "from a CSV file (see the guide)")
      ->type_name("FILE.csv");
  std::string current;
  std::string voltage;
  std::string impedance;
  app.add_option("--current", current,
                 "Current clamp: the current density I through the membrane, A/m2, positive from the right "
                 "bath to the left one")
      ->type_name("I");
  app.add_option("--voltage", voltage, "Voltage clamp: the membrane potential phi(d) - phi(0), V")
      ->type_name("V");
  app.add_option("--impedance", impedance,
                 "The impedance spectrum at the state reached: COUNT frequencies from FMIN to FMAX Hz, "
                 "log-spaced, into impedance.csv")
      ->type_name("FMIN:FMAX:COUNT");
  app.add_option("--profile-every", line.profileEvery,
                 "Rewrite the two profile files after every K-th accepted step and at the end only "
                 "(default 1: every step); Et.dat keeps every step")
      ->type_name("K");
  // A name without dashes makes this a positional argument. As it is required, leaving it out ends
  // in the ParseError handler below.
  app.add_option("case", line.casePath, "The case: an input file, or a keyword case file ending in .toml")
      ->required()
      ->type_name("CASE.inp|CASE.toml");

  // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must stand
  // before the general one, or --help and --version would be thrown as errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return CommandLineRequest{std::nullopt, app.help()};
  } catch (const CLI::CallForVersion& version) {
    return CommandLineRequest{std::nullopt, std::string(version.what()) + "\n"};
  } catch (const CLI::ParseError& error) {
    // The dialogue reads its case from the console and takes no options: these two need a case file.
    if (line.casePath.empty() && (app.count("--verify") > 0 || app.count("--accuracy") > 0))
      throw DriverError(ExitCode::unusable,
                        std::string(app.count("--verify") > 0 ? "--verify" : "--accuracy") +
                            ": needs a case file on the command line (the dialogue "
                            "does not estimate its errors)");
    throw DriverError(ExitCode::unusable, error.what());
  }
  if (app.count("--accuracy") > 0)
    readAccuracy(accuracy, line);
  // Tests the converted value, so it must follow readAccuracy. Later code can then count on at
  // most one of the two being set.
  if (line.verify && line.accuracy > 0.0)
    throw DriverError(
        ExitCode::unusable,
        "--verify and --accuracy: give one (--accuracy estimates the errors of what it accepts)");
  // Taken from the count and not from the value: --rtol 1e-3 equals the default but still counts
  // as given.
  line.rtolGiven = app.count("--rtol") > 0;
  line.atolGiven = app.count("--atol") > 0;
  if (app.count("--jacobian") > 0)
    line.jacobian = jacobianModeNamed(jacobian);
  // An empty name would quietly mean the default folder or no summary at all.
  if (app.count("--output") > 0 && line.outputDir.empty())
    throw DriverError(ExitCode::unusable, "-o/--output: an empty directory name");
  // An empty protocolPath stands for fixed baths, so an empty name let through would run the case
  // without any protocol.
  if (app.count("--protocol") > 0 && line.protocolPath.empty())
    throw DriverError(ExitCode::unusable, "--protocol: an empty file name");
  if (app.count("--summary") > 0 && line.summaryPath.empty())
    throw DriverError(ExitCode::unusable, "--summary: an empty file name");
  // The integrator raises a relative tolerance below its floor on its own; one that is not a positive
  // finite number, or at least 1, asks for no accuracy at all.
  if (!(line.rtol > 0.0 && line.rtol < 1.0))
    throw DriverError(ExitCode::unusable, "--rtol " + formatTolerance(line.rtol) + ": not in (0, 1)");
  // Written as a negated range so that a NaN is refused too: its comparisons are all false, and a
  // test for <= 0 or >= 1 would let it pass.
  if (!(line.atol > 0.0 && line.atol < 1.0))
    throw DriverError(ExitCode::unusable, "--atol " + formatTolerance(line.atol) + ": not in (0, 1)");
  // A protocol changes the baths up to its last row: a run steady before it is not steady after it.
  if (app.count("--until-steady") > 0 && !line.protocolPath.empty())
    throw DriverError(ExitCode::unusable,
                      "--until-steady and --protocol: a protocol's run goes to its end time");
  // The range is checked only when the option is given, because the default of 0 means no early
  // end and would fail it.
  if (app.count("--until-steady") > 0 && !(line.untilSteady > 0.0 && line.untilSteady < 1.0)) {
    throw DriverError(ExitCode::unusable,
                      "--until-steady " + formatTolerance(line.untilSteady) + ": not in (0, 1)");
  }
  // Must precede the two blocks below: each sets clamp.kind, so with both options the voltage
  // would silently replace the current.
  if (app.count("--current") > 0 && app.count("--voltage") > 0)
    throw DriverError(ExitCode::unusable, "--current and --voltage: a run clamps one of them, not both");
  // The count guards the conversion: without the option the text is empty, and clampValue refuses
  // an empty text.
  if (app.count("--current") > 0) {
    line.clamp.kind = model::ClampKind::current;
    line.clamp.current = model::Schedule::constant(clampValue("--current", current));
  }
  if (app.count("--voltage") > 0) {
    line.clamp.kind = model::ClampKind::voltage;
    line.clamp.voltage = model::Schedule::constant(clampValue("--voltage", voltage));
  }
  if (app.count("--impedance") > 0)
    line.impedance = parseImpedanceRange(impedance);
  // The integrator takes a border beside a band only with the band's analytic Jacobian.
  if (line.clamp.kind == model::ClampKind::voltage && line.jacobian == JacobianMode::bandDifferences)
    throw DriverError(
        ExitCode::unusable,
        "--voltage and --jacobian band-differences: the voltage clamp's bordered band needs the "
        "analytic Jacobian (--jacobian band) or the full matrix");
  // The runs that estimate the errors integrate the case at open circuit between fixed baths.
  if ((line.verify || line.accuracy > 0.0) && (line.clamp.isOn() || !line.protocolPath.empty())) {
    // The message names the pair in conflict: --accuracy with --voltage gives "--accuracy and
    // --voltage". Since --verify and --accuracy exclude each other by now, the first name is
    // unambiguous. If a clamp and a protocol are both given, the clamp is named.
    throw DriverError(ExitCode::unusable,
                      std::string(line.verify ? "--verify" : "--accuracy") + " and " +
                          (line.clamp.kind == model::ClampKind::current   ? "--current"
                           : line.clamp.kind == model::ClampKind::voltage ? "--voltage"
                                                                          : "--protocol") +
                          ": the error estimates are for runs at open circuit between fixed baths only");
  }
  if (line.profileEvery < 1)
    throw DriverError(ExitCode::unusable,
                      "--profile-every " + std::to_string(line.profileEvery) + ": not a whole number >= 1");
  // A filled run goes with an empty text; --help and --version return the reverse.
  return CommandLineRequest{line, ""};
}

}  // namespace taviro::driver
