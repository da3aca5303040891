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

#include <sys/stat.h>

#include <driver/console.h>
#include <driver/grid.h>
#include <driver/input.h>
#include <driver/result_files.h>
#include <integrator/radau.h>
#include <model/model.h>
#include <model/model_parameters.h>

namespace {

// The integrator's settings of a run: scalar tolerances, a full Jacobian by finite differences, no
// mass matrix, every option at its default.
struct IntegratorCall {
  double RTOL = 1e-3;
  double ATOL = 1e-9;
  double H = 1e-6;  // initial step, scaled time
  double X = 0.0;   // start time, scaled
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  int jacLowerBandwidth = 0;  // neq: full Jacobian
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;  // not used without a mass matrix
  int callObserver = 1;
  double realParams = 0.0;
  int intParams = 0;
  int returnCode = 0;
};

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

// Steps 6-7: the result directory (an existing one is fine) and the time series with its header.
void openTimeSeries() {
  mkdir(kResultDir, 0777);
  etFile = openResultFile("Et.dat", "Et.dat");
  if (etFile != nullptr)
    std::fprintf(etFile, "%s %s %s %s \n", "tproc", "mempot", "tcalc", "E(0)");
}

// Step 9: the grid and its summary, then a key press.
void buildGridAndConfirm() {
  const ModelParameters& p = modelParams;
  const double delta = buildGrid();
  std::printf("\nd= %g,   hmin= %g,  hmax= %g,  delta= %g ...", p.d, p.hFine / p.ls,
              p.cellWidth[p.nCells / 2 - 1], delta);
  std::printf("\ntestd= %g,   press any key ...\n", p.xFace[p.nCells] - p.d / p.ls);
  waitForKey();
}

// Steps 11-14: every option slot at its default, the banner, the clock, and the whole time span.
void integrate(IntegratorCall& call) {
  ModelParameters& p = modelParams;
  for (int slot = 0; slot < 20; ++slot)
    p.IWORK[slot] = 0;
  for (int slot = 0; slot < 20; ++slot)
    p.WORK[slot] = 0.0;
  std::printf("%s", kBanner);
  startTime = wallClockSeconds();
  call.jacLowerBandwidth = p.neq;
  RADAU(&p.neq, evalRhs, &call.X, p.y, &p.tEnd, &call.H, &call.RTOL, &call.ATOL, &call.tolIsVector,
        jacobianStub, &call.jacIsAnalytic, &call.jacLowerBandwidth, &call.jacUpperBandwidth, massStub,
        &call.hasMassMatrix, &call.massLowerBandwidth, &call.massUpperBandwidth, observeStep,
        &call.callObserver, p.WORK, &p.LWORK, p.IWORK, &p.LIWORK, &call.realParams, &call.intParams,
        &call.returnCode);
}

// Steps 15-20: Henderson potential, elapsed time, the final files, tolerance and statistics.
void reportResults(const IntegratorCall& call) {
  const ModelParameters& p = modelParams;
  const double henPot = hendersonPotential(p.y);
  std::printf("\nHenPot=%.15f;\n", henPot);
  elapsedSeconds = wallClockSeconds() - startTime;
  std::printf("\ncalculations time [s]:  %ld\n\n", static_cast<long>(elapsedSeconds));
  if (etFile != nullptr) {
    closeResultFile(etFile, "Et.dat");
    etFile = nullptr;
  }
  writeSteadyStateFile(p.y, henPot);
  std::printf("rtol = %1.2e\n", call.RTOL);
  // IWORK(14)..IWORK(20): fcn, jac, step, accpt, rejct, dec, sol.
  const int* stats = p.IWORK + 13;
  std::printf("fcn= %i jac= %i step= %i accpt= %i rejct= %i dec= %i sol= %i\n", stats[0], stats[1], stats[2],
              stats[3], stats[4], stats[5], stats[6]);
}

}  // namespace

int main() {
  std::printf("%s", kBanner);
  char fileName[kFileNameBufferSize] = "bir2.inp";
  askForFileName(fileName);
  readInputFile(fileName);

  IntegratorCall call;
  openTimeSeries();
  setInitialState(modelParams.y);
  buildGridAndConfirm();
  writeGridFile();

  integrate(call);
  reportResults(call);

  std::printf("\n\nBye...");
  errno = 0;
  const bool consoleFlushFailed = std::fflush(stdout) != 0;
  const int consoleError = consoleFlushFailed ? errno : 0;
  waitForKey();
  if (consoleFlushFailed || std::ferror(stdout) != 0)
    reportLostOutput("the console output", consoleError);
  if (outputWasLost())
    return 3;
  return call.returnCode == 1 ? 0 : 2;
}
