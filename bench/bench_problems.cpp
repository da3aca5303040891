// bench-libs: taviro_integrator
// End-to-end runs of RADAU on standard stiff problems per tolerance (RTOL = ATOL), reporting the time
// of one integration and its seven statistics as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <stiff_problems.h>

namespace {

// Runs RADAU through its raw pointer interface on one problem per benchmark row. A factory
// function returns the problem as a plain record, and integrate() unpacks it into the call's
// arguments. Work arrays are allocated once, outside the timing, while resetting them and the
// state is part of each timed iteration. The return code and the counters are read after the loop,
// so they describe the last integration and not a sum over iterations.
struct Problem {
  int n;
  RhsFunction rhs;
  JacobianFunction jac;   // nullptr: differences
  int jacLowerBandwidth;  // n: full
  int jacUpperBandwidth;
  std::vector<double> y0;
  double xEnd;
  double atolFactor;  // ATOL = atolFactor*RTOL
};

Problem vanDerPol() {
  return {2,
          stiff::vanDerPol::rhs,
          nullptr,
          2,
          2,
          {stiff::vanDerPol::start[0], stiff::vanDerPol::start[1]},
          stiff::vanDerPol::xEnd,
          1.0};
}
Problem robertson() {
  // The absolute tolerance lies six decades below the relative one: RTOL = 1e-4 gives ATOL =
  // 1e-10.
  return {3, stiff::robertson::rhs, nullptr, 3, 3, {1.0, 0.0, 0.0}, 1e11, 1e-6};
}
Problem brusselatorBand() {
  using namespace stiff::brusselator;
  return {n, rhs, bandJac, bandwidth, bandwidth, initial(), xEnd, 1.0};
}

void integrate(benchmark::State& state, Problem (*make)()) {
  Problem p = make();
  // The benchmark argument is the negative decimal exponent: 4 gives 1e-4.
  const double tol = std::pow(10.0, -static_cast<double>(state.range(0)));
  // The sizes depend on n and the bandwidths, not on the tolerance. These must be the values
  // passed to RADAU below, or the arrays would not fit the call.
  const taviro::radau::WorkSizes sizes =
      taviro::radau::minimumWorkSizes(p.n, p.jacLowerBandwidth, p.jacUpperBandwidth, 0, 0, 0);
  std::vector<double> WORK(static_cast<size_t>(sizes.LWORK));
  std::vector<int> IWORK(static_cast<size_t>(sizes.LIWORK));
  int LWORK = static_cast<int>(sizes.LWORK), LIWORK = static_cast<int>(sizes.LIWORK);
  std::vector<double> y;
  int returnCode = 0;
  for (auto _ : state) {
    // IWORK carries the statistics out as well as the options in, so both arrays go back to zero,
    // the default options, before the next run.
    std::fill(WORK.begin(), WORK.end(), 0.0);
    std::fill(IWORK.begin(), IWORK.end(), 0);
    y = p.y0;
    int n = p.n, tolIsVector = 0, jacIsAnalytic = p.jac != nullptr, mljac = p.jacLowerBandwidth,
        mujac = p.jacUpperBandwidth, hasMass = 0, mlmas = 0, mumas = 0, callObserver = 0;
    double X = 0.0, xEnd = p.xEnd, H = 0.0, rtol = tol, atol = p.atolFactor * tol;
    RADAU(&n, p.rhs, &X, y.data(), &xEnd, &H, &rtol, &atol, &tolIsVector, p.jac, &jacIsAnalytic, &mljac,
          &mujac, nullptr, &hasMass, &mlmas, &mumas, nullptr, &callObserver, WORK.data(), &LWORK,
          IWORK.data(), &LIWORK, nullptr, nullptr, &returnCode);
    benchmark::DoNotOptimize(y.data());
  }
  if (returnCode != 1)
    state.SkipWithError("RADAU did not reach xEnd");
  const char* names[] = {"fcn", "jac", "step", "accpt", "rejct", "dec", "sol"};
  // The names must follow the order of the slots from rhsCount on: k = 0 reads fcn, k = 6 reads
  // sol.
  for (int k = 0; k < 7; ++k) {
    state.counters[names[k]] = IWORK[taviro::radau::slots::slotOffset(taviro::radau::slots::rhsCount + k)];
  }
}

}  // namespace

// Arguments 4, 6, 8 and 10, hence tolerances from 1e-4 down to 1e-10.
BENCHMARK_CAPTURE(integrate, VanDerPol, vanDerPol)->DenseRange(4, 10, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, Robertson1e11, robertson)->DenseRange(4, 10, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, BrusselatorBand, brusselatorBand)
    ->DenseRange(4, 10, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
