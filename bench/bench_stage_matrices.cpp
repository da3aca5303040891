// bench-libs: taviro_driver taviro_reference_lu taviro_bench_openblas
// The decompositions on the stage matrices of the standard run itself (examples/bir2.inp, order 606)
// rather than on random dense ones: the Jacobian by differences at the state RADAU reaches after the
// first hundredth of the time span, shifted as the three-stage method shifts it for the step size
// RADAU proposes there (real: gamma/H - J; complex: (alpha + i beta)/H - J). These matrices are sparse
// and stay fairly sparse under elimination; the column-by-column kernels and the tiled ones leave out
// the updates of zero pivot-row entries, OpenBLAS (one thread) factors them as dense matrices.
//
// Simulation a Release build: build/bench/bench_stage_matrices --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <driver/grid.h>
#include <driver/input.h>
#include <integrator/radau.h>
#include <linalg/kernels.h>
#include <model/model.h>
#include <model/model_parameters.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "lu_timing.h"
#include "reference_lu.h"
#include "standard_run.h"

using taviro::linalg::luDecompose;
using taviro::linalg::luDecomposeComplex;
using taviro::model::evalRhs;
using taviro::model::jacobianStub;
using taviro::model::massStub;
using taviro::model::ModelParameters;

namespace {

// The shifts of the three-stage Radau IIA method: the real eigenvalue and the complex pair of the
// inverse of its coefficient matrix.
constexpr double kGamma = 3.637834252744496;
constexpr double kAlpha = 2.681082873627752;
constexpr double kBeta = 3.050430199247411;

struct StageMatrices {
  int n = 0;
  std::vector<double> E1;
  std::vector<double> E2R;
  std::vector<double> E2I;
};

void noObserver(int*, double*, double*, double*, double*, int*, int*, double*, int*, int*) {}

// The example's model, RADAU to a hundredth of the span, then the Jacobian by differences there
// (as the integrator forms it) and the two shifted matrices. The reader's echo goes to /dev/null.
StageMatrices makeStageMatrices() {
  loadStandardRunQuietly();

  ModelParameters& p = standardRun().model;
  taviro::model::Workspace& w = standardRun().workspace;
  for (int slot = 0; slot < 20; ++slot) {
    w.IWORK[slot] = 0;
    w.WORK[slot] = 0.0;
  }
  double X = 0.0;
  double xEnd = 0.01 * p.tEnd;
  double H = 1e-6;
  double rtol = 1e-3;
  double atol = 1e-9;
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  int jacLowerBandwidth = p.neq;
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  int callObserver = 0;
  int intParams = 0;
  int returnCode = 0;
  RADAU(&p.neq, evalRhs, &X, w.y, &xEnd, &H, &rtol, &atol, &tolIsVector, jacobianStub, &jacIsAnalytic,
        &jacLowerBandwidth, &jacUpperBandwidth, massStub, &hasMassMatrix, &massLowerBandwidth,
        &massUpperBandwidth, noObserver, &callObserver, w.WORK, &w.LWORK, w.IWORK, &w.LIWORK,
        simulationParams(standardRun()), &intParams, &returnCode);

  const int n = p.neq;
  std::vector<double> y(w.y, w.y + n);
  std::vector<double> f0(static_cast<std::size_t>(n));
  std::vector<double> f(static_cast<std::size_t>(n));
  std::vector<double> J(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  int neq = n;
  evalRhs(&neq, &X, y.data(), f0.data(), simulationParams(standardRun()), nullptr);
  for (int col = 0; col < n; ++col) {
    const double saved = y[static_cast<std::size_t>(col)];
    const double delta = std::sqrt(1e-16 * std::max(1e-5, std::fabs(saved)));
    y[static_cast<std::size_t>(col)] = saved + delta;
    evalRhs(&neq, &X, y.data(), f.data(), simulationParams(standardRun()), nullptr);
    for (int row = 0; row < n; ++row) {
      J[static_cast<std::size_t>(row + col * n)] =
          (f[static_cast<std::size_t>(row)] - f0[static_cast<std::size_t>(row)]) / delta;
    }
    y[static_cast<std::size_t>(col)] = saved;
  }
  StageMatrices m;
  m.n = n;
  m.E1.resize(J.size());
  m.E2R.resize(J.size());
  m.E2I.assign(J.size(), 0.0);
  for (int col = 0; col < n; ++col) {
    for (int row = 0; row < n; ++row) {
      const std::size_t at = static_cast<std::size_t>(row + col * n);
      m.E1[at] = -J[at];
      m.E2R[at] = -J[at];
    }
    const std::size_t diagonal = static_cast<std::size_t>(col + col * n);
    m.E1[diagonal] += kGamma / H;
    m.E2R[diagonal] += kAlpha / H;
    m.E2I[diagonal] = kBeta / H;
  }
  return m;
}

const StageMatrices& stageMatrices() {
  static const StageMatrices matrices = makeStageMatrices();
  return matrices;
}

template <Kernel kernel>
void bmReal(benchmark::State& state) {
  const StageMatrices& given = stageMatrices();
  const int n = given.n;
  std::vector<double> a = given.E1;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state, [&] { a = given.E1; },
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
}

template <Kernel kernel>
void bmComplex(benchmark::State& state) {
  const StageMatrices& given = stageMatrices();
  const int n = given.n;
  std::vector<double> ar = given.E2R;
  std::vector<double> ai = given.E2I;
  std::vector<std::complex<double>> givenZ(given.E2R.size());
  for (std::size_t i = 0; i < givenZ.size(); ++i) {
    givenZ[i] = {given.E2R[i], given.E2I[i]};
  }
  std::vector<std::complex<double>> z = givenZ;
  std::vector<int> ip(static_cast<std::size_t>(n));
  int ier = 0;
  timeEachCall(
      state,
      [&] {
        if constexpr (kernel == Kernel::openblas) {
          z = givenZ;
        } else {
          ar = given.E2R;
          ai = given.E2I;
        }
      },
      [&] {
        if constexpr (kernel == Kernel::taviro) {
          luDecomposeComplex(n, n, ar.data(), ai.data(), ip.data(), ier);
        } else if constexpr (kernel == Kernel::columnByColumn) {
          reference_lu::decomposeComplex(n, n, ar.data(), ai.data(), ip.data(), ier);
        } else {
          zgetrf_(&n, &n, z.data(), &n, ip.data(), &ier);
        }
      });
  if (ier != 0) {
    state.SkipWithError("singular");
  }
}

// clang-format off
BENCHMARK_TEMPLATE(bmReal, Kernel::taviro)->Name("bir2Stage/real/taviro")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmReal, Kernel::columnByColumn)->Name("bir2Stage/real/columnByColumn")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmReal, Kernel::openblas)->Name("bir2Stage/real/openblas")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::taviro)->Name("bir2Stage/complex/taviro")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::columnByColumn)->Name("bir2Stage/complex/columnByColumn")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(bmComplex, Kernel::openblas)->Name("bir2Stage/complex/openblas")->UseManualTime()->Unit(benchmark::kMillisecond);
// clang-format on

}  // namespace

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  stageMatrices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
