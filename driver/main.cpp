// TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.
//
// Without arguments, one run as a console dialogue: the input file name, the echo of the input, the
// grid summary and a key press, the whole time span in one call of the Radau IIA integrator, the final
// files and the statistics, and a last key press. With arguments, `taviro [options] CASE.inp` runs the
// case in the same way without asking and without waiting (<driver/command_line.h>): the result
// directory may be another one and receives a copy of the input file, the Jacobian may be a band in the
// node-major order (<driver/node_major.h>), the progress lines may be left out, and a JSON summary and
// CSV files may follow (<driver/batch_files.h>). A case file ending in .toml is a keyword case
// (<driver/toml_case.h>), and `taviro convert IN OUT` turns either form of a case into the other.
//
// Every error that ends the program is a taviro::driver::DriverError, printed here as one line
// "taviro: <message>" on standard error; its exit code is chosen by name (<driver/exit_codes.h>).
// (In the dialogue a case file that does not open is reported on standard output, as it always was.)
//
// Exit codes: 0 when the integrator reached the end time (return code 1); 2 when it stopped early (its
// own lines say why), after all final output has been written from the state it returned; 1 for an
// input file that cannot be opened or makes no sense, or a wrong command line, before anything is
// computed; 3 when output was lost: a result file that was opened but could not be written completely
// (a full disk), or console output that could not be written, each reported by one line on standard
// error, the run going on. 3 wins over 2: the files of such a run are incomplete either way. (The exit
// codes 2 and 3 are ours: a run that did not reach its end time, or whose results are incomplete, must
// be told apart by scripts. A result file that cannot be opened at all is reported on the console and
// changes nothing.) 4 when SIGTERM, SIGINT or SIGHUP stopped the run at a step boundary (<driver/
// run_case.h>): the summary then says "interrupted" with the time reached. The result folder is the
// run's (<driver/batch_files.h>): one that is a link, another user's or not writable, and a summary
// target that would replace anything but an older summary, are refused with exit code 1.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <driver/accuracy.h>
#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/input_record.h>
#include <driver/protocol_run.h>
#include <driver/run_case.h>
#include <driver/toml_case.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>
#include <model/simulation.h>

namespace {

using taviro::driver::CommandLine;
using taviro::driver::DriverError;
using taviro::driver::ExitCode;
using taviro::driver::FileNameResult;
using taviro::driver::kBanner;
using taviro::driver::kFileNameBufferSize;
using taviro::driver::kUsageLine;
using taviro::driver::RunSummary;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

// The prompt, the typed name (or the default when standard input ends at once), its echo.
void askForFileName(char* fileName) {
  std::printf("Enter data file and press RETURN...");
  std::fflush(stdout);
  if (taviro::driver::readFileName(fileName, kFileNameBufferSize) == FileNameResult::tooLong) {
    throw DriverError(ExitCode::unusable, "input file name longer than " +
                                              std::to_string(kFileNameBufferSize - 1) + " characters");
  }
  std::printf("\nYou have entered name= %s\n\n", fileName);
}

// The error that ends the program as the program shows it (<driver/console.h>); its exit code.
int reported(const DriverError& error) {
  taviro::driver::showRefusal(error);
  return code(error.code());
}

// The interrupted run's line on standard error (and in the summary), through the one printer of errors.
DriverError interruption(const Simulation& run, const taviro::driver::RunOutcome& outcome) {
  char time[32];
  std::snprintf(time, sizeof time, "%.17g", outcome.call.X * run.model.ts);
  return DriverError(ExitCode::interrupted,
                     "interrupted by " + taviro::driver::signalName(outcome.stopSignal) + " at t = " + time +
                         " s; " + run.resultDir + " holds that step and no final files");
}

int exitCodeOf(const Simulation& run, const taviro::driver::RunOutcome& outcome) {
  const taviro::driver::IntegratorCall& call = outcome.call;
  if (outcome.stopSignal != 0)
    return code(ExitCode::interrupted);
  if (outputWasLost(run))
    return code(ExitCode::outputLost);
  // A run that ended early because it was steady (--until-steady) has reached what it was asked for.
  const bool reachedItsEnd = call.returnCode == taviro::radau::codes::endReached || outcome.steadyAt >= 0.0;
  return code(reachedItsEnd ? ExitCode::endReached : ExitCode::endedEarly);
}

// The dialogue: the banner, the file name, then the run with a key press after the grid summary and
// after "Bye...".
int runDialogue() {
  std::printf("%s", kBanner);
  char fileName[kFileNameBufferSize] = "bir2.inp";
  askForFileName(fileName);
  const std::string text = taviro::driver::readInputText(fileName);
  Simulation run;
  taviro::driver::RunOptions options;
  options.keyPress = taviro::driver::waitForKey;
  const taviro::driver::RunOutcome outcome = taviro::driver::runCase(run, fileName, text, options);
  if (outcome.stopSignal != 0)
    return reported(interruption(run, outcome));
  return exitCodeOf(run, outcome);
}

// The summary's results of an integrated run.
void summarize(const Simulation& run, const taviro::driver::RunOutcome& outcome, RunSummary& summary) {
  const ModelParameters& p = run.model;
  const double* const y = run.workspace.y;
  summary.integrated = true;
  summary.elapsedSeconds = outcome.elapsedSeconds;
  summary.tReached = outcome.call.X * p.ts;
  summary.returnCode = outcome.call.returnCode;
  summary.rtol = outcome.call.RTOL;  // a case file may set them
  summary.atol = outcome.call.ATOL;
  summary.henPot = hendersonPotential(p, y);
  summary.membranePotential = membranePotential(p, y);
  summary.settling = outcome.settling;
  summary.steadyAt = outcome.steadyAt;
  if (run.clamp.isOn()) {
    summary.clamp = taviro::model::clampKindName(run.clamp.kind);
    summary.currentDensity = run.currentDensity;
  }
  summary.protocolFile = outcome.protocolPath;
  summary.protocolChanges = outcome.protocolChanges;
  const int* const statistics = taviro::driver::integratorStatistics(run);
  for (std::size_t i = 0; i < summary.statistics.size(); ++i)
    summary.statistics[i] = statistics[i];
}

// The refusal that ends a command-line run: on standard error and in the summary; its exit code.
int refused(const DriverError& error, RunSummary& summary) {
  summary.message = error.what();
  taviro::driver::showBatchRefusal(error);
  return code(error.code());
}

// The run of the dialogue without its prompt and key presses, with the options of the command line, and
// the summary of whatever happened.
int runCommandLine(const CommandLine& line) {
  Simulation run;
  RunSummary summary;
  summary.casePath = line.casePath;
  summary.jacobian = line.jacobian;
  summary.rtol = line.rtol;
  summary.atol = line.atol;
  summary.untilSteady = line.untilSteady;
  int exitCode = code(ExitCode::endReached);
  std::string text;
  bool writesSummary = !line.summaryPath.empty();
  try {
    std::printf("%s", kBanner);
    std::printf("\nYou have entered name= %s\n\n", line.casePath.c_str());
    if (writesSummary) {
      // A refused target is not written at all, not even with the refusal.
      writesSummary = false;
      taviro::driver::checkSummaryTarget(line.summaryPath, line.casePath,
                                         line.outputDir.empty() ? run.resultDir : line.outputDir);
      writesSummary = true;
    }
    if (!line.outputDir.empty()) {
      taviro::driver::prepareOutputDirectory(line.outputDir);
      run.resultDir = line.outputDir;
    }
    if (writesSummary) {
      // Until the run ends, the summary says only that it runs: an older run's summary is gone, and
      // a run killed outright leaves none that claims an end.
      RunSummary running = summary;
      running.running = true;
      writeRunSummary(run, line.summaryPath, running);
    }
    text = taviro::driver::readInputText(line.casePath);
    // A protocol is read and checked before the run touches its result folder.
    std::optional<taviro::driver::Protocol> protocol;
    if (!line.protocolPath.empty())
      protocol = taviro::driver::loadProtocol(line.protocolPath, line.casePath, text);
    if (protocol) {
      const std::string conflict =
          taviro::driver::clampConflict(*protocol, line.clamp.kind == taviro::model::ClampKind::current,
                                        line.clamp.kind == taviro::model::ClampKind::voltage);
      if (!conflict.empty())
        throw DriverError(ExitCode::unusable, conflict);
    }
    taviro::driver::RunOptions options;
    options.protocol = protocol ? &*protocol : nullptr;
    options.jacobian = line.jacobian;
    options.quiet = line.quiet;
    options.copiesInput = true;
    options.writesCsv = line.csv;
    options.rtol = line.rtol;
    options.atol = line.atol;
    options.reportsAnswer = true;
    options.untilSteady = line.untilSteady;
    options.warnsResolution = true;
    options.rtolGiven = line.rtolGiven;
    options.atolGiven = line.atolGiven;
    taviro::driver::AccuracyPlan accuracy = taviro::driver::planAccuracy(line, text, options);
    options.clamp = line.clamp;
    options.impedance = line.impedance;
    options.profileEvery = line.profileEvery;
    const taviro::driver::RunOutcome outcome = taviro::driver::runCase(run, line.casePath, text, options);
    summarize(run, outcome, summary);
    taviro::driver::reportAccuracy(run, line, text, accuracy, outcome, summary);
    exitCode = exitCodeOf(run, outcome);
    if (outcome.stopSignal != 0) {
      const DriverError error = interruption(run, outcome);
      summary.stopSignal = taviro::driver::signalName(outcome.stopSignal);
      summary.message = error.what();
      reported(error);
    }
  } catch (const DriverError& error) {
    exitCode = refused(error, summary);
  } catch (const std::bad_alloc&) {
    exitCode = refused(taviro::driver::outOfMemoryRefusal(line.casePath, text), summary);
  } catch (const std::system_error& failure) {
    // A worker thread that cannot start under an address-space limit is memory that is not there too.
    if (!taviro::driver::isOutOfMemory(failure))
      throw;
    exitCode = refused(taviro::driver::outOfMemoryRefusal(line.casePath, text), summary);
  }
  summary.exitCode = exitCode;
  if (writesSummary && !writeRunSummary(run, line.summaryPath, summary) &&
      exitCode != code(ExitCode::unusable) && exitCode != code(ExitCode::interrupted))
    summary.exitCode = code(ExitCode::outputLost);
  return summary.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) {
    taviro::driver::catchStopSignals();
    try {
      return runDialogue();
    } catch (const DriverError& error) {
      return reported(error);
    } catch (const std::bad_alloc&) {
      return reported(DriverError(ExitCode::unusable, "not enough memory for the run"));
    }
  }
  if (std::string_view(argv[1]) == "convert")
    return taviro::driver::runConvert(argc, argv);
  taviro::driver::catchStopSignals();
  taviro::driver::CommandLineRequest request;
  try {
    request = taviro::driver::parseCommandLine(argc, argv);
  } catch (const DriverError& error) {
    taviro::driver::showRefusal(error);
    std::fprintf(stderr, "%s\n", kUsageLine);
    return code(error.code());
  }
  if (!request.run) {
    std::fputs(request.text.c_str(), stdout);
    return code(ExitCode::endReached);
  }
  return runCommandLine(*request.run);
}
