// bench-libs: taviro_integrator taviro_bench_cvode_band
// The stiff set against SUNDIALS CVODE (BDF) at equal accuracy. Every problem runs through the
// integrator's usual entry for it — VDPOL, ROBER, HIRES, OREGO, E5 and POLLU through taviro::solve with
// their analytic Jacobians (bench/stiff_set.h), the band Brusselator and the damped chain (second-order
// structure) through RADAU with theirs (tests/support/stiff_problems.h) — and through CVODE with the
// same right-hand side and the same Jacobian, in its dense direct solver (the chain's Jacobian
// completed by its identity block) or its band direct solver (the Brusselator, widths 2/2). Both are
// told where the interval ends (CVODE gets tEnd as its stop time) and only the end state is asked for.
//
// Accuracy: the significant correct digits of the end state, scd = -log10 max_i |y_i - ref_i| /
// (|ref_i| + s), s the problem's scale (atol = s·rtol, as in the other stiff benchmarks). The six
// problems of the set have published or BDF references; the Brusselator's and the chain's are computed
// here by RADAU at rtol 1e-13 and cross-checked by CVODE at rtol 1e-12 (the digits they agree to are
// printed; points that close to the reference are left out of the ratio).
//
// Both solvers run the same ladder, rtol 1e-2 … 1e-10 in half decades, interleaved (each repetition
// runs every point of both ladders once, the order alternating between the solvers). A point's time is
// the median over the repetitions of its time per run, each repetition repeating the run until 20 ms
// have passed (these runs take microseconds to milliseconds). Each solver's work–precision front (the
// points no other point of the same solver beats in both time and error) is printed, and the ratio
// is read off the fronts: at each of our front points CVODE's time at the same error, log time
// interpolated in log error on CVODE's front; our time over that. Points outside CVODE's range are
// counted apart, not extrapolated. The figure of a problem is the geometric mean of the ratios; the
// accuracy range compared is that of the points that entered it.
//
// Run: TAVIRO_TASK_THREADS=1 build/bench/bench_cvode_stiff [--repetitions R] [--only NAME]
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <integrator/solve.h>
#include <stiff_problems.h>

#include "stiff_set.h"
#include "work_precision.h"

namespace {

// The end state of one run, or nothing where the solver stopped short of tEnd.
struct Run {
  std::vector<double> y;
  bool reached = false;
  long steps = 0;
};

using Solver = std::function<Run(double rtol)>;

struct Case {
  std::string name;
  int n = 0;
  double scale = 1.0;  // atol = scale·rtol; the floor of the digits measure
  std::vector<double> reference;
  Solver ours;
  Solver cvode;
  std::string referenceSource;
};

// ---- CVODE ------------------------------------------------------------------------------------------

// What CVODE's callbacks reach through user_data.
struct CvodeProblem {
  std::function<void(double, const double*, double*)> rhs;
  std::function<void(double, const double*, SUNMatrix)> jacobian;
};

int cvodeRhs(realtype t, N_Vector y, N_Vector ydot, void* data) {
  static_cast<CvodeProblem*>(data)->rhs(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
  return 0;
}

int cvodeJacobian(realtype t, N_Vector y, N_Vector, SUNMatrix J, void* data, N_Vector, N_Vector, N_Vector) {
  SUNMatZero(J);
  static_cast<CvodeProblem*>(data)->jacobian(t, N_VGetArrayPointer(y), J);
  return 0;
}

// One CVODE run from t = 0 to tEnd (its stop time), BDF, dense solver or band solver (widths >= 0).
Run runCvode(CvodeProblem& problem, const std::vector<double>& y0, double tEnd, double rtol, double atol,
             int lower = -1, int upper = -1) {
  const auto n = static_cast<sunindextype>(y0.size());
  SUNContext context = nullptr;
  SUNContext_Create(nullptr, &context);
  N_Vector y = N_VNew_Serial(n, context);
  std::copy(y0.begin(), y0.end(), N_VGetArrayPointer(y));
  SUNMatrix matrix = lower >= 0 ? SUNBandMatrix(n, upper, lower, context) : SUNDenseMatrix(n, n, context);
  SUNLinearSolver solver =
      lower >= 0 ? SUNLinSol_Band(y, matrix, context) : SUNLinSol_Dense(y, matrix, context);
  void* cvode = CVodeCreate(CV_BDF, context);
  CVodeInit(cvode, cvodeRhs, 0.0, y);
  CVodeSetUserData(cvode, &problem);
  CVodeSStolerances(cvode, rtol, atol);
  CVodeSetLinearSolver(cvode, solver, matrix);
  CVodeSetJacFn(cvode, cvodeJacobian);
  CVodeSetMaxNumSteps(cvode, 1000000);
  CVodeSetStopTime(cvode, tEnd);
  CVodeSetErrFile(cvode, nullptr);
  double t = 0.0;
  Run run;
  run.reached = CVode(cvode, tEnd, y, &t, CV_NORMAL) >= 0;
  const double* const end = N_VGetArrayPointer(y);
  run.y.assign(end, end + n);
  CVodeGetNumSteps(cvode, &run.steps);
  CVodeFree(&cvode);
  SUNLinSolFree(solver);
  SUNMatDestroy(matrix);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return run;
}

// ---- the six problems of the set: taviro::solve against CVODE's dense solver ----------------------------

Case setCase(const stiff_set::StiffProblem& p) {
  Case c;
  c.name = p.name;
  c.n = static_cast<int>(p.y0.size());
  c.scale = p.scale;
  c.reference = p.reference;
  c.referenceSource = "published or BDF reference (bench/stiff_set.h)";
  c.ours = [p](double rtol) {
    taviro::Problem problem;
    problem.rhs = p.rhs;
    problem.jacobian = p.jacobian;
    problem.tEnd = p.tEnd;
    problem.y0 = p.y0;
    taviro::Options options;
    options.rtol = rtol;
    options.atol = rtol * p.scale;
    options.outputTimes = {p.tEnd};
    const taviro::Solution solution = taviro::solve(problem, options);
    return Run{solution.yFinal, solution.succeeded(), solution.statistics.acceptedSteps};
  };
  c.cvode = [p](double rtol) {
    const std::size_t n = p.y0.size();
    CvodeProblem problem{[&](double t, const double* y, double* f) {
                           p.rhs(t, std::span<const double>(y, n), std::span<double>(f, n));
                         },
                         [&](double t, const double* y, SUNMatrix J) {
                           const int order = static_cast<int>(n);
                           p.jacobian(
                               t, std::span<const double>(y, n),
                               taviro::MatrixRef(SM_DATA_D(J), order, order, order, false, 0, 0, 0, 0));
                         }};
    return runCvode(problem, p.y0, p.tEnd, rtol, rtol * p.scale);
  };
  return c;
}

// ---- the band Brusselator and the damped chain: RADAU against CVODE ---------------------------------

struct RadauSetup {
  int n;
  RhsFunction rhs;
  JacobianFunction jac;
  int lower, upper;  // n: full
  int secondOrder;   // IWORK(9) = IWORK(10); 0: none
  double tEnd;
};

Run runRadau(const RadauSetup& s, const std::vector<double>& y0, double rtol, double atol) {
  const taviro::radau::WorkSizes sizes =
      taviro::radau::minimumWorkSizes(s.n, s.lower, s.upper, 0, 0, 0, 0, s.secondOrder);
  std::vector<double> WORK(static_cast<std::size_t>(sizes.LWORK), 0.0);
  std::vector<int> IWORK(static_cast<std::size_t>(sizes.LIWORK), 0);
  IWORK[taviro::radau::slots::slotOffset(taviro::radau::slots::secondOrderCount)] = s.secondOrder;
  IWORK[taviro::radau::slots::slotOffset(taviro::radau::slots::secondOrderStride)] = s.secondOrder;
  int LWORK = static_cast<int>(sizes.LWORK), LIWORK = static_cast<int>(sizes.LIWORK);
  Run run;
  run.y = y0;
  int n = s.n, tolIsVector = 0, jacIsAnalytic = 1, mljac = s.lower, mujac = s.upper, hasMass = 0, mlmas = 0,
      mumas = 0, callObserver = 0, returnCode = 0;
  double X = 0.0, xEnd = s.tEnd, H = 0.0;
  RADAU(&n, s.rhs, &X, run.y.data(), &xEnd, &H, &rtol, &atol, &tolIsVector, s.jac, &jacIsAnalytic, &mljac,
        &mujac, nullptr, &hasMass, &mlmas, &mumas, nullptr, &callObserver, WORK.data(), &LWORK, IWORK.data(),
        &LIWORK, nullptr, nullptr, &returnCode);
  run.reached = returnCode == 1;
  run.steps = IWORK[taviro::radau::slots::slotOffset(taviro::radau::slots::acceptedCount)];
  return run;
}

Case brusselatorCase() {
  using namespace stiff::brusselator;
  Case c;
  c.name = "BRUSS";
  c.n = n;
  c.scale = 1.0;
  const std::vector<double> y0 = initial();
  c.ours = [y0](double rtol) {
    return runRadau({n, rhs, bandJac, bandwidth, bandwidth, 0, xEnd}, y0, rtol, rtol);
  };
  c.cvode = [y0](double rtol) {
    CvodeProblem problem{[](double, const double* y, double* f) {
                           rhs(nullptr, nullptr, const_cast<double*>(y), f, nullptr, nullptr);
                         },
                         [](double, const double* y, SUNMatrix J) {
                           jacobianEntries(y, [&](int row, int col, double value) {
                             SM_ELEMENT_B(J, row - 1, col - 1) = value;
                           });
                         }};
    return runCvode(problem, y0, xEnd, rtol, rtol, bandwidth, bandwidth);
  };
  return c;
}

Case chainCase() {
  using namespace stiff::dampedChain;
  Case c;
  c.name = "CHAIN";
  c.n = n;
  c.scale = 1.0;
  const std::vector<double> y0 = initial();
  c.ours = [y0](double rtol) { return runRadau({n, rhs, jacReduced, n, n, m, xEnd}, y0, rtol, rtol); };
  c.cvode = [y0](double rtol) {
    CvodeProblem problem{[](double, const double* y, double* f) {
                           rhs(nullptr, nullptr, const_cast<double*>(y), f, nullptr, nullptr);
                         },
                         [](double, const double* y, SUNMatrix J) {
                           // q' = p: the identity block; the p rows from the reduced Jacobian.
                           for (int i = 0; i < m; ++i)
                             SM_ELEMENT_D(J, i, m + i) = 1.0;
                           int ld = n;
                           jacReduced(nullptr, nullptr, const_cast<double*>(y), SM_DATA_D(J) + m, &ld,
                                      nullptr, nullptr);
                         }};
    return runCvode(problem, y0, xEnd, rtol, rtol);
  };
  return c;
}

// ---- accuracy, timing, fronts -----------------------------------------------------------------------

// The largest scaled error of an end state (10^-scd); infinite where the run stopped short.
double scaledError(const Case& c, const Run& run) {
  if (!run.reached)
    return INFINITY;
  double worst = 0.0;
  for (std::size_t i = 0; i < run.y.size(); ++i)
    worst = std::max(worst, std::abs(run.y[i] - c.reference[i]) / (std::abs(c.reference[i]) + c.scale));
  return std::isfinite(worst) ? std::max(worst, 1e-17) : INFINITY;
}

// Seconds per run: the run repeated until 20 ms have passed. The last run's result in `last`.
double timePerRun(const Solver& solver, double rtol, Run& last) {
  int count = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  do {
    last = solver(rtol);
    ++count;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < 0.02);
  return elapsed / count;
}

using bench::front;
using bench::median;
using bench::Point;
using bench::timeAt;

struct Summary {
  std::string name;
  double ratio = NAN;  // our time / CVODE's at equal accuracy, geometric mean
  int within = 0, beyond = 0, below = 0, atReference = 0;
  double bestScd = NAN, worstScd = NAN;  // the accuracy range compared
};

Summary compare(Case& c, int repetitions) {
  // A reference where the problem has none: RADAU at rtol 1e-13, checked against CVODE at 1e-12.
  double referenceFloor = 0.0;
  if (c.reference.empty()) {
    const Run tight = c.ours(1e-13);
    c.reference = tight.y;
    referenceFloor = scaledError(c, c.cvode(1e-12));
    c.referenceSource = "RADAU at rtol 1e-13; CVODE at 1e-12 agrees to " +
                        std::to_string(-std::log10(referenceFloor)).substr(0, 5) + " digits";
  }
  std::printf("%s (n = %d, scale %g): reference %s\n", c.name.c_str(), c.n, c.scale,
              c.referenceSource.c_str());

  std::vector<double> ladder;
  for (int k = 0; k <= 16; ++k)
    ladder.push_back(std::pow(10.0, -2.0 - 0.5 * k));
  std::vector<std::vector<double>> ourTimes(ladder.size()), cvodeTimes(ladder.size());
  std::vector<Run> ourRuns(ladder.size()), cvodeRuns(ladder.size());
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < ladder.size(); ++i) {
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (r % 2 == 0))
          ourTimes[i].push_back(timePerRun(c.ours, ladder[i], ourRuns[i]));
        else
          cvodeTimes[i].push_back(timePerRun(c.cvode, ladder[i], cvodeRuns[i]));
      }
    }
  }
  std::vector<Point> ourPoints, cvodePoints;
  std::printf("  %-8s %-32s %-32s\n", "rtol", "RADAU: ms scd steps", "CVODE: ms scd steps");
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    const Point a{ladder[i], scaledError(c, ourRuns[i]), median(ourTimes[i]), ourRuns[i].steps};
    const Point b{ladder[i], scaledError(c, cvodeRuns[i]), median(cvodeTimes[i]), cvodeRuns[i].steps};
    ourPoints.push_back(a);
    cvodePoints.push_back(b);
    std::printf("  %-8.1e %9.4f %6.2f %8ld      %9.4f %6.2f %8ld\n", ladder[i], 1e3 * a.seconds,
                -std::log10(a.error), a.steps, 1e3 * b.seconds, -std::log10(b.error), b.steps);
  }
  const std::vector<Point> ours = front(ourPoints);
  const std::vector<Point> theirs = front(cvodePoints);
  Summary s;
  s.name = c.name;
  double logSum = 0.0;
  for (const Point& point : ours) {
    if (point.error < 3.0 * referenceFloor) {
      ++s.atReference;
      continue;
    }
    const std::optional<double> cvodeTime = timeAt(theirs, point.error);
    if (!cvodeTime) {
      (point.error < theirs.front().error ? s.beyond : s.below) += 1;
      continue;
    }
    const double ratio = point.seconds / *cvodeTime;
    std::printf("  our front point rtol %.1e, scd %.2f: CVODE needs %.4f ms, ours %.4f ms, ratio %.3f\n",
                point.rtol, -std::log10(point.error), 1e3 * *cvodeTime, 1e3 * point.seconds, ratio);
    logSum += std::log(ratio);
    const double scd = -std::log10(point.error);
    s.bestScd = s.within == 0 ? scd : std::max(s.bestScd, scd);
    s.worstScd = s.within == 0 ? scd : std::min(s.worstScd, scd);
    ++s.within;
  }
  if (s.within > 0)
    s.ratio = std::exp(logSum / s.within);
  std::printf(
      "  our time / CVODE's at equal accuracy: %.3f (geometric mean of %d front points, scd %.1f … %.1f; "
      "%d more accurate than any CVODE point, %d less accurate, %d at the reference's accuracy)\n\n",
      s.ratio, s.within, s.worstScd, s.bestScd, s.beyond, s.below, s.atReference);
  std::fflush(stdout);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--repetitions") {
      repetitions = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--only") {
      only = argv[i + 1];
    } else {
      std::fprintf(stderr, "bench_cvode_stiff: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<Case> cases;
  for (auto make : {stiff_set::vdpol, stiff_set::rober, stiff_set::hires, stiff_set::orego, stiff_set::e5,
                    stiff_set::pollu})
    cases.push_back(setCase(make()));
  cases.push_back(brusselatorCase());
  cases.push_back(chainCase());
  std::vector<Summary> table;
  for (Case& c : cases) {
    if (only.empty() || only == c.name)
      table.push_back(compare(c, repetitions));
  }
  std::printf("%-8s %-28s %s\n", "problem", "our time / CVODE's", "accuracy compared (scd), points left out");
  for (const Summary& s : table)
    std::printf("%-8s %-28.3f %.1f … %.1f, %d of %d outside CVODE's range\n", s.name.c_str(), s.ratio,
                s.worstScd, s.bestScd, s.beyond + s.below, s.within + s.beyond + s.below + s.atReference);
  return 0;
}
