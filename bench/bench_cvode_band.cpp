// bench-libs: taviro_driver taviro_bench_cvode_band
// The band mode's peer: SUNDIALS CVODE (BDF) in its best configuration on the same model — the state in
// the same node-major order, its band matrix and band direct solver with the same widths, and the same
// analytic band Jacobian — against RADAU in band mode with the analytic band. Integrations alone, no
// files, each solver told where the interval ends (RADAU integrates to tEnd; CVODE gets tEnd as its
// stop time, so that neither steps past it).
//
// Accuracy is that of the membrane potential over the whole transient, not only at the steady state
// (where both are at rounding level and a comparison measures noise): V(t) at sample times log-spaced
// from 1e-7 s to tEnd — by RADAU's dense output inside its observer, by CVODE's own interpolation at
// each output time — against a reference run (RADAU at rtol 1e-11, checked against CVODE at rtol 1e-10,
// whose difference is printed). The error of a run is the largest relative error over the samples.
//
// Both solvers run the same ladder of tolerances (rtol 1e-2 … 1e-8 in half decades, atol = 1e-6 rtol on
// the scaled unknowns), interleaved (each repetition runs every point of both ladders once, the order
// alternating between the solvers), and each point's time is the median over the repetitions. Each
// solver's work–precision front (the points no other point of the same solver beats in both time and
// error) is printed; the ratio is read off the fronts: for each RADAU front point, CVODE's time at the
// same error, log time interpolated in log error on CVODE's front, divided by RADAU's time. Points
// outside CVODE's range are counted apart, not extrapolated, and so are points whose error is within
// three times the difference of the two reference runs (that error is the reference's own). The
// geometric mean of the ratios is the figure.
//
// Cases: examples/bir2.inp (N = 200), examples/bir2-transient.inp (the centre-refined grid) and bir2 at
// N = 10^4 with the finest width λ/10 (grid mode 2).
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
#include "work_precision.h"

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

// What a run gives: the membrane potential at the sample times, and its cost.
struct Result {
  std::vector<double> potentials;  // V, at sampleTimes
  double seconds = 0.0;
  long steps = 0;
  long rhs = 0;
  long jacobians = 0;
  bool reached = false;
};

// Physical sample times: 1e-7 s · 10^(k/2) below tEnd, and tEnd.
std::vector<double> sampleTimes;

double potentialOf(const double* slots) {
  ModelParameters& p = current->run.model;
  std::vector<double> model(static_cast<std::size_t>(p.neq));
  current->order->toModel(slots, model.data());
  return membranePotential(p, model.data());
}

// The samples RADAU's observer has not passed yet, and where their potentials go.
std::size_t nextSample = 0;
std::vector<double>* samplesOut = nullptr;
std::vector<double> denseSlots;

// After each accepted step, the samples inside it from the step's collocation polynomial.
void sampleObserver(int* callNumber, double*, double* x, double*, double* cont, int* contLength, int* n,
                    double*, int*, int*) {
  if (*callNumber == 1)
    return;
  const double ts = current->run.model.ts;
  while (nextSample < sampleTimes.size() && sampleTimes[nextSample] / ts <= *x * (1.0 + 1e-14)) {
    double t = std::min(sampleTimes[nextSample] / ts, *x);
    for (int i = 1; i <= *n; ++i)
      denseSlots[static_cast<std::size_t>(i - 1)] = interpolateDense(&i, &t, cont, contLength);
    samplesOut->push_back(potentialOf(denseSlots.data()));
    ++nextSample;
  }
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
  int callObserver = 1;
  int intParams = 0;
  int returnCode = 0;
  Result result;
  result.potentials.reserve(sampleTimes.size());
  samplesOut = &result.potentials;
  nextSample = 0;
  denseSlots.assign(static_cast<std::size_t>(p.neq), 0.0);
  const auto start = std::chrono::steady_clock::now();
  RADAU(&p.neq, radauRhs, &X, y.data(), &p.tEnd, &H, &rtol, &atol, &tolIsVector, radauJacobian,
        &jacIsAnalytic, &ml, &mu, massStub, &hasMass, &massLower, &massUpper, sampleObserver, &callObserver,
        w.WORK, &w.LWORK, w.IWORK, &w.LIWORK, nullptr, &intParams, &returnCode);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  samplesOut = nullptr;
  result.steps = w.IWORK[15];
  result.rhs = w.IWORK[13];
  result.jacobians = w.IWORK[14];
  result.reached = returnCode == 1 && result.potentials.size() == sampleTimes.size();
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

Result runCvode(double rtol, double atol) {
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
  CVodeSetJacFn(cvode, cvodeJacobian);
  CVodeSetMaxNumSteps(cvode, 1000000);
  CVodeSetStopTime(cvode, p.tEnd);
  Result result;
  result.potentials.reserve(sampleTimes.size());
  result.reached = true;
  double t = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (const double sample : sampleTimes) {
    const int flag = CVode(cvode, std::min(sample / p.ts, p.tEnd), y, &t, CV_NORMAL);
    if (flag < 0) {
      result.reached = false;
      break;
    }
    result.potentials.push_back(potentialOf(N_VGetArrayPointer(y)));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// The largest relative error of the sampled potentials against the reference's.
double transientError(const Result& run, const std::vector<double>& reference) {
  if (!run.reached)
    return INFINITY;
  double worst = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i)
    worst = std::max(worst, std::fabs(run.potentials[i] - reference[i]) / std::fabs(reference[i]));
  return worst;
}

using bench::front;
using bench::median;
using bench::Point;
using bench::timeAt;

void compare(const char* name, const std::string& text, int repetitions) {
  Case c;
  load(c, text);
  current = &c;
  const ModelParameters& p = c.run.model;
  sampleTimes.clear();
  for (double t = 1e-7; t < p.tEnd * p.ts * (1.0 - 1e-12); t *= std::sqrt(10.0))
    sampleTimes.push_back(t);
  sampleTimes.push_back(p.tEnd * p.ts);
  const Result reference = runRadau(1e-11, 1e-15);
  if (!reference.reached) {
    std::printf("%s: the reference run did not reach tEnd\n\n", name);
    return;
  }
  const double crossCheck = transientError(runCvode(1e-10, 1e-14), reference.potentials);
  std::printf(
      "%s (neq = %d, band %d/%d): %zu samples from 1e-7 s to %g s; reference RADAU rtol 1e-11, "
      "CVODE rtol 1e-10 differs from it by %.1e at most\n",
      name, p.neq, c.order->lowerBandwidth(), c.order->upperBandwidth(), sampleTimes.size(), p.tEnd * p.ts,
      crossCheck);

  std::vector<double> ladder;
  for (double rtol = 1e-2; rtol >= 0.99e-8; rtol /= std::sqrt(10.0))
    ladder.push_back(rtol);
  // Interleaved: every repetition runs every point of both ladders once, RADAU first on even
  // repetitions and CVODE first on odd ones.
  std::vector<std::vector<double>> radauTimes(ladder.size()), cvodeTimes(ladder.size());
  std::vector<Result> radauRuns(ladder.size()), cvodeRuns(ladder.size());
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < ladder.size(); ++i) {
      const double rtol = ladder[i];
      const double atol = 1e-6 * rtol;
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (r % 2 == 0)) {
          radauRuns[i] = runRadau(rtol, atol);
          radauTimes[i].push_back(radauRuns[i].seconds);
        } else {
          cvodeRuns[i] = runCvode(rtol, atol);
          cvodeTimes[i].push_back(cvodeRuns[i].seconds);
        }
      }
    }
  }
  std::vector<Point> radauPoints, cvodePoints;
  std::printf("  %-8s %-30s %-30s\n", "rtol", "RADAU: seconds error steps", "CVODE: seconds error steps");
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    const Point a{ladder[i], transientError(radauRuns[i], reference.potentials), median(radauTimes[i]),
                  radauRuns[i].steps};
    const Point b{ladder[i], transientError(cvodeRuns[i], reference.potentials), median(cvodeTimes[i]),
                  cvodeRuns[i].steps};
    radauPoints.push_back(a);
    cvodePoints.push_back(b);
    std::printf("  %-8.1e %9.5f %9.2e %8ld   %9.5f %9.2e %8ld\n", ladder[i], a.seconds, a.error, a.steps,
                b.seconds, b.error, b.steps);
  }
  const std::vector<Point> ours = front(radauPoints);
  const std::vector<Point> theirs = front(cvodePoints);
  double logSum = 0.0;
  int within = 0;
  int beyond = 0;
  int below = 0;
  int atReference = 0;
  for (const Point& point : ours) {
    // Errors within a few times the two references' difference are the reference's own.
    if (point.error < 3.0 * crossCheck) {
      ++atReference;
      continue;
    }
    const std::optional<double> cvodeTime = timeAt(theirs, point.error);
    if (!cvodeTime) {
      (point.error < theirs.front().error ? beyond : below) += 1;
      continue;
    }
    const double ratio = *cvodeTime / point.seconds;
    std::printf("  RADAU front point rtol %.1e, error %.2e: CVODE needs %.5f s, %.2f x RADAU's time\n",
                point.rtol, point.error, *cvodeTime, ratio);
    logSum += std::log(ratio);
    ++within;
  }
  if (within > 0)
    std::printf(
        "  CVODE/RADAU time at equal accuracy over the transient: %.2f (geometric mean of %d front "
        "points; %d more accurate than any CVODE point, %d less accurate, %d at the reference's "
        "accuracy)\n",
        std::exp(logSum / within), within, beyond, below, atReference);
  else
    std::printf("  no RADAU front point within CVODE's range (%d beyond, %d below)\n", beyond, below);
  std::printf("\n");
  std::fflush(stdout);
  current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  if (argc == 3 && std::string(argv[1]) == "--repetitions")
    repetitions = std::max(1, std::atoi(argv[2]));
  const std::string examples = std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/";
  compare("examples/bir2.inp", readFile(examples + "bir2.inp"), repetitions);
  compare("examples/bir2-transient.inp", readFile(examples + "bir2-transient.inp"), repetitions);
  compare("bir2 at N = 10^4, finest width λ/10", bir2With(10000, 10), std::max(1, repetitions / 2));
  return 0;
}
