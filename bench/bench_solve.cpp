// bench-libs: taviro_integrator
// The cost of the C++ interface over the raw entry: taviro::solve against a RADAU call on the same
// problem with the same options, on small problems where the interface's share is largest (Van der
// Pol, n = 2; Robertson to 1e11, n = 3), at RTOL = 1e-6 and 1e-10, and for comparison on a larger one.
//
// Both sides do what a user of each must do per integration: the raw call allocates its work arrays
// of the minimum size and zeroes the option slots; solve() checks the problem, allocates, routes the
// callbacks through std::function and collects its outputs in an observer. Variants of solve():
//   end    only the state at tEnd (Options::outputTimes = {tEnd}): the fixed cost of the interface;
//   steps  the default, the state after every step;
//   dense  every step and the dense solution (the coefficients of every step copied).
// "Pairs" runs raw and solve alternately within each iteration and reports the median of the ratios
// solve/raw of the pairs in processor time (the machine is shared and noisy; ratios of neighbouring
// runs are stable).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <integrator/solve.h>
#include <stiff_problems.h>

namespace {

struct Case {
  int n;
  RhsFunction rawRhs;
  taviro::RhsCallable rhs;
  std::vector<double> y0;
  double xEnd;
  double atolFactor;  // ATOL = atolFactor*RTOL
};

Case vanDerPol() {
  using namespace stiff::vanDerPol;
  return {2,
          rhs,
          [](double, std::span<const double> y, std::span<double> f) {
            f[0] = y[1];
            f[1] = ((1 - y[0] * y[0]) * y[1] - y[0]) / eps;
          },
          {start[0], start[1]},
          xEnd,
          1.0};
}

Case robertson() {
  return {3,
          stiff::robertson::rhs,
          [](double, std::span<const double> y, std::span<double> f) {
            f[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
            f[2] = 3e7 * y[1] * y[1];
            f[1] = -f[0] - f[2];
          },
          {1.0, 0.0, 0.0},
          1e11,
          1e-6};
}

// A larger one for comparison: the Brusselator with diffusion, n = 64, its Jacobian by differences
// (full), where the linear algebra outweighs the interface.
Case brusselator() {
  using namespace stiff::brusselator;
  return {n,
          rhs,
          [](double t, std::span<const double> y, std::span<double> f) {
            int size = n;
            rhs(&size, &t, const_cast<double*>(y.data()), f.data(), nullptr, nullptr);
          },
          initial(),
          xEnd,
          1.0};
}

// One raw integration as a user would write it: minimum work arrays, every option at its default.
int rawRun(const Case& c, double tol, std::vector<double>& y) {
  const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(c.n, c.n, c.n, 0, 0, 0);
  std::vector<double> WORK(static_cast<size_t>(sizes.LWORK), 0.0);
  std::vector<int> IWORK(static_cast<size_t>(sizes.LIWORK), 0);
  int LWORK = static_cast<int>(sizes.LWORK), LIWORK = static_cast<int>(sizes.LIWORK);
  y = c.y0;
  int n = c.n, tolIsVector = 0, jacIsAnalytic = 0, mljac = c.n, mujac = c.n, hasMass = 0, mlmas = 0,
      mumas = 0, callObserver = 0, returnCode = 0;
  double X = 0.0, xEnd = c.xEnd, H = 0.0, rtol = tol, atol = c.atolFactor * tol;
  RADAU(&n, c.rawRhs, &X, y.data(), &xEnd, &H, &rtol, &atol, &tolIsVector, nullptr, &jacIsAnalytic, &mljac,
        &mujac, nullptr, &hasMass, &mlmas, &mumas, nullptr, &callObserver, WORK.data(), &LWORK, IWORK.data(),
        &LIWORK, nullptr, nullptr, &returnCode);
  return returnCode;
}

enum class Variant { end, steps, dense };

taviro::Solution solveRun(const Case& c, double tol, Variant variant) {
  taviro::Problem problem;
  problem.rhs = c.rhs;
  problem.t0 = 0.0;
  problem.tEnd = c.xEnd;
  problem.y0 = c.y0;
  taviro::Options options;
  options.rtol = tol;
  options.atol = c.atolFactor * tol;
  if (variant == Variant::end)
    options.outputTimes = {c.xEnd};
  options.denseOutput = variant == Variant::dense;
  return taviro::solve(problem, options);
}

double tolerance(const benchmark::State& state) {
  return std::pow(10.0, -static_cast<double>(state.range(0)));
}

void raw(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  std::vector<double> y;
  for (auto _ : state) {
    if (rawRun(c, tolerance(state), y) != taviro::radau::codes::endReached)
      state.SkipWithError("RADAU did not reach xEnd");
    benchmark::DoNotOptimize(y.data());
  }
}

void solve(benchmark::State& state, Case (*make)(), Variant variant) {
  const Case c = make();
  for (auto _ : state) {
    const taviro::Solution s = solveRun(c, tolerance(state), variant);
    if (s.status != taviro::Status::success)
      state.SkipWithError("solve did not reach tEnd");
    benchmark::DoNotOptimize(s.yFinal.data());
  }
}

// Raw and solve (outputs at tEnd only, and after every step) alternately; the medians of the ratios.
void pairs(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  const double tol = tolerance(state);
  std::vector<double> endRatios, stepRatios;
  std::vector<double> y;
  // Processor time of the process: on a shared machine wall time also counts the time the run waited
  // for a core, which is noise here.
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  for (auto _ : state) {
    const double t0 = now();
    rawRun(c, tol, y);
    const double t1 = now();
    const taviro::Solution end = solveRun(c, tol, Variant::end);
    const double t2 = now();
    const taviro::Solution steps = solveRun(c, tol, Variant::steps);
    const double t3 = now();
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(end.yFinal.data());
    benchmark::DoNotOptimize(steps.yFinal.data());
    if (end.yFinal != y || steps.yFinal != y)
      state.SkipWithError("solve and RADAU differ");
    endRatios.push_back((t2 - t1) / (t1 - t0));
    stepRatios.push_back((t3 - t2) / (t1 - t0));
  }
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["solveEnd/raw"] = median(endRatios);
  state.counters["solveSteps/raw"] = median(stepRatios);
}

}  // namespace

BENCHMARK_CAPTURE(raw, VanDerPol, vanDerPol)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, VanDerPol_end, vanDerPol, Variant::end)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, VanDerPol_steps, vanDerPol, Variant::steps)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, VanDerPol_dense, vanDerPol, Variant::dense)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(raw, Robertson1e11, robertson)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, Robertson1e11_end, robertson, Variant::end)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, Robertson1e11_steps, robertson, Variant::steps)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(solve, Robertson1e11_dense, robertson, Variant::dense)
    ->Arg(6)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pairs, VanDerPol, vanDerPol)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pairs, Robertson1e11, robertson)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pairs, Brusselator, brusselator)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
