// bench-libs: taviro_linalg taviro_reference_lu
// Throughput of the LU kernels at the sizes of the simulation's stage matrices: the dense real and
// complex decomposition and solve at n = 606 and 1206 (the order (M + 1)(N + 2) of five species on 99
// and 199 cells), and the banded kernels at n = 606 with a narrow and two wider bands and at the order
// 300006 of the large band case (two species on 10^5 cells, p = q = 4). Each band kernel runs beside
// the straightforward kernel of tests/support/reference_band.h (".../straightforward", the same bits,
// every step a plain loop over memory), and the real and complex solve in one pass beside the two
// solves one after the other: the ratios of those pairs are the gains of the production forms.
//
// Each decomposition is timed alone (manual timing) on a fresh copy of the same random matrix, so the
// copy is not counted; a solve is timed with the copy of its right-hand side, n entries against the
// ~2n^2 operations of the solve. Real and complex runs share one template per kernel.
//
// The counter GFLOP, shown as a rate per second, counts the nominal operations of each kernel: 2n^3/3
// for a real decomposition and 8n^3/3 for a complex one (a complex multiply-add is four real
// multiplications and four additions), 2n^2 and 8n^2 for the solves, and for a band decomposition
// 2 p (p + q) per column (times 4 if complex), the multiply-adds of p rows over the p + q columns that
// fill-in can reach; a band solve 2 (2p + q) per column.
//
// Simulation a Release build: build/bench/bench_kernels --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <linalg/kernels.h>

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "linalg_test_util.h"

using taviro::linalg::bandSolveRealAndComplex;

namespace {

using linalg_test::ComplexMatrix;
using linalg_test::Matrix;
using linalg_test::Random;

constexpr std::uint64_t kSeed = 606;

// Real operations per operation of the kernel's arithmetic: a complex multiply-add is four real
// multiplications and four additions.
template <typename M>
constexpr double kFlopFactor = std::is_same_v<M, ComplexMatrix> ? 4.0 : 1.0;

void setGflops(benchmark::State& state, double flopsPerIteration) {
  state.counters["GFLOP"] =
      benchmark::Counter(flopsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Times each call of `kernel` alone, on a fresh copy of `given`.
template <typename M, typename Kernel>
void timeEachCall(benchmark::State& state, const M& given, M& work, Kernel kernel) {
  for (auto _ : state) {
    work = given;
    const auto start = std::chrono::steady_clock::now();
    kernel();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

// Solves the same right-hand side again and again (its copy included in the time).
template <typename M, typename Solve>
void timeSolves(benchmark::State& state, int n, Random& rng, Solve solve) {
  const auto b = linalg_test::randomVectorOf<M>(n, rng);
  auto x = b;
  for (auto _ : state) {
    x = b;
    solve(x);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}

double cube(double n) {
  return n * n * n;
}

// ---------------------------------------------------------------------------------------------------
// Dense: argument n.

template <typename M>
void bmDenseDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  const M given = linalg_test::randomOf<M>(n, n, rng, n - 1, n - 1);
  M a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(state, given, a, [&] { linalg_test::decomposeDense(n, a, ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, kFlopFactor<M> * 2.0 * cube(n) / 3.0);
}

template <typename M>
void bmDenseSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  M a = linalg_test::randomOf<M>(n, n, rng, n - 1, n - 1);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  linalg_test::decomposeDense(n, a, ip.data(), ier);
  timeSolves<M>(state, n, rng, [&](auto& x) { linalg_test::solveDense(n, a, x, ip.data()); });
  setGflops(state, kFlopFactor<M> * 2.0 * n * n);
}

// ---------------------------------------------------------------------------------------------------
// Band: arguments n, p, q. The matrix is made in band storage directly (a full array of order 300006
// would not fit), uniform entries in the band, the fill-in rows and every place outside the matrix
// holding the sentinel.

template <typename M>
M randomBand(int n, int p, int q, Random& rng) {
  const int d = p + q + 1;
  M band(2 * p + q + 1, n);
  for (linalg_test::Matrix* part : linalg_test::parts(band)) {
    for (int col = 1; col <= n; ++col) {
      for (int r = p + 1; r <= 2 * p + q + 1; ++r) {
        const int row = r + col - d;
        if (row >= 1 && row <= n) {
          (*part)(r, col) = rng.uniform();
        }
      }
    }
  }
  return band;
}

enum class Kernels { production, straightforward };

template <typename M, Kernels K>
void decomposeWith(int n, M& a, int p, int q, int* ip, int& ier) {
  if constexpr (K == Kernels::production) {
    linalg_test::decomposeBand(n, a, p, q, ip, ier);
  } else {
    linalg_test::referenceDecomposeBand(n, a, p, q, ip, ier);
  }
}

template <typename M, Kernels K, typename V>
void solveWith(int n, const M& a, int p, int q, V& x, const int* ip) {
  if constexpr (K == Kernels::production) {
    linalg_test::solveBand(n, a, p, q, x, ip);
  } else {
    linalg_test::referenceSolveBand(n, a, p, q, x, ip);
  }
}

template <typename M, Kernels K>
void bmBandDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  const M given = randomBand<M>(n, p, q, rng);
  M a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(state, given, a, [&] { decomposeWith<M, K>(n, a, p, q, ip.data(), ier); });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, kFlopFactor<M> * 2.0 * n * p * (p + q));
}

template <typename M, Kernels K>
void bmBandSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  M a = randomBand<M>(n, p, q, rng);
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  linalg_test::decomposeBand(n, a, p, q, ip.data(), ier);
  timeSolves<M>(state, n, rng, [&](auto& x) { solveWith<M, K>(n, a, p, q, x, ip.data()); });
  setGflops(state, kFlopFactor<M> * 2.0 * n * (p + (p + q)));
}

// A real and a complex system of one shape: in one pass (onePass) or one solve after the other.
template <bool OnePass>
void bmBandSolvePair(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int p = static_cast<int>(state.range(1));
  const int q = static_cast<int>(state.range(2));
  Random rng(kSeed);
  Matrix a = randomBand<Matrix>(n, p, q, rng);
  ComplexMatrix c = randomBand<ComplexMatrix>(n, p, q, rng);
  std::vector<int> ip(static_cast<std::size_t>(n));
  std::vector<int> ipc(static_cast<std::size_t>(n));
  int ier = 0;
  linalg_test::decomposeBand(n, a, p, q, ip.data(), ier);
  linalg_test::decomposeBand(n, c, p, q, ipc.data(), ier);
  const linalg_test::Vector b = linalg_test::randomVector(n, rng);
  const linalg_test::ComplexVector bc = linalg_test::randomComplexVector(n, rng);
  linalg_test::Vector x = b;
  linalg_test::ComplexVector xc = bc;
  for (auto _ : state) {
    x = b;
    xc = bc;
    if constexpr (OnePass) {
      bandSolveRealAndComplex(n, a.leadingDim, a.data(), c.re.data(), c.im.data(), p, q, x.data(),
                              xc.re.data(), xc.im.data(), ip.data(), ipc.data());
    } else {
      linalg_test::solveBand(n, a, p, q, x, ip.data());
      linalg_test::solveBand(n, c, p, q, xc, ipc.data());
    }
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(xc);
    benchmark::ClobberMemory();
  }
  setGflops(state, 5.0 * 2.0 * n * (p + (p + q)));
}

// clang-format off
BENCHMARK_TEMPLATE(bmDenseDecompose, Matrix)->Name("denseDecompose/real")->Arg(606)->Arg(1206)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmDenseDecompose, ComplexMatrix)->Name("denseDecompose/complex")->Arg(606)->Arg(1206)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmDenseSolve, Matrix)->Name("denseSolve/real")->Arg(606)->Arg(1206)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmDenseSolve, ComplexMatrix)->Name("denseSolve/complex")->Arg(606)->Arg(1206)
    ->Unit(benchmark::kMicrosecond);
#define BAND_SHAPES ->Args({606, 2, 2})->Args({606, 20, 20})->Args({300006, 4, 4})
BENCHMARK_TEMPLATE(bmBandDecompose, Matrix, Kernels::production)->Name("bandDecompose/real")
    BAND_SHAPES->Args({606, 60, 60})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandDecompose, Matrix, Kernels::straightforward)->Name("bandDecompose/real/straightforward")
    BAND_SHAPES->Args({606, 60, 60})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandDecompose, ComplexMatrix, Kernels::production)->Name("bandDecompose/complex")
    BAND_SHAPES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandDecompose, ComplexMatrix, Kernels::straightforward)
    ->Name("bandDecompose/complex/straightforward")BAND_SHAPES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolve, Matrix, Kernels::production)->Name("bandSolve/real")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolve, Matrix, Kernels::straightforward)->Name("bandSolve/real/straightforward")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolve, ComplexMatrix, Kernels::production)->Name("bandSolve/complex")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolve, ComplexMatrix, Kernels::straightforward)->Name("bandSolve/complex/straightforward")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolvePair, true)->Name("bandSolve/realAndComplex/onePass")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(bmBandSolvePair, false)->Name("bandSolve/realAndComplex/twoSolves")
    BAND_SHAPES->Unit(benchmark::kMicrosecond);
#undef BAND_SHAPES
// clang-format on

}  // namespace

BENCHMARK_MAIN();
