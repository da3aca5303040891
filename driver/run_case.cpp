// The steps of one run after its input file is read.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <utility>

#include <driver/accuracy.h>
#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/experiment_file.h>
#include <driver/grid.h>
#include <driver/input.h>
#include <driver/input_messages.h>
#include <driver/input_record.h>
#include <driver/node_major.h>
#include <driver/protocol_run.h>
#include <driver/resolution.h>
#include <driver/run_case.h>
#include <driver/toml_case.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>

namespace taviro::driver {

namespace {

// The signal that asked the runs of the process to stop (0: none). A signal is the process's, so this
// one flag is too.
volatile std::sig_atomic_t caughtStopSignal = 0;

extern "C" void noteStopSignal(int signalNumber) {
  caughtStopSignal = signalNumber;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a console write interrupted by the signal is not a lost output. Reset after
  // one delivery: the second signal of a kind ends the process as it always did.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    sigaction(signalNumber, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

const volatile std::sig_atomic_t* stopSignalFlag() {
  return &caughtStopSignal;
}

std::string signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signalNumber);
  }
}

void allocateRunWorkspace(model::Simulation& run, JacobianMode mode, const std::string& casePath,
                          const std::string& text) {
  const model::ModelParameters& p = run.model;
  model::WorkspaceSizes sizes;
  const bool voltageClamp = run.clamp.kind == model::ClampKind::voltage;
  if (mode == JacobianMode::full) {
    sizes = voltageClamp ? model::voltageClampWorkspaceSizes(p.neq, false, 0, 0)
                         : model::fullWorkspaceSizes(p.neq);
  } else {
    const BandWidths widths = nodeMajorBandWidths(p.nCells, p.nSpecies, p.convectionFlag != 0);
    sizes = voltageClamp ? model::voltageClampWorkspaceSizes(p.neq, true, widths.lower, widths.upper)
                         : model::bandWorkspaceSizes(p.neq, widths.lower, widths.upper);
  }
  if (sizes.LWORK > INT_MAX || sizes.LIWORK > INT_MAX) {
    // Only the voltage clamp's current and mass matrix can take a case the reader let through beyond
    // the integrator's int sizes.
    const int nCellsLine =
        text.empty() ? 0 : InputRecord::read(casePath, text).line(ValueName{valueIndex("nCells"), 0});
    throw DriverError(
        ExitCode::unusable,
        (nCellsLine <= 0 ? casePath + ": " : casePath + ":" + std::to_string(nCellsLine) + ": ") +
            "the voltage clamp needs LWORK = " + std::to_string(sizes.LWORK) +
            ", beyond the integrator's int sizes: fewer cells, or --jacobian band");
  }
  try {
    model::allocateWorkspace(run.workspace, p, sizes);
  } catch (const std::bad_alloc&) {
    run.workspace = model::Workspace{};
    // In a band mode the size follows N: the line of N is the one to change. It is looked up only
    // here, so that a run that fits reads its input once.
    const int nCellsLine = mode == JacobianMode::full || text.empty()
                               ? 0
                               : InputRecord::read(casePath, text).line(ValueName{valueIndex("nCells"), 0});
    const std::string where =
        nCellsLine <= 0 ? casePath + ": " : casePath + ":" + std::to_string(nCellsLine) + ": ";
    throw DriverError(ExitCode::unusable, where + internal::notEnoughMemory(static_cast<int>(sizes.LWORK)));
  }
}

void buildGridAndReport(model::Simulation& run) {
  model::ModelParameters& p = run.model;
  const double delta = buildGrid(p);
  std::printf("\nd= %g,   hmin= %g,  hmax= %g,  delta= %g ...", p.d, p.hFine / p.ls, widestCellWidth(p),
              delta);
  if (model::refinesCentre(p.gridMode)) {
    // A grid fine at the centre too has its widest cells at the quarter points, not at the centre.
    const int N = p.nCells;
    const int fine = p.nUniform + 1;  // the uniform cells and the first graded one
    std::printf(
        "\ngridMode %d: hmin also on both sides of the centre x= %g (%d cell%s each), hmax next to "
        "x= %g and %g",
        p.gridMode, p.xFace[N / 2], fine, fine == 1 ? "" : "s", p.xFace[N / 4], p.xFace[3 * N / 4]);
  }
  std::printf("\ntestd= %g,   press any key ...\n", p.xFace[p.nCells] - p.d / p.ls);
}

void callRadau(model::Simulation& run, IntegratorCall& call, IntegratorEdge& edge, double xEnd) {
  model::ModelParameters& p = run.model;
  model::Workspace& w = run.workspace;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    w.IWORK[slot] = 0;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    w.WORK[slot] = 0.0;
  call.jacIsAnalytic = edge.jacIsAnalytic();
  call.jacLowerBandwidth = edge.lowerBandwidth();
  call.jacUpperBandwidth = edge.upperBandwidth();
  int n = edge.size();
  if (edge.hasMassMatrix()) {
    // The voltage clamp: a diagonal mass matrix with the constraint's zero, and the current (the last
    // component) of index 2.
    call.hasMassMatrix = 1;
    call.massLowerBandwidth = 0;
    call.massUpperBandwidth = 0;
    namespace slots = taviro::radau::slots;
    w.IWORK[slots::slotOffset(slots::index1Count)] = p.neq;
    w.IWORK[slots::slotOffset(slots::index2Count)] = 1;
  }
  if (int border = edge.borderCount(); border > 0) {
    RADAU_BORDERED(&border, &n, IntegratorEdge::rhs, &call.X, edge.state(), &xEnd, &call.H, &call.RTOL,
                   &call.ATOL, &call.tolIsVector, IntegratorEdge::jacobian, &call.jacIsAnalytic,
                   &call.jacLowerBandwidth, &call.jacUpperBandwidth, IntegratorEdge::mass,
                   &call.hasMassMatrix, &call.massLowerBandwidth, &call.massUpperBandwidth,
                   IntegratorEdge::observer, &call.callObserver, w.WORK, &w.LWORK, w.IWORK, &w.LIWORK,
                   edge.realParams(), &call.intParams, &call.returnCode);
    edge.copyStateBack();
    return;
  }
  RADAU(&n, IntegratorEdge::rhs, &call.X, edge.state(), &xEnd, &call.H, &call.RTOL, &call.ATOL,
        &call.tolIsVector, IntegratorEdge::jacobian, &call.jacIsAnalytic, &call.jacLowerBandwidth,
        &call.jacUpperBandwidth, edge.hasMassMatrix() ? IntegratorEdge::mass : model::massStub,
        &call.hasMassMatrix, &call.massLowerBandwidth, &call.massUpperBandwidth, IntegratorEdge::observer,
        &call.callObserver, w.WORK, &w.LWORK, w.IWORK, &w.LIWORK, edge.realParams(), &call.intParams,
        &call.returnCode);
  edge.copyStateBack();
}

void integrate(model::Simulation& run, IntegratorCall& call, JacobianMode mode,
               std::vector<TimeSeriesRow>* series, SteadyWatch* steadyWatch) {
  std::printf("%s", kBanner);
  run.startTime = model::wallClockSeconds();
  IntegratorEdge edge(run, mode, series);
  edge.stopWhenSteady(steadyWatch);
  callRadau(run, call, edge, run.model.tEnd);
  writePendingProfiles(run, call);
  removeRewrittenTemporaries(run);  // the profiles of the last step are in place
}

void writePendingProfiles(model::Simulation& run, const IntegratorCall& call) {
  if (run.profilesPending)
    model::writeProfiles(run, run.workspace.y, call.X);
}

const int* integratorStatistics(const model::Simulation& run) {
  return run.workspace.IWORK + taviro::radau::slots::slotOffset(taviro::radau::slots::rhsCount);
}

// The Henderson potential, the elapsed time, the final files, the tolerance and the statistics.
void reportResults(model::Simulation& run, const IntegratorCall& call, bool printsAnswer) {
  const model::ModelParameters& p = run.model;
  const double* const y = run.workspace.y;
  const double henPot = hendersonPotential(p, y);
  std::printf("\nHenPot=%.15f;\n", henPot);
  run.elapsedSeconds = model::wallClockSeconds() - run.startTime;
  std::printf("\ncalculations time [s]:  %ld\n\n", static_cast<long>(run.elapsedSeconds));
  if (printsAnswer) {
    // The answer of the run in the units a reader quotes, beside the Henderson value it is often
    // mistaken for.
    const double memPot = membranePotential(p, y);
    std::printf("membrane potential: %.6g mV at t = %.6g s (Henderson: %.6g mV)\n", memPot * 1e3,
                call.X * p.ts, henPot * 1e3);
  }
  closeTimeSeries(run);
  writeSteadyStateFile(run, y, henPot);
  std::printf("rtol = %1.2e\n", call.RTOL);
  const int* stats = integratorStatistics(run);
  std::printf("fcn= %i jac= %i step= %i accpt= %i rejct= %i dec= %i sol= %i\n", stats[0], stats[1], stats[2],
              stats[3], stats[4], stats[5], stats[6]);
}

namespace {

// The case (an input file or a TOML case, <driver/toml_case.h>) parsed into the run's record, its echo
// and warnings on the console, what the case file sets applied to the run's options, and the workspace
// of the mode. A refusal of the reader shows the echo up to the fault and ends the run.
void readRecord(model::Simulation& run, const std::string& casePath, const std::string& text,
                RunOptions& options) {
  const JacobianMode mode = options.jacobian;
  InputEcho echo;
  std::string inputText;
  CaseSettings settings;
  try {
    settings = parseCase(run.model, casePath, text, mode != JacobianMode::full, echo, inputText);
  } catch (const InputError&) {
    showInputEcho(echo);
    throw;
  }
  showInputEcho(echo);
  run.warnings.insert(run.warnings.end(), echo.warnings.begin(), echo.warnings.end());
  applyCaseSettings(settings, options);
  run.clamp = options.clamp;  // a clamp of the case file or of its protocol sizes the workspace
  if (options.gridExponent != 0)
    scaleGrid(run.model, options.gridExponent);
  // A refusal for want of memory names the line of N of an input file; a TOML case by its file.
  allocateRunWorkspace(run, mode, casePath, isTomlCase(casePath) ? std::string() : inputText);
}

// The files of an experiment beyond open circuit: "experiment.csv" of a clamped run, and the impedance
// spectrum at the state reached with its console line.
void writeExperimentFiles(model::Simulation& run, const std::vector<TimeSeriesRow>& series,
                          const RunOptions& options) {
  ExperimentFile experiment;
  addClampColumns(experiment, run.clamp);
  if (options.protocol != nullptr)
    addProtocolColumns(experiment, *options.protocol, run.clamp.isOn());
  if (!experiment.empty())
    experiment.write(run, series);
  if (options.impedance) {
    const std::vector<ImpedancePoint> points =
        membraneImpedance(run.model, run.workspace.y, impedanceFrequencies(*options.impedance));
    writeImpedanceFile(run, points);
    std::printf("impedance: %d frequencies from %g to %g Hz, |Z| from %g to %g Ohm m2\n",
                options.impedance->count, points.front().f, points.back().f,
                std::hypot(points.front().re, points.front().im),
                std::hypot(points.back().re, points.back().im));
  }
}

// "Bye...", and a console that could not take the run's output is reported as lost output. The last
// key press comes after the flush and before the check.
void sayGoodbye(model::Simulation& run, void (*keyPress)()) {
  std::printf("\n\nBye...");
  errno = 0;
  const bool consoleFlushFailed = std::fflush(stdout) != 0;
  const int consoleError = consoleFlushFailed ? errno : 0;
  if (keyPress != nullptr)
    keyPress();
  if (consoleFlushFailed || std::ferror(stdout) != 0)
    reportLostOutput(run, "the console output", consoleError);
}

}  // namespace

RunOutcome runCase(model::Simulation& run, const std::string& casePath, const std::string& text,
                   const RunOptions& options) {
  run.showsStepLines = !options.quiet;
  run.profileEvery = options.profileEvery;
  run.stopSignal = &caughtStopSignal;
  run.clamp = options.clamp;
  if (options.copiesInput) {
    createResultDir(run);
    claimResultFolder(run, casePath);
    copyInputIntoResults(run, casePath, text);
  }
  RunOptions caseOptions = options;  // with what the case file sets (its tolerances)
  try {
    readRecord(run, casePath, text, caseOptions);
    if (options.copiesInput && caseOptions.protocol != nullptr)
      copyProtocolIntoResults(run, *caseOptions.protocol, casePath);
  } catch (const DriverError&) {
    if (options.copiesInput)
      releaseResultFolder(run);  // the run has ended: the folder holds its input copy and nothing else
    throw;
  }
  // The result directory (an existing one is fine, an older run's files go) and the time series with
  // its header.
  if (!options.copiesInput) {
    createResultDir(run);
    claimResultFolder(run, casePath);
  }
  openTimeSeries(run);
  setInitialState(run.model, run.workspace.y);
  buildGridAndReport(run);
  if (caseOptions.warnsResolution) {
    std::fflush(stdout);  // after the grid summary on a shared terminal or file
    for (const std::string& warning : resolutionWarnings(run.model, casePath)) {
      std::fprintf(stderr, "%s\n", warning.c_str());
      run.warnings.push_back(warning);
    }
  }
  if (caseOptions.keyPress != nullptr)
    caseOptions.keyPress();
  writeGridFile(run);

  RunOutcome outcome;
  if (caseOptions.protocol != nullptr) {
    outcome.protocolPath = caseOptions.protocol->path();
    outcome.protocolChanges = static_cast<int>(caseOptions.protocol->rows().size());
  }
  outcome.call.RTOL = caseOptions.rtol;
  outcome.call.ATOL = caseOptions.atol;
  std::vector<TimeSeriesRow> series;
  const auto start = std::chrono::steady_clock::now();
  std::optional<SteadyWatch> watch;
  if (caseOptions.untilSteady > 0.0)
    watch.emplace(run.model, caseOptions.untilSteady, caseOptions.atol);
  const bool keepsSeries = caseOptions.writesCsv || caseOptions.reportsAnswer || caseOptions.keepsSeries ||
                           run.clamp.isOn() || caseOptions.protocol != nullptr;
  if (caseOptions.protocol != nullptr) {
    integrateProtocol(run, outcome.call, caseOptions.jacobian, keepsSeries ? &series : nullptr,
                      *caseOptions.protocol);
  } else {
    integrate(run, outcome.call, caseOptions.jacobian, keepsSeries ? &series : nullptr,
              watch ? &*watch : nullptr);
  }
  outcome.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (outcome.call.returnCode == taviro::radau::codes::stoppedByObserver && caughtStopSignal != 0) {
    // Stopped between two steps: the time series and the profiles hold that step whole; the final
    // files of a complete run are not written, and the marker stays.
    outcome.stopSignal = caughtStopSignal;
    closeTimeSeries(run);
    std::fflush(stdout);
    return outcome;
  }
  // A run found steady before the end time ends as a complete one: every final file, the statistics.
  if (watch && watch->steadyAt() >= 0.0 &&
      outcome.call.returnCode == taviro::radau::codes::stoppedByObserver) {
    outcome.steadyAt = watch->steadyAt();
    // Under voltage clamp the watch follows the current, which the clamp leaves free.
    std::printf(
        "\nsteady: the %s and the state changed by less than %g relative over %d steps in a "
        "row; the run ends at t = %.6g s\n",
        run.clamp.kind == model::ClampKind::voltage ? "current" : "potential", caseOptions.untilSteady,
        SteadyWatch::kSteadySteps, outcome.steadyAt);
  }
  if (keepsSeries)
    outcome.settling = settlingTimes(series);
  reportResults(run, outcome.call, caseOptions.reportsAnswer);
  if (caseOptions.writesCsv)
    writeCsvFiles(run, series);
  writeExperimentFiles(run, series, caseOptions);
  sayGoodbye(run, caseOptions.keyPress);
  releaseResultFolder(run);
  if (caseOptions.keepsSeries)
    outcome.series = std::move(series);
  return outcome;
}

}  // namespace taviro::driver
