// bench-libs: taviro_linalg
// Throughput of the LU kernels on the orders the simulation meets: the dense real and complex
// decomposition and solve at n = 606 and 1206 (the stage matrices of grids with 100 and 200 cells and
// five species), and the banded kernels at n = 606 with a narrow and a wider band.
//
// Each decomposition is timed alone (manual timing) on a fresh copy of the same random matrix, so
// the copy is not counted; a solve is timed with the copy of its right-hand side, which is n entries
// against the ~2n^2 operations of the solve. GFLOP/s counts the nominal operations of each kernel:
// (the counter GFLOP, shown as a rate per second) 2n^3/3 for a real decomposition and 8n^3/3 for a complex
// one (a complex multiply-add is four real multiplications and four additions), 2n^2 and 8n^2 for the solves,
// and for the band decomposition 2 p (p + q) per column, the multiply-adds of p rows over the p + q columns
// that fill-in can reach.
//
// Run a Release build: build/bench/bench_kernels --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <linalg/kernels.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "linalg_test_util.h"

namespace {

using linalg_test::ComplexMatrix;
using linalg_test::Matrix;
using linalg_test::Random;
using linalg_test::Vector;

constexpr std::uint64_t kSeed = 606;

void setGflops(benchmark::State& state, double flopsPerIteration) {
  state.counters["GFLOP"] =
      benchmark::Counter(flopsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Times one call of `kernel` after `prepare`, which runs outside the measured time.
template <typename Prepare, typename Kernel>
void timeEachCall(benchmark::State& state, Prepare prepare, Kernel kernel) {
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    kernel();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

double cube(double n) {
  return n * n * n;
}

// ---------------------------------------------------------------------------------------------------
// Dense

void bmDenseDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  const Matrix given = linalg_test::randomMatrix(n, n, rng);
  Matrix a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state, [&] { a.values = given.values; }, [&] { luDecompose(n, n, a.data(), ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, 2.0 * cube(n) / 3.0);
}

void bmDenseDecomposeComplex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  const ComplexMatrix given = linalg_test::randomComplexMatrix(n, n, rng);
  ComplexMatrix a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state,
      [&] {
        a.re.values = given.re.values;
        a.im.values = given.im.values;
      },
      [&] { luDecomposeComplex(n, n, a.re.data(), a.im.data(), ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, 8.0 * cube(n) / 3.0);
}

void bmDenseSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  Matrix a = linalg_test::randomMatrix(n, n, rng);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  luDecompose(n, n, a.data(), ip.data(), ier);
  const Vector b = linalg_test::randomVector(n, rng);
  Vector x = b;
  for (auto _ : state) {
    x = b;
    luSolve(n, n, a.data(), x.data(), ip.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  setGflops(state, 2.0 * n * n);
}

void bmDenseSolveComplex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  ComplexMatrix a = linalg_test::randomComplexMatrix(n, n, rng);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  luDecomposeComplex(n, n, a.re.data(), a.im.data(), ip.data(), ier);
  const linalg_test::ComplexVector b = linalg_test::randomComplexVector(n, rng);
  linalg_test::ComplexVector x = b;
  for (auto _ : state) {
    x.re = b.re;
    x.im = b.im;
    luSolveComplex(n, n, a.re.data(), a.im.data(), x.re.data(), x.im.data(), ip.data());
    benchmark::DoNotOptimize(x.re.data());
    benchmark::ClobberMemory();
  }
  setGflops(state, 8.0 * n * n);
}

// ---------------------------------------------------------------------------------------------------
// Band: arguments n, p, q.

double bandDecomposeFlops(double n, double p, double q) {
  return 2.0 * n * p * (p + q);
}
double bandSolveFlops(double n, double p, double q) {
  return 2.0 * n * (p + (p + q));
}

void bmBandDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  const Matrix given =
      linalg_test::denseToBand(linalg_test::randomMatrix(n, n, rng, p, q), n, p, q, 2 * p + q + 1, p);
  Matrix a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state, [&] { a.values = given.values; },
      [&] { bandDecompose(n, a.leadingDim, a.data(), p, q, ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, bandDecomposeFlops(n, p, q));
}

void bmBandDecomposeComplex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  const ComplexMatrix given =
      linalg_test::denseToBand(linalg_test::randomComplexMatrix(n, n, rng, p, q), n, p, q, 2 * p + q + 1, p);
  ComplexMatrix a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state,
      [&] {
        a.re.values = given.re.values;
        a.im.values = given.im.values;
      },
      [&] { bandDecomposeComplex(n, a.re.leadingDim, a.re.data(), a.im.data(), p, q, ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, 4.0 * bandDecomposeFlops(n, p, q));
}

void bmBandSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  Matrix a = linalg_test::denseToBand(linalg_test::randomMatrix(n, n, rng, p, q), n, p, q, 2 * p + q + 1, p);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  bandDecompose(n, a.leadingDim, a.data(), p, q, ip.data(), ier);
  const Vector b = linalg_test::randomVector(n, rng);
  Vector x = b;
  for (auto _ : state) {
    x = b;
    bandSolve(n, a.leadingDim, a.data(), p, q, x.data(), ip.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  setGflops(state, bandSolveFlops(n, p, q));
}

// clang-format off
BENCHMARK(bmDenseDecompose)->Arg(606)->Arg(1206)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bmDenseDecomposeComplex)->Arg(606)->Arg(1206)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bmDenseSolve)->Arg(606)->Arg(1206)->Unit(benchmark::kMicrosecond);
BENCHMARK(bmDenseSolveComplex)->Arg(606)->Arg(1206)->Unit(benchmark::kMicrosecond);
BENCHMARK(bmBandDecompose)->Args({606, 2, 2})->Args({606, 20, 20})->Args({606, 60, 60})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bmBandDecomposeComplex)->Args({606, 2, 2})->Args({606, 20, 20})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(bmBandSolve)->Args({606, 2, 2})->Args({606, 20, 20})->Unit(benchmark::kMicrosecond);
// clang-format on

}  // namespace

BENCHMARK_MAIN();
