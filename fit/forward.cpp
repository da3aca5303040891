// One forward run of the fit: the case with the fitted values set, integrated in this process.
//
// The values go into the base's record as text and the record's file goes through the program's own
// reader, so that every value derived from a fitted one (the scales, the coefficients, the grid of a new
// thickness) is derived as in a run of taviro, and the reader's checks refuse what a run would refuse.
// The integration is the band mode's: the node-major order and the analytic band Jacobian of
// <driver/node_major.h>, handed to taviro::solve, whose output times take the integrator's dense output
// at the data's abscissae. No console line and no result file.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <fit/fit.h>
#include <integrator/solve.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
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

}  // namespace

bool runForward(const BaseCase& base, const std::vector<Parameter>& parameters,
                const std::vector<double>& values, const DataSet& data, const ForwardOptions& options,
                std::vector<double>& curve, std::string& failure) {
  driver::InputRecord record = base.record;
  for (std::size_t i = 0; i < parameters.size(); ++i)
    record.set(parameters[i].value, exactText(values[i]));
  model::ModelParameters p;
  model::Workspace w;
  try {
    driver::parseInput(p, base.fileName, record.write(), true);
    model::allocateWorkspace(w, p, model::WorkspaceSizes{});
  } catch (const driver::DriverError& refusal) {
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

  Options solveOptions;
  solveOptions.rtol = options.rtol;
  solveOptions.atol = options.atol;
  solveOptions.initialStep = kInitialStep;
  solveOptions.outputTimes.reserve(data.x.size());
  for (double t : data.x)
    solveOptions.outputTimes.push_back(std::min(t / p.ts, p.tEnd));  // tEnd itself may round past
  Solution solution;
  try {
    solution = solve(problem, solveOptions);
    // At tight tolerances a run may rarely stop with a step size too small where a nearby tolerance
    // goes through (a few in a thousand runs of a fit): once more, four times tighter.
    if (solution.status == Status::stepSizeTooSmall) {
      solveOptions.rtol /= kRetryFactor;
      solveOptions.atol /= kRetryFactor;
      solution = solve(problem, solveOptions);
    }
  } catch (const std::exception& refused) {
    failure = refused.what();
    return false;
  }
  if (solution.status != Status::success) {
    failure = solution.message;
    return false;
  }
  // The membrane potential at each output time: the potential of face N against face 0.
  curve.resize(data.x.size());
  std::vector<double> modelState(neq);
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    // The last step may end a rounding short of tEnd, and an output time at tEnd then is not reached
    // by it: the state there is the final one.
    const double* state = i < solution.t.size() ? solution.state(i).data() : solution.yFinal.data();
    order.toModel(state, modelState.data());
    curve[i] =
        model::potentialProfile(p, modelState.data())[static_cast<std::size_t>(p.nCells)] * p.es * p.ls;
  }
  return true;
}

}  // namespace taviro::fit
