// One forward run of the fit: the case with the fitted values set, integrated in this process.
//
// The values go into the base's record as text and the record's file goes through the program's own
// reader, so that every value derived from a fitted one (the scales, the coefficients, the grid of a new
// thickness) is derived as in a run of taviro, and the reader's checks refuse what a run would refuse.
// The integration is the band mode's: the node-major order and the analytic band Jacobian of
// <driver/node_major.h>, handed to taviro::solve, whose output times take the integrator's dense output
// at the data's abscissae. No console line and no result file.
//
// The other kinds of data: an impedance spectrum is that of the state the open-circuit run ends with
// (<driver/impedance.h>); a point of a current-voltage curve is a voltage-clamp run of its own, through
// the program's integrator edge (<driver/node_major.h>: the bordered band of the clamp's current),
// whose final current is the point's model value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <driver/grid.h>
#include <driver/impedance.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <fit/fit.h>
#include <integrator/internal/console.h>
#include <integrator/radau_slots.h>
#include <integrator/solve.h>
#include <model/clamp.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/simulation.h>
#include <model/transport_layout.h>

namespace taviro::fit {

namespace {

// A value as text that reads back as the same double.
std::string exactText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The first step of a plain run (<driver/run_case.h>: IntegratorCall::H), in scaled time.
constexpr double kInitialStep = 1e-6;
constexpr double kRetryFactor = 4.0;

// A line of the integrator, kept for the failure's message.
void collectLine(const char* line, void* context) {
  std::string& lines = *static_cast<std::string*>(context);
  lines.append(lines.empty() ? "" : " ").append(line);
}

// The base's record with the fitted values set, read as a run of taviro reads it. False (and why)
// when a value is refused.
bool readValues(const BaseCase& base, const std::vector<Parameter>& parameters,
                const std::vector<double>& values, model::ModelParameters& p, std::string& failure) {
  driver::InputRecord record = base.record;
  try {
    // A value the solver stepped out to (an overflow of exp u) is refused like one the reader refuses.
    for (std::size_t i = 0; i < parameters.size(); ++i)
      record.set(parameters[i].value, exactText(values[i]));
    driver::parseInput(p, base.fileName, record.write(), true);
  } catch (const std::exception& refusal) {  // DriverError, ValueNameError
    failure = refusal.what();
    return false;
  }
  return true;
}

// The final current density (A/m2) of a voltage-clamp run at V to the base's tEnd, into `current`.
bool clampedCurrent(const BaseCase& base, const std::vector<Parameter>& parameters,
                    const std::vector<double>& values, double V, const ForwardOptions& options,
                    double& current, std::string& failure) {
  model::Simulation run;
  if (!readValues(base, parameters, values, run.model, failure))
    return false;
  run.clamp.kind = model::ClampKind::voltage;
  run.clamp.voltage = model::Schedule::constant(V);
  try {
    driver::allocateRunWorkspace(run, driver::JacobianMode::band, base.fileName, std::string());
  } catch (const std::exception& refusal) {  // DriverError: no memory, beyond the int sizes
    failure = refusal.what();
    return false;
  }
  model::ModelParameters& p = run.model;
  driver::buildGrid(p);
  // No observer: nothing is written, and the current is the integrator's last component. The
  // integrator's lines of an abnormal end go into the failure, not to the console.
  std::string lines;
  const radau::internal::ConsoleRedirect redirect(collectLine, &lines);
  for (const double factor : {1.0, kRetryFactor}) {
    lines.clear();
    model::setInitialState(p, run.workspace.y);  // the edge puts the clamp's field on it
    driver::IntegratorEdge edge(run, driver::JacobianMode::band, nullptr);
    driver::IntegratorCall call;
    call.RTOL = options.rtol / factor;
    call.ATOL = options.atol / factor;
    call.H = kInitialStep;
    call.callObserver = 0;
    driver::callRadau(run, call, edge, p.tEnd);
    if (call.returnCode == taviro::radau::codes::endReached) {
      current = model::physicalCurrent(p, edge.state()[p.neq]);
      return true;
    }
    // At tight tolerances a run may rarely stop with a step size too small where a nearby tolerance
    // goes through: once more, four times tighter, as the open-circuit runs.
    failure = "the voltage clamp at " + exactText(V) + " V stopped at t = " + exactText(call.X * p.ts) +
              " s: " + lines;
    if (call.returnCode != taviro::radau::codes::stepSizeTooSmall)
      return false;
  }
  return false;
}

}  // namespace

std::size_t forwardParts(const DataSet& data) {
  return std::string(data.kind->abscissa) == "voltage" ? data.x.size() : 1;
}

bool runForward(const BaseCase& base, const std::vector<Parameter>& parameters,
                const std::vector<double>& values, const DataSet& data, const ForwardOptions& options,
                std::vector<double>& curve, std::string& failure) {
  curve.assign(data.x.size() * data.kind->observableCount(), 0.0);
  for (std::size_t part = 0; part < forwardParts(data); ++part) {
    if (!runForwardPart(base, parameters, values, data, options, part, curve, failure))
      return false;
  }
  return true;
}

bool runForwardPart(const BaseCase& base, const std::vector<Parameter>& parameters,
                    const std::vector<double>& values, const DataSet& data, const ForwardOptions& options,
                    std::size_t part, std::vector<double>& curve, std::string& failure) {
  const std::string kind = data.kind->abscissa;
  if (kind == "voltage")
    return clampedCurrent(base, parameters, values, data.x[part], options, curve[part], failure);
  model::ModelParameters p;
  model::Workspace w;
  if (!readValues(base, parameters, values, p, failure))
    return false;
  try {
    model::allocateWorkspace(w, p, model::WorkspaceSizes{});
  } catch (const std::bad_alloc& refusal) {
    failure = refusal.what();
    return false;
  }
  driver::buildGrid(p);
  model::setInitialState(p, w.y);

  const driver::NodeMajorOrder order(p);
  const std::size_t neq = static_cast<std::size_t>(p.neq);
  std::vector<double> bath(static_cast<std::size_t>(p.nSpecies) + 1, 0.0);
  for (int k = 1; k <= p.nSpecies; ++k)
    bath[static_cast<std::size_t>(k)] = w.y[model::stateIndex(p, k, 0)];
  const driver::NodeMajorLayout layout(p.nCells, p.nSpecies, bath.data());
  const bool convection = p.convectionFlag != 0;

  Problem problem;
  problem.t0 = 0.0;
  problem.tEnd = p.tEnd;
  problem.y0.assign(neq, 0.0);
  order.toIntegrator(w.y, problem.y0.data());
  double* const fluxes = w.faceFluxes;
  problem.rhs = [&](double, std::span<const double> y, std::span<double> f) {
    model::evaluateRhsIn(p, y.data(), f.data(), layout, fluxes);
  };
  problem.jacobian = [&](double, std::span<const double> y, MatrixRef band) {
    driver::NodeMajorBandSink sink(order, convection, p.nSpecies, band.storage().data(),
                                   band.leadingDimension());
    model::analyticJacobianIn(p, y.data(), layout, sink);
  };
  problem.jacobianBand = Band{order.lowerBandwidth(), order.upperBandwidth()};

  // Two integrations: from 0 to the first time of the data, which ends on a step, then on with the
  // dense output at the other times. The first step of a run spans the charge relaxation of the
  // initial state, far faster than the step (it is taken because the method damps it); inside such a
  // step the collocation polynomial does not follow the transient, and a data time there would read
  // it wrong by millivolts. From the end of a step on the fast modes have died out and the dense output
  // is as good as the steps.
  Options solveOptions;
  solveOptions.rtol = options.rtol;
  solveOptions.atol = options.atol;
  solveOptions.initialStep = kInitialStep;
  const auto integrate = [&](std::vector<double> outputTimes, Solution& solution) {
    solveOptions.outputTimes = std::move(outputTimes);
    try {
      solution = solve(problem, solveOptions);
      // At tight tolerances a run may rarely stop with a step size too small where a nearby tolerance
      // goes through (a few in a thousand runs of a fit): once more, four times tighter.
      if (solution.status == Status::stepSizeTooSmall) {
        Options tighter = solveOptions;
        tighter.rtol /= kRetryFactor;
        tighter.atol /= kRetryFactor;
        solution = solve(problem, tighter);
      }
    } catch (const std::exception& refused) {
      failure = refused.what();
      return false;
    }
    if (solution.status != Status::success) {
      failure = solution.message;
      return false;
    }
    return true;
  };
  if (kind == "f") {
    // The spectrum of the state at tEnd.
    Solution run;
    if (!integrate({}, run))
      return false;
    std::vector<double> modelState(neq);
    order.toModel(run.yFinal.data(), modelState.data());
    std::vector<driver::ImpedancePoint> spectrum;
    try {
      spectrum = driver::membraneImpedance(p, modelState.data(), data.x);
    } catch (const std::bad_alloc& refusal) {
      failure = refusal.what();
      return false;
    }
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
      if (!std::isfinite(spectrum[i].re) || !std::isfinite(spectrum[i].im)) {
        failure = "the impedance at f = " + exactText(data.x[i]) + " Hz: a singular matrix";
        return false;
      }
      curve[2 * i] = spectrum[i].re;
      curve[2 * i + 1] = spectrum[i].im;
    }
    return true;
  }
  std::vector<double> times;  // scaled; tEnd itself may round past
  times.reserve(data.x.size());
  for (double t : data.x)
    times.push_back(std::min(t / p.ts, p.tEnd));
  std::vector<std::vector<double>> states(times.size());
  std::size_t first = 0;
  while (first < times.size() && times[first] == 0.0)
    states[first++] = problem.y0;  // the initial state
  if (first < times.size()) {
    Solution head;
    problem.tEnd = times[first];
    if (!integrate({}, head))
      return false;
    states[first] = head.yFinal;
    if (first + 1 < times.size()) {
      Solution tail;
      problem.t0 = times[first];
      problem.tEnd = p.tEnd;
      problem.y0 = head.yFinal;
      if (!integrate(std::vector<double>(times.begin() + static_cast<std::ptrdiff_t>(first) + 1, times.end()),
                     tail))
        return false;
      for (std::size_t i = first + 1; i < times.size(); ++i) {
        const std::span<const double> state = tail.state(i - first - 1);
        states[i].assign(state.begin(), state.end());
      }
    }
  }
  // The membrane potential at each time: the potential of face N against face 0.
  std::vector<double> modelState(neq);
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    order.toModel(states[i].data(), modelState.data());
    curve[i] = model::membranePotential(p, modelState.data());
  }
  return true;
}

}  // namespace taviro::fit
