// TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.
//
// Without arguments, one run as a console dialogue: the input file name, the echo of the input, the
// grid summary and a key press, the whole time span in one call of the Radau IIA integrator, the final
// files and the statistics, and a last key press. With arguments, `taviro [options] CASE.inp` runs the
// case in the same way without asking and without waiting (<driver/command_line.h>): the result
// directory may be another one and receives a copy of the input file, the Jacobian may be a band in the
// node-major order (<driver/node_major.h>), the progress lines may be left out, and a JSON summary and
// CSV files may follow (<driver/batch_files.h>).
//
// Exit codes: 0 when the integrator reached the end time (return code 1); 2 when it stopped early (its
// own lines say why), after all final output has been written from the state it returned; 1 for an
// input file that cannot be opened or makes no sense, or a wrong command line, before anything is
// computed; 3 when output was lost: a result file that was opened but could not be written completely
// (a full disk), or console output that could not be written, each reported by one line on standard
// error, the run going on. 3 wins over 2: the files of such a run are incomplete either way. (The exit
// codes 2 and 3 are ours: a run that did not reach its end time, or whose results are incomplete, must
// be told apart by scripts. A result file that cannot be opened at all is reported on the console and
// changes nothing.)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>
#include <model/simulation.h>

namespace {

// Steps 2-3: the prompt, the typed name (or the default when standard input ends at once), its echo.
void askForFileName(char* fileName) {
  std::printf("Enter data file and press RETURN...");
  std::fflush(stdout);
  if (readFileName(fileName, kFileNameBufferSize) == FileNameResult::tooLong) {
    std::fprintf(stderr, "taviro: input file name longer than %zu characters\n", kFileNameBufferSize - 1);
    std::exit(1);
  }
  std::printf("\nYou have entered name= %s\n\n", fileName);
}

int exitCodeOf(const Simulation& run, const IntegratorCall& call) {
  using taviro::driver::ExitCode;
  if (outputWasLost(run))
    return code(ExitCode::outputLost);
  return code(call.returnCode == radau_codes::endReached ? ExitCode::endReached : ExitCode::endedEarly);
}

int runDialogue() {
  Simulation run;
  std::printf("%s", kBanner);
  char fileName[kFileNameBufferSize] = "bir2.inp";
  askForFileName(fileName);
  taviro::driver::InputEcho echo;
  try {
    taviro::driver::parseInput(run.model, fileName, taviro::driver::readInputText(fileName), false, echo);
  } catch (const taviro::driver::InputError& error) {
    taviro::driver::showInputEcho(echo);
    taviro::driver::showRefusal(error);
    return code(taviro::driver::ExitCode::unusable);
  }
  taviro::driver::showInputEcho(echo);

  IntegratorCall call;
  runCase(run, call, waitForKey);

  std::printf("\n\nBye...");
  errno = 0;
  const bool consoleFlushFailed = std::fflush(stdout) != 0;
  const int consoleError = consoleFlushFailed ? errno : 0;
  waitForKey();
  if (consoleFlushFailed || std::ferror(stdout) != 0)
    reportLostOutput(run, "the console output", consoleError);
  return exitCodeOf(run, call);
}

// The steps of the dialogue without its prompt and key presses, with the options of the command line.
int runCommandLine(const CommandLine& line) {
  Simulation run;
  run.showsStepLines = !line.quiet;
  RunSummary summary;
  summary.casePath = line.casePath;
  summary.jacobian = line.jacobian;
  const auto finish = [&](int exitCode) {
    summary.exitCode = exitCode;
    if (!line.summaryPath.empty() && !writeRunSummary(run, line.summaryPath, summary) && exitCode != 1)
      summary.exitCode = 3;
    return summary.exitCode;
  };

  std::printf("%s", kBanner);
  std::printf("\nYou have entered name= %s\n\n", line.casePath.c_str());
  std::string text;
  try {
    if (!line.outputDir.empty()) {
      prepareOutputDirectory(line.outputDir);
      run.resultDir = line.outputDir;
    }
    text = taviro::driver::readInputText(line.casePath);
  } catch (const taviro::driver::DriverError& error) {
    taviro::driver::showRefusal(error);
    summary.message = error.what();
    return finish(code(error.code()));
  }
  createResultDir(run);
  copyInputIntoResults(run, line.casePath, text);
  taviro::driver::InputEcho echo;
  try {
    taviro::driver::parseInput(run.model, line.casePath, text, line.jacobian != JacobianMode::full, echo);
  } catch (const taviro::driver::InputError& error) {
    taviro::driver::showInputEcho(echo);
    taviro::driver::showRefusal(error);
    summary.message = error.what();
    return finish(1);
  }
  taviro::driver::showInputEcho(echo);

  IntegratorCall call;
  ModelParameters& p = run.model;
  openTimeSeries(run);
  setInitialState(p, p.y);
  buildGridAndReport(run);
  writeGridFile(run);
  std::vector<TimeSeriesRow> series;
  const auto start = std::chrono::steady_clock::now();
  if (line.jacobian == JacobianMode::full && !line.csv) {
    integrate(run, call);
  } else {
    integrateWithJacobian(run, call, line.jacobian, line.csv ? &series : nullptr);
  }
  summary.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reportResults(run, call);
  if (line.csv)
    writeCsvFiles(run, series);

  std::printf("\n\nBye...");
  errno = 0;
  const bool consoleFlushFailed = std::fflush(stdout) != 0;
  if (consoleFlushFailed || std::ferror(stdout) != 0)
    reportLostOutput(run, "the console output", consoleFlushFailed ? errno : 0);

  summary.integrated = true;
  summary.tReached = call.X * p.ts;
  summary.returnCode = call.returnCode;
  summary.henPot = hendersonPotential(p, p.y);
  summary.membranePotential = potentialProfile(p, p.y)[static_cast<std::size_t>(p.nCells)] * p.es * p.ls;
  for (std::size_t i = 0; i < summary.statistics.size(); ++i)
    summary.statistics[i] = p.IWORK[radau_slots::slotOffset(radau_slots::rhsCount) + static_cast<int>(i)];
  return finish(exitCodeOf(run, call));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1)
    return runDialogue();
  taviro::driver::CommandLineRequest request;
  try {
    request = taviro::driver::parseCommandLine(argc, argv);
  } catch (const taviro::driver::DriverError& error) {
    taviro::driver::showRefusal(error);
    std::fprintf(stderr, "%s\n", kUsageLine);
    return code(error.code());
  }
  if (!request.run) {
    std::fputs(request.text.c_str(), stdout);
    return 0;
  }
  return runCommandLine(*request.run);
}
