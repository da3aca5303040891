// bench-libs: taviro_driver taviro_bench_cvode
// The standard run (examples/bir2.inp: N = 200, M = 2, 606 equations, 100 s) solved by RADAU as the
// program calls it (full Jacobian by differences, RTOL 1e-3, ATOL 1e-9, every option at its default)
// and by SUNDIALS CVODE (BDF, dense direct solver, its own difference-quotient Jacobian) at the same
// and at tighter tolerances. Neither writes files: the observer is off, so the times are the
// integrations alone. Counters: the integrators' statistics, and the error of the steady-state
// membrane potential against RADAU at RTOL 1e-10, ATOL 1e-16 (computed once at the start).
//
// Simulation a Release build from anywhere: build/bench/bench_cvode_peer --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <cvode/cvode.h>
#include <driver/grid.h>
#include <driver/input.h>
#include <integrator/radau.h>
#include <model/model.h>
#include <model/model_parameters.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standard_run.h"

using taviro::model::evalRhs;
using taviro::model::jacobianStub;
using taviro::model::massStub;
using taviro::model::ModelParameters;

namespace {

// The example's model in standardRun() and its initial state, set up once; the reader's echo and the
// grid go to /dev/null.
std::vector<double> initialState;

void setUpStandardRun() {
  loadStandardRunQuietly();
  const double* const y = standardRun().workspace.y;
  initialState.assign(y, y + standardRun().model.neq);
}

// The membrane potential in volts of a state.
double membranePotential(const double* y) {
  const ModelParameters& p = standardRun().model;
  return potentialProfile(p, y)[static_cast<std::size_t>(p.nCells)] * p.es * p.ls;
}

void noObserver(int*, double*, double*, double*, double*, int*, int*, double*, int*, int*) {}

struct RunResult {
  double potential = 0.0;
  int returnCode = 0;
  long steps = 0;
  long rhsCalls = 0;          // without the difference quotients of the Jacobian
  long jacobianRhsCalls = 0;  // the difference quotients
  long jacobians = 0;
  long decompositions = 0;
};

// RADAU over the whole span from the initial state, as the program calls it but without observer.
RunResult runRadau(double rtol, double atol) {
  ModelParameters& p = standardRun().model;
  taviro::model::Workspace& w = standardRun().workspace;
  std::copy(initialState.begin(), initialState.end(), w.y);
  for (int slot = 0; slot < 20; ++slot) {
    w.IWORK[slot] = 0;
    w.WORK[slot] = 0.0;
  }
  double X = 0.0;
  double H = 1e-6;
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  int jacLowerBandwidth = p.neq;
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  int callObserver = 0;
  int intParams = 0;
  RunResult result;
  RADAU(&p.neq, evalRhs, &X, w.y, &p.tEnd, &H, &rtol, &atol, &tolIsVector, jacobianStub, &jacIsAnalytic,
        &jacLowerBandwidth, &jacUpperBandwidth, massStub, &hasMassMatrix, &massLowerBandwidth,
        &massUpperBandwidth, noObserver, &callObserver, w.WORK, &w.LWORK, w.IWORK, &w.LIWORK,
        simulationParams(standardRun()), &intParams, &result.returnCode);
  result.potential = membranePotential(w.y);
  result.rhsCalls = w.IWORK[13];
  result.jacobians = w.IWORK[14];
  result.steps = w.IWORK[15];
  result.decompositions = w.IWORK[18];
  result.jacobianRhsCalls = result.jacobians * p.neq;
  return result;
}

int cvodeRhs(realtype t, N_Vector y, N_Vector ydot, void*) {
  int n = standardRun().model.neq;
  double x = t;
  evalRhs(&n, &x, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot), simulationParams(standardRun()), nullptr);
  return 0;
}

// CVODE (BDF, dense direct solver, difference-quotient Jacobian) over the same span.
RunResult runCvode(double rtol, double atol) {
  const ModelParameters& p = standardRun().model;
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(p.neq, context);
  std::copy(initialState.begin(), initialState.end(), N_VGetArrayPointer(y));
  SUNMatrix matrix = SUNDenseMatrix(p.neq, p.neq, context);
  SUNLinearSolver solver = SUNLinSol_Dense(y, matrix, context);
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRhs, 0.0, y);
  CVodeSStolerances(cvode, rtol, atol);
  CVodeSetLinearSolver(cvode, solver, matrix);
  CVodeSetMaxNumSteps(cvode, 1000000);
  RunResult result;
  double t = 0.0;
  result.returnCode = CVode(cvode, p.tEnd, y, &t, CV_NORMAL);
  result.potential = membranePotential(N_VGetArrayPointer(y));
  long rhsCalls = 0;
  CVodeGetNumSteps(cvode, &result.steps);
  CVodeGetNumRhsEvals(cvode, &rhsCalls);
  CVodeGetNumLinRhsEvals(cvode, &result.jacobianRhsCalls);
  CVodeGetNumJacEvals(cvode, &result.jacobians);
  CVodeGetNumLinSolvSetups(cvode, &result.decompositions);
  result.rhsCalls = rhsCalls;
  CVodeFree(&cvode);
  SUNLinSolFree(solver);
  SUNMatDestroy(matrix);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

double referencePotential() {
  static const double potential = runRadau(1e-10, 1e-16).potential;
  return potential;
}

enum class Solver { radau, cvode };

void bmStandardRun(benchmark::State& state, Solver solver, double rtol) {
  const double atol = 1e-9;
  const double reference = referencePotential();
  RunResult result;
  for (auto _ : state) {
    result = solver == Solver::radau ? runRadau(rtol, atol) : runCvode(rtol, atol);
  }
  const bool reached = solver == Solver::radau ? result.returnCode == 1 : result.returnCode >= 0;
  if (!reached) {
    state.SkipWithError("the end time was not reached");
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["rhs"] = static_cast<double>(result.rhsCalls);
  state.counters["jacobians"] = static_cast<double>(result.jacobians);
  state.counters["jacobianRhs"] = static_cast<double>(result.jacobianRhsCalls);
  state.counters["decompositions"] = static_cast<double>(result.decompositions);
  state.counters["potentialError"] = std::fabs(result.potential - reference);
}

// clang-format off
BENCHMARK_CAPTURE(bmStandardRun, radau, Solver::radau, 1e-3)->Name("bir2/radau/rtol1e-3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bmStandardRun, cvode, Solver::cvode, 1e-3)->Name("bir2/cvode/rtol1e-3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bmStandardRun, cvode, Solver::cvode, 1e-4)->Name("bir2/cvode/rtol1e-4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bmStandardRun, cvode, Solver::cvode, 1e-5)->Name("bir2/cvode/rtol1e-5")->Unit(benchmark::kMillisecond);
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  setUpStandardRun();
  std::printf("reference membrane potential (RADAU, RTOL 1e-10): %.15f V\n", referencePotential());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
