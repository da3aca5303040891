// bench-libs: taviro_stage taviro_reference_lu taviro_bench_openblas
// The dense decompositions side by side with OpenBLAS (LAPACK dgetrf and zgetrf, one thread) and with the
// column-by-column kernels they reproduce bit for bit, at n = 606, 1206 and 2406 (the column-by-column
// kernels at the two smaller orders only: at 2406 one complex decomposition takes seconds). Then a stage
// set, one real and three complex matrices of order 606 as the seven-stage method factors them, once
// on the worker pool of the stage sets and once one matrix after another, beside OpenBLAS factoring the
// four one after another on one core.
//
// Each decomposition is timed alone (manual timing) on a fresh copy of the same random matrix. The
// counter GFLOP counts 2n^3/3 per real and 8n^3/3 per complex decomposition (four real multiplications
// and four additions per complex multiply-add).
//
// Times on shared machines drift between runs; compare variants within one run, interleaved:
//   build/bench/bench_lu_peers --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <linalg/kernels.h>
#include <stage/internal/task_set.h>

#include <chrono>
#include <complex>
#include <cstdint>
#include <vector>

#include "linalg_test_util.h"
#include "lu_timing.h"
#include "reference_lu.h"

using taviro::linalg::luDecompose;
using taviro::linalg::luDecomposeComplex;

namespace {

using linalg_test::ComplexMatrix;
using linalg_test::Matrix;
using linalg_test::Random;

constexpr std::uint64_t kSeed = 606;

double cube(double n) {
  return n * n * n;
}

void setGflops(benchmark::State& state, double flopsPerIteration) {
  state.counters["GFLOP"] =
      benchmark::Counter(flopsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<std::complex<double>> interleaved(const ComplexMatrix& a, int n) {
  std::vector<std::complex<double>> z(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  for (int col = 1; col <= n; ++col) {
    for (int row = 1; row <= n; ++row) {
      z[static_cast<std::size_t>((row - 1) + (col - 1) * n)] = {a.re(row, col), a.im(row, col)};
    }
  }
  return z;
}

// ---------------------------------------------------------------------------------------------------
// One decomposition: argument n.

template <Kernel kernel>
void bmReal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  const Matrix given = linalg_test::randomMatrix(n, n, rng);
  Matrix a = given;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state, [&] { a = given; },
      [&] {
        if constexpr (kernel == Kernel::taviro) {
          luDecompose(n, n, a.data(), ip.data(), ier);
        } else if constexpr (kernel == Kernel::columnByColumn) {
          reference_lu::decompose(n, n, a.data(), ip.data(), ier);
        } else {
          dgetrf_(&n, &n, a.data(), &n, ip.data(), &ier);
        }
      });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, 2.0 * cube(n) / 3.0);
}

template <Kernel kernel>
void bmComplex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Random rng(kSeed);
  const ComplexMatrix given = linalg_test::randomComplexMatrix(n, n, rng);
  ComplexMatrix a = given;
  const std::vector<std::complex<double>> givenZ = interleaved(given, n);
  std::vector<std::complex<double>> z = givenZ;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state,
      [&] {
        if constexpr (kernel == Kernel::openblas) {
          z = givenZ;
        } else {
          a = given;
        }
      },
      [&] {
        if constexpr (kernel == Kernel::taviro) {
          luDecomposeComplex(n, n, a.re.data(), a.im.data(), ip.data(), ier);
        } else if constexpr (kernel == Kernel::columnByColumn) {
          reference_lu::decomposeComplex(n, n, a.re.data(), a.im.data(), ip.data(), ier);
        } else {
          zgetrf_(&n, &n, z.data(), &n, ip.data(), &ier);
        }
      });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
  setGflops(state, 8.0 * cube(n) / 3.0);
}

// ---------------------------------------------------------------------------------------------------
// A stage set of the seven-stage method: one real and three complex matrices of order 606.

constexpr int kSetOrder = 606;
constexpr int kSetPairs = 3;

struct StageSetMatrices {
  explicit StageSetMatrices(Random& rng)
      : real(linalg_test::randomMatrix(kSetOrder, kSetOrder, rng)),
        complex{linalg_test::randomComplexMatrix(kSetOrder, kSetOrder, rng),
                linalg_test::randomComplexMatrix(kSetOrder, kSetOrder, rng),
                linalg_test::randomComplexMatrix(kSetOrder, kSetOrder, rng)} {}
  Matrix real;
  ComplexMatrix complex[kSetPairs];
};

struct StageSetWork {
  explicit StageSetWork(const StageSetMatrices& given) : matrices(given) {}
  StageSetMatrices matrices;
  std::vector<int> pivots[kSetPairs + 1] = {std::vector<int>(kSetOrder), std::vector<int>(kSetOrder),
                                            std::vector<int>(kSetOrder), std::vector<int>(kSetOrder)};
  int IER[kSetPairs + 1] = {};
};

// Task i < kSetPairs: complex matrix i; task kSetPairs: the real one (the longest tasks first, as the
// stage sets order them).
void decomposeSetMember(void* context, int task) {
  StageSetWork& work = *static_cast<StageSetWork*>(context);
  const int n = kSetOrder;
  int* ip = work.pivots[task].data();
  if (task < kSetPairs) {
    ComplexMatrix& a = work.matrices.complex[task];
    luDecomposeComplex(n, n, a.re.data(), a.im.data(), ip, work.IER[task]);
  } else {
    luDecompose(n, n, work.matrices.real.data(), ip, work.IER[task]);
  }
}

enum class SetRun { workerPool, oneAfterAnother, openblasOneAfterAnother };

template <SetRun run>
void bmStageSet(benchmark::State& state) {
  Random rng(kSeed);
  const StageSetMatrices given(rng);
  StageSetWork work(given);
  const int n = kSetOrder;
  std::vector<double> blasReal;
  std::vector<std::complex<double>> blasComplex[kSetPairs];
  const std::vector<double> givenReal(given.real.values);
  std::vector<std::complex<double>> givenComplex[kSetPairs];
  for (int pair = 0; pair < kSetPairs; ++pair) {
    givenComplex[pair] = interleaved(given.complex[pair], n);
  }
  timeEachCall(
      state,
      [&] {
        if constexpr (run == SetRun::openblasOneAfterAnother) {
          blasReal = givenReal;
          for (int pair = 0; pair < kSetPairs; ++pair) {
            blasComplex[pair] = givenComplex[pair];
          }
        } else {
          work.matrices = given;
        }
      },
      [&] {
        if constexpr (run == SetRun::workerPool) {
          taviro::stage::internal::runTaskSet(kSetPairs + 1, decomposeSetMember, &work);
        } else if constexpr (run == SetRun::oneAfterAnother) {
          for (int task = kSetPairs; task >= 0; --task) {
            decomposeSetMember(&work, task);
          }
        } else {
          dgetrf_(&n, &n, blasReal.data(), &n, work.pivots[kSetPairs].data(), &work.IER[kSetPairs]);
          for (int pair = 0; pair < kSetPairs; ++pair) {
            zgetrf_(&n, &n, blasComplex[pair].data(), &n, work.pivots[pair].data(), &work.IER[pair]);
          }
        }
      });
  state.counters["threads"] = run == SetRun::workerPool ? taviro::stage::internal::taskSetWidth() : 1;
  setGflops(state, (2.0 + kSetPairs * 8.0) * cube(n) / 3.0);
}

// clang-format off
BENCHMARK_TEMPLATE(bmReal, Kernel::taviro)->Name("decompose/real/taviro")
    ->Arg(606)->Arg(1206)->Arg(2406)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmReal, Kernel::openblas)->Name("decompose/real/openblas")
    ->Arg(606)->Arg(1206)->Arg(2406)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmReal, Kernel::columnByColumn)->Name("decompose/real/columnByColumn")
    ->Arg(606)->Arg(1206)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::taviro)->Name("decompose/complex/taviro")
    ->Arg(606)->Arg(1206)->Arg(2406)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::openblas)->Name("decompose/complex/openblas")
    ->Arg(606)->Arg(1206)->Arg(2406)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::columnByColumn)->Name("decompose/complex/columnByColumn")
    ->Arg(606)->Arg(1206)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmStageSet, SetRun::workerPool)->Name("stageSet606/taviro/workerPool")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmStageSet, SetRun::oneAfterAnother)->Name("stageSet606/taviro/oneAfterAnother")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmStageSet, SetRun::openblasOneAfterAnother)->Name("stageSet606/openblas/oneAfterAnother")
    ->UseManualTime()->Unit(benchmark::kMillisecond);
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  // OpenBLAS's own threads would spin beside ours and slow every other kernel of the process.
  openblas_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
