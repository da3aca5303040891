// One run of the program after its input file is read, the same for the console dialogue, the command
// line, a test and a benchmark: the input parsed into the run's record, the run's workspace, the result
// directory and the time series, the initial state, the grid and its summary, the grid file, the
// integration over the whole time span, the Henderson potential, the final files and the statistics,
// each with its console lines, and the farewell.
//
// What differs between the callers is an option of the run (RunOptions): the key presses of the
// dialogue, the progress lines, the Jacobian mode, the copy of the input in the result directory and
// the CSV files of the command line. The result directory is run.resultDir. Every error that ends a run
// is thrown as a taviro::driver::DriverError (<driver/exit_codes.h>), which only the program's main
// prints. Nothing outside the Simulation changes, so runs may follow one another in one process or go
// on at the same time on different threads (their console lines then interleave).
//
// Namespace: everything of driver/ but the program's main is in taviro::driver, the literal texts of the
// reader's refusals in taviro::driver::internal (<driver/input_messages.h>); the run's record and
// state are taviro::model's.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/impedance.h>
#include <driver/steady_state.h>
#include <model/simulation.h>

namespace taviro::driver {

class IntegratorEdge;  // <driver/node_major.h>
class Protocol;        // <driver/protocol.h>

// The integrator's settings of a run: scalar tolerances, no mass matrix, every option at its default,
// and the Jacobian of the run's mode (full by differences unless the edge says otherwise). The run
// itself goes to the callbacks as realParams.
struct IntegratorCall {
  double RTOL = kDefaultRtol;
  double ATOL = kDefaultAtol;
  double H = 1e-6;  // initial step, scaled time
  double X = 0.0;   // start time, scaled; the time reached afterwards
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  int jacLowerBandwidth = 0;  // neq: full Jacobian
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;  // not used without a mass matrix
  int callObserver = 1;
  int intParams = 0;
  int returnCode = 0;  // RADAU's: 1 when the end time was reached
};

// How a run differs between its callers.
struct RunOptions {
  JacobianMode jacobian = JacobianMode::full;  // how the integrator receives the Jacobian
  bool quiet = false;                          // no progress line per step
  // Called after the grid summary ("press any key ...") and after "Bye..."; nullptr for no wait.
  void (*keyPress)() = nullptr;
  // The result directory is created before the input is parsed and receives a copy of the input file
  // (a command-line run: its result folder says what produced it, even when the input is refused).
  bool copiesInput = false;
  // The final profiles and the time series also as CSV files (<driver/batch_files.h>).
  bool writesCsv = false;
  double rtol = kDefaultRtol;  // the integrator's tolerances (<driver/command_line.h>)
  double atol = kDefaultAtol;
  // A command-line run: the answer line after the Henderson potential, and the time series kept for
  // the settling times.
  bool reportsAnswer = false;
  // Positive: the run ends once it is steady to this relative change per step (<driver/steady_state.h>),
  // with every final file of a run to the end time.
  double untilSteady = 0.0;
  // The resolution warnings of the grid (<driver/resolution.h>) on standard error and in the run's
  // warnings, before the integration: the command line's (the dialogue's console stays as it was).
  bool warnsResolution = false;
  // The grid scaled by 2^gridExponent in N, nUniform and 1/hFine (<driver/accuracy.h>: --accuracy).
  int gridExponent = 0;
  bool keepsSeries = false;  // the time series also in the outcome (--verify)
  // Given on the command line: a case file's tolerances (<driver/toml_case.h>) do not replace them.
  bool rtolGiven = false;
  bool atolGiven = false;
  // The bath protocol of the run (<driver/protocol_run.h>): nullptr for baths that never change.
  const Protocol* protocol = nullptr;
  // The electrical condition (<model/clamp.h>): open circuit unless a current or a voltage is clamped;
  // a clamped run also writes "experiment.csv" (<driver/experiment_file.h>).
  model::Clamp clamp;
  // The impedance spectrum at the state reached, into "impedance.csv" (<driver/impedance.h>).
  std::optional<ImpedanceRange> impedance;
  int profileEvery = 1;  // the profile files after every K-th accepted step and at the end
};

// What a run reached.
struct RunOutcome {
  IntegratorCall call;          // as RADAU left it: the time reached in X, its return code
  double elapsedSeconds = 0.0;  // wall-clock seconds of the integration (not rounded)
  int stopSignal = 0;           // the signal that interrupted the run at a step boundary, 0 for none
  SettlingTimes settling;       // when the time series was kept (reportsAnswer or writesCsv)
  double steadyAt = -1.0;       // s: the time a run until steady ended at, negative when it did not
  // The rows of the time series, with RunOptions::keepsSeries.
  std::vector<TimeSeriesRow> series;
};

// From here on SIGTERM, SIGINT and SIGHUP stop a run at its next step boundary instead of ending the
// process (a second one of a kind takes its default action: a run stuck in a long step can still be
// ended), and SIGXFSZ no longer kills the process: a write beyond the file-size limit fails and is
// reported as lost output. For a program's main, once.
void catchStopSignals();
// The flag behind catchStopSignals: the signal caught, 0 for none.
const volatile std::sig_atomic_t* caughtStopSignalFlag();
// "SIGTERM", "SIGINT", "SIGHUP" (or "signal <n>").
std::string signalName(int signalNumber);

// Runs the case `text` of the file casePath, in the program's order. Throws DriverError (exit code
// unusable) for input that makes no sense, a workspace that cannot be allocated or a result folder that
// cannot be claimed (<driver/batch_files.h>: an older run's files removed, the marker RUNNING written),
// before anything is computed; the run's end and what output was lost are in the outcome and the
// Simulation. A run stopped by a signal (catchStopSignals) ends after the files of its last step are
// closed, without the final files, and keeps the marker; a complete run removes it.
RunOutcome runCase(model::Simulation& run, const std::string& casePath, const std::string& text,
                   const RunOptions& options);

// The single steps, for callers that need to come between them (the result directory and the time
// series are opened by createResultDir and openTimeSeries of <model/output.h>).

// The run's state, flux scratch and the integrator's work arrays of the mode's sizes, for the record
// the reader filled. Throws DriverError when the memory is not there, naming casePath and, for a band
// mode, the line of N when the input text is given.
void allocateRunWorkspace(model::Simulation& run, JacobianMode mode, const std::string& casePath,
                          const std::string& text = {});
void buildGridAndReport(model::Simulation& run);  // grid, then "d= ... hmin= ..." and "testd= ..." lines
// Every option slot at its default, the banner, the clock and one RADAU call over [0, tEnd] through
// the edge of the mode (<driver/node_major.h>); the state reached is in the run's state afterwards.
// With `series`, the observer also keeps the rows of the time series.
// With `steadyWatch`, the integration ends at the step that makes the run steady.
void integrate(model::Simulation& run, IntegratorCall& call, JacobianMode mode,
               std::vector<TimeSeriesRow>* series, SteadyWatch* steadyWatch = nullptr);
// The last step's profile files when --profile-every skipped them (the state reached is the run's).
void writePendingProfiles(model::Simulation& run, const IntegratorCall& call);
// One RADAU call from call.X to xEnd through `edge`, its option and statistic slots at their defaults
// first; the state reached is in the run's state afterwards.
void callRadau(model::Simulation& run, IntegratorCall& call, IntegratorEdge& edge, double xEnd);
// HenPot, time, cdfi.dat, statistics; with `printsAnswer`, the line "membrane potential: X mV at
// t = T s (Henderson: Y mV)" before the statistics.
void reportResults(model::Simulation& run, const IntegratorCall& call, bool printsAnswer = false);

// The integrator's statistics of the run, IWORK(14)..IWORK(20): fcn, jac, step, accpt, rejct, dec, sol.
inline constexpr int kStatisticCount = 7;
const int* integratorStatistics(const model::Simulation& run);

}  // namespace taviro::driver
