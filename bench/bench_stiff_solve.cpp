// bench-libs: taviro_integrator
// Six standard stiff problems (VDPOL, ROBER, HIRES, OREGO, E5, POLLU) through the C++ interface
// taviro::solve with analytic Jacobians, at rtol = 1e-4 ... 1e-10 and atol = rtol * scale, mapped onto
// the integrator as taviro.solve_ivp maps them: the time of one solve, the significant correct digits
// at the end point and the counters. The same problems, tolerances and measure as
// bench/python/bench_stiff.py, which runs this program beside the Python module so that the cost of
// Python callbacks shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <integrator/solve.h>

#include "stiff_set.h"

namespace {

using stiff_set::e5;
using stiff_set::hires;
using stiff_set::orego;
using stiff_set::pollu;
using stiff_set::rober;
using stiff_set::StiffProblem;
using stiff_set::vdpol;

// The tolerance taviro.solve_ivp hands the integrator for a requested rtol (python/taviro/_ivp.py):
// below 1e-3 the one whose transformation 0.1*rtol^(2/3) holds the three-stage error estimate to the
// requested rtol, (10*rtol)^(3/2), not below 2e-15; atol scales alike. The same integration as the
// Python runs, so that the two columns differ by the callbacks alone.
double integratorRtol(double rtol) {
  if (rtol >= 1e-3)
    return rtol;
  return std::min(rtol, std::max(std::pow(10.0 * rtol, 1.5), 2e-15));
}

void bmSolve(benchmark::State& state, StiffProblem (*make)()) {
  const StiffProblem p = make();
  const double rtol = std::pow(10.0, -(2.0 + static_cast<double>(state.range(0)) / 4.0));
  taviro::Problem problem;
  problem.rhs = p.rhs;
  problem.jacobian = p.jacobian;
  problem.tEnd = p.tEnd;
  problem.y0 = p.y0;
  taviro::Options options;
  options.rtol = integratorRtol(rtol);
  options.atol = options.rtol * p.scale;
  options.outputTimes = {p.tEnd};  // the end state only, as one reads an end value
  taviro::Solution solution;
  for (auto _ : state) {
    solution = taviro::solve(problem, options);
    benchmark::DoNotOptimize(solution.yFinal.data());
  }
  state.counters["rtol"] = rtol;
  state.counters["scd"] = solution.succeeded() ? stiff_set::correctDigits(p, solution.yFinal) : -1.0;
  state.counters["nfev"] = solution.statistics.rhsEvaluations;
  state.counters["njev"] = solution.statistics.jacobianEvaluations;
  state.counters["nlu"] = solution.statistics.decompositions;
  state.counters["steps"] = solution.statistics.acceptedSteps;
}

// rtol = 10^-(2 + m/4) for m = 8, 12, ..., 32: 1e-4 ... 1e-10.
#define STIFF_BENCHMARK(name, make) \
  BENCHMARK_CAPTURE(bmSolve, name, make)->DenseRange(8, 32, 4)->Unit(benchmark::kMillisecond)
STIFF_BENCHMARK(VDPOL, vdpol);
STIFF_BENCHMARK(ROBER, rober);
STIFF_BENCHMARK(HIRES, hires);
STIFF_BENCHMARK(OREGO, orego);
STIFF_BENCHMARK(E5, e5);
STIFF_BENCHMARK(POLLU, pollu);

}  // namespace

BENCHMARK_MAIN();
