// bench-libs: taviro_driver taviro_bench_cvode_band
// The band mode's peer: SUNDIALS CVODE (BDF) in its best configuration on the same model — the state in
// the same node-major order, its band matrix and band direct solver with the same widths, and the same
// analytic band Jacobian (and, for comparison, its own difference quotients) — against RADAU in band
// mode as the program calls it (RTOL 1e-3, ATOL 1e-9, analytic band). Integrations alone, no observer
// and no files. Equal accuracy: the error of the final membrane potential against RADAU at RTOL 1e-10,
// ATOL 1e-16; CVODE runs at a ladder of tolerances, and the loosest one whose error is no larger than
// RADAU's is the one compared.
//
// Cases: examples/bir2.inp (N = 200) and the same cell at N = 10^4 (finest width Debye/100).
// Run: build/bench/bench_cvode_band [--repetitions R]   (TAVIRO_TASK_THREADS=1 for one core)
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <driver/node_major.h>
#include <integrator/radau.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/simulation.h>
#include <model/transport_layout.h>

#include "bir2_variants.h"
#include "standard_run.h"

using taviro::driver::NodeMajorBandSink;
using taviro::driver::NodeMajorLayout;
using taviro::driver::NodeMajorOrder;
using taviro::model::massStub;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

// One case in node-major order: the run, the order, the initial state in slots and the layout the
// right-hand side and the Jacobian read the slots through, node 0 from its bath values (as the
// program's band mode does).
struct Case {
  Simulation run;
  std::optional<NodeMajorOrder> order;
  std::vector<double> initial;  // slots
  std::vector<double> bath;     // node 0 by species
  std::optional<NodeMajorLayout> layout;
};

void load(Case& c, const std::string& text) {
  ModelParameters& p = c.run.model;
  loadCaseQuietly(c.run, "case.inp", text, true);
  const double* const y = c.run.workspace.y;
  c.order.emplace(p);
  c.initial.resize(static_cast<std::size_t>(p.neq));
  c.order->toIntegrator(y, c.initial.data());
  c.bath.assign(static_cast<std::size_t>(p.nSpecies) + 1, 0.0);
  for (int k = 1; k <= p.nSpecies; ++k)
    c.bath[static_cast<std::size_t>(k)] = y[stateIndex(p, k, 0)];
  c.layout.emplace(p.nCells, p.nSpecies, c.bath.data());
}

Case* current = nullptr;

void rhsInSlots(const double* y, double* f) {
  evaluateRhsIn(current->run.model, y, f, *current->layout, current->run.workspace.faceFluxes);
}

// ---- RADAU, band mode -------------------------------------------------------------------------------

void radauRhs(int*, double*, double* y, double* f, double*, int*) {
  rhsInSlots(y, f);
}

void radauJacobian(int*, double*, double* y, double* band, int* ld, double*, int*) {
  const NodeMajorOrder& order = *current->order;
  const ModelParameters& p = current->run.model;
  std::fill(band, band + static_cast<std::size_t>(*ld) * static_cast<std::size_t>(order.size()), 0.0);
  NodeMajorBandSink sink(order, p.convectionFlag != 0, p.nSpecies, band, *ld);
  analyticJacobianIn(p, y, *current->layout, sink);
}

void noObserver(int*, double*, double*, double*, double*, int*, int*, double*, int*, int*) {}

struct Result {
  double potential = 0.0;
  double seconds = 0.0;
  long steps = 0;
  long rhs = 0;
  long jacobians = 0;
  bool reached = false;
};

double potentialOf(const double* slots) {
  ModelParameters& p = current->run.model;
  std::vector<double> model(static_cast<std::size_t>(p.neq));
  current->order->toModel(slots, model.data());
  return potentialProfile(p, model.data())[static_cast<std::size_t>(p.nCells)] * p.es * p.ls;
}

Result runRadau(double rtol, double atol) {
  ModelParameters& p = current->run.model;
  taviro::model::Workspace& w = current->run.workspace;
  std::vector<double> y = current->initial;
  for (int slot = 0; slot < 20; ++slot) {
    w.IWORK[slot] = 0;
    w.WORK[slot] = 0.0;
  }
  double X = 0.0;
  double H = 1e-6;
  int tolIsVector = 0;
  int jacIsAnalytic = 1;
  int ml = current->order->lowerBandwidth();
  int mu = current->order->upperBandwidth();
  int hasMass = 0;
  int massLower = 0;
  int massUpper = 0;
  int callObserver = 0;
  int intParams = 0;
  int returnCode = 0;
  const auto start = std::chrono::steady_clock::now();
  RADAU(&p.neq, radauRhs, &X, y.data(), &p.tEnd, &H, &rtol, &atol, &tolIsVector, radauJacobian,
        &jacIsAnalytic, &ml, &mu, massStub, &hasMass, &massLower, &massUpper, noObserver, &callObserver,
        w.WORK, &w.LWORK, w.IWORK, &w.LIWORK, nullptr, &intParams, &returnCode);
  Result result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.potential = potentialOf(y.data());
  result.steps = w.IWORK[15];
  result.rhs = w.IWORK[13];
  result.jacobians = w.IWORK[14];
  result.reached = returnCode == 1;
  return result;
}

// ---- CVODE with its band solver ---------------------------------------------------------------------

int cvodeRhs(realtype, N_Vector y, N_Vector ydot, void*) {
  rhsInSlots(N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
  return 0;
}

// The analytic entries into CVODE's band matrix, 0-based slots; the columns of node 0 under convection
// (slots 1..M) are left out.
class CvodeBandSink {
 public:
  CvodeBandSink(SUNMatrix matrix, std::size_t leftOutEnd) : matrix_(matrix), leftOutEnd_(leftOutEnd) {}
  void add(std::size_t row, std::size_t col, double value) {
    if (col < leftOutEnd_ && col >= 1)
      return;
    SM_ELEMENT_B(matrix_, static_cast<sunindextype>(row), static_cast<sunindextype>(col)) += value;
  }

 private:
  SUNMatrix matrix_;
  std::size_t leftOutEnd_;
};

int cvodeJacobian(realtype, N_Vector y, N_Vector, SUNMatrix J, void*, N_Vector, N_Vector, N_Vector) {
  const ModelParameters& p = current->run.model;
  SUNMatZero(J);
  CvodeBandSink sink(J, p.convectionFlag != 0 ? static_cast<std::size_t>(p.nSpecies) + 1 : 0);
  analyticJacobianIn(p, N_VGetArrayPointer(y), *current->layout, sink);
  return 0;
}

Result runCvode(double rtol, double atol, bool analytic) {
  const ModelParameters& p = current->run.model;
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(p.neq, context);
  std::copy(current->initial.begin(), current->initial.end(), N_VGetArrayPointer(y));
  const int ml = current->order->lowerBandwidth();
  const int mu = current->order->upperBandwidth();
  SUNMatrix matrix = SUNBandMatrix(p.neq, mu, ml, context);
  SUNLinearSolver solver = SUNLinSol_Band(y, matrix, context);
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRhs, 0.0, y);
  CVodeSStolerances(cvode, rtol, atol);
  CVodeSetLinearSolver(cvode, solver, matrix);
  if (analytic)
    CVodeSetJacFn(cvode, cvodeJacobian);
  CVodeSetMaxNumSteps(cvode, 1000000);
  Result result;
  double t = 0.0;
  const auto start = std::chrono::steady_clock::now();
  const int flag = CVode(cvode, p.tEnd, y, &t, CV_NORMAL);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.reached = flag >= 0;
  result.potential = potentialOf(N_VGetArrayPointer(y));
  CVodeGetNumSteps(cvode, &result.steps);
  CVodeGetNumRhsEvals(cvode, &result.rhs);
  CVodeGetNumJacEvals(cvode, &result.jacobians);
  CVodeFree(&cvode);
  SUNLinSolFree(solver);
  SUNMatDestroy(matrix);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return result;
}

template <typename F>
Result medianOf(int repetitions, F run) {
  std::vector<Result> results;
  for (int r = 0; r < repetitions; ++r)
    results.push_back(run());
  std::sort(results.begin(), results.end(),
            [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
  return results[results.size() / 2];
}

void compare(const char* name, const std::string& text, int repetitions) {
  Case c;
  load(c, text);
  current = &c;
  const double reference = runRadau(1e-10, 1e-16).potential;
  const Result radau = medianOf(repetitions, [] { return runRadau(1e-3, 1e-9); });
  const double radauError = std::fabs(radau.potential - reference);
  std::printf("%s (neq = %d, band %d/%d): reference potential %.15f V\n", name, c.run.model.neq,
              c.order->lowerBandwidth(), c.order->upperBandwidth(), reference);
  std::printf("  %-26s %9s %10s %8s %8s %6s\n", "solver", "seconds", "error V", "steps", "rhs", "jac");
  std::printf("  %-26s %9.4f %10.2e %8ld %8ld %6ld\n", "RADAU band rtol 1e-3", radau.seconds, radauError,
              radau.steps, radau.rhs, radau.jacobians);
  for (bool analytic : {true, false}) {
    bool matched = false;
    for (double rtol = 1e-3; rtol >= 1e-10 && !matched; rtol /= 10.0) {
      const double atol = 1e-9 * rtol / 1e-3;
      const Result cvode = medianOf(repetitions, [&] { return runCvode(rtol, atol, analytic); });
      const double error = std::fabs(cvode.potential - reference);
      matched = cvode.reached && error <= radauError;
      char label[64];
      std::snprintf(label, sizeof label, "CVODE band %s rtol %.0e", analytic ? "analytic" : "DQ", rtol);
      std::printf("  %-26s %9.4f %10.2e %8ld %8ld %6ld%s\n", label, cvode.seconds, error, cvode.steps,
                  cvode.rhs, cvode.jacobians, matched ? "  <- equal accuracy" : "");
      if (matched)
        std::printf("  CVODE/RADAU time at equal accuracy: %.2f\n", cvode.seconds / radau.seconds);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  if (argc == 3 && std::string(argv[1]) == "--repetitions")
    repetitions = std::max(1, std::atoi(argv[2]));
  compare("examples/bir2.inp", readFile(std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/bir2.inp"),
          repetitions);
  compare("bir2 at N = 10^4", bir2With(10000, 100), std::max(1, repetitions / 2));
  return 0;
}
