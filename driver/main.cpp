// TAVIRO: ions and electric field in a one-dimensional membrane between two bathing solutions.
//
// One run as a console dialogue: the input file name, the echo of the input, the grid summary and a key
// press, the whole time span in one call of the Radau IIA integrator, the final files and the
// statistics, and a last key press.
//
// Exit codes: 0 when the integrator reached the end time (return code 1); 2 when it stopped early (its
// own lines say why), after all final output has been written from the state it returned; 1 for an
// input file that cannot be opened or makes no sense, before anything is computed; 3 when output was
// lost: a result file that was opened but could not be written completely (a full disk), or console
// output that could not be written, each reported by one line on standard error, the run going on.
// 3 wins over 2: the files of such a run are incomplete either way. (The exit codes 2 and 3 are ours:
// a run that did not reach its end time, or whose results are incomplete, must be told apart by
// scripts. A result file that cannot be opened at all is reported on the console and changes nothing.)
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <driver/console.h>
#include <driver/input.h>
#include <driver/run_case.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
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

}  // namespace

int main() {
  Simulation run;
  std::printf("%s", kBanner);
  char fileName[kFileNameBufferSize] = "bir2.inp";
  askForFileName(fileName);
  readInputFile(run.model, fileName);

  IntegratorCall call;
  runCase(run, call, waitForKey);

  std::printf("\n\nBye...");
  errno = 0;
  const bool consoleFlushFailed = std::fflush(stdout) != 0;
  const int consoleError = consoleFlushFailed ? errno : 0;
  waitForKey();
  if (consoleFlushFailed || std::ferror(stdout) != 0)
    reportLostOutput(run, "the console output", consoleError);
  if (outputWasLost(run))
    return 3;
  return call.returnCode == radau_codes::endReached ? 0 : 2;
}
