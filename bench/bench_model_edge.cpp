// bench-libs: taviro_driver
// The model's side of a band-mode step at the size of the large case (N = 10^5 cells, M = 2 species,
// graded grid): the right-hand side on the integrator's node-major vector and in the model's layout,
// the analytic Jacobian into the integrator's band storage (zeroed first, as at the integrator's edge), the
// two profile files of a step, and the "%e" text of a million values of the profiles' magnitudes.
//
// Release build: build/bench/bench_model_edge --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <driver/node_major.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/output.h>
#include <model/text_format.h>
#include <model/transport_layout.h>
#include <model_fixture.h>

using taviro::driver::NodeMajorBandSink;
using taviro::driver::NodeMajorLayout;
using taviro::driver::NodeMajorOrder;
using taviro::model::FileText;
using taviro::model::ModelLayout;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

// Both the mesh widths and the node-major ordering of EdgeCase take their cell count from here, so
// the two change together.
constexpr int kCells = 100000;

// The case: two species on a graded grid, a state within 50 % of 1 on every node, fields of +-1.
struct EdgeCase {
  // The order of the steps matters: the random fill comes first, the left-boundary concentrations
  // and the fields then overwrite their own entries, and the node-major copy is taken last so that
  // it holds the finished state. The fixed seed gives each run of the program the same state.
  EdgeCase() {
    ModelParameters& p = run.model;
    setUpModel(run, gradedWidths(kCells, 1e-4, 1.0001),
               {{1.0, 2.0, 1.0, 3.0, 0.5}, {0.7, -1.4, -1.0, 3.0, 0.5}}, 3.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.5, 1.5);
    double* const y = run.workspace.y;
    for (int s = 1; s < p.neq; ++s)
      y[s] = unit(random);
    for (int k = 1; k <= p.nSpecies; ++k)
      y[stateIndex(p, k, 0)] = p.cLeft[k];
    // A draw in [0.5, 1.5) maps to [-1, 1): 0.5 gives -1, 1.0 gives 0.
    for (int r = 0; r <= p.nCells; ++r)
      y[stateIndex(p, p.nSpecies + 1, r)] = 2.0 * unit(random) - 2.0;
    // Entry 0 is a filler, so that species k sits at index k as in cLeft.
    bath = {0.0, p.cLeft[1], p.cLeft[2]};
    slots.resize(static_cast<std::size_t>(p.neq));
    order.toIntegrator(y, slots.data());
  }
  Simulation run;
  // The 2 has to match the number of species handed to setUpModel.
  NodeMajorOrder order{kCells, 2, false};
  std::vector<double> bath;
  std::vector<double> slots;
};

// Built on the first call and then shared by the benchmarks that use it. They call it ahead of
// their timed loops, so the set-up is not measured.
EdgeCase& edgeCase() {
  static EdgeCase instance;
  return instance;
}

void bmRhsNodeMajor(benchmark::State& state) {
  EdgeCase& c = edgeCase();
  const ModelParameters& p = c.run.model;
  const NodeMajorLayout layout(p.nCells, p.nSpecies, c.bath.data());
  std::vector<double> f(static_cast<std::size_t>(p.neq));
  for (auto _ : state) {
    evaluateRhsIn(p, c.slots.data(), f.data(), layout, c.run.workspace.faceFluxes);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(bmRhsNodeMajor)->Name("rhs/nodeMajor")->Unit(benchmark::kMillisecond);

// Evaluates the same state as the node-major run, since slots is a reordered copy of y; both pass
// the same workspace array for the face fluxes. The difference between the two times is therefore
// the cost of the layout.
void bmRhsModelLayout(benchmark::State& state) {
  EdgeCase& c = edgeCase();
  const ModelParameters& p = c.run.model;
  std::vector<double> f(static_cast<std::size_t>(p.neq));
  for (auto _ : state) {
    evaluateRhsIn(p, c.run.workspace.y, f.data(), ModelLayout(p), c.run.workspace.faceFluxes);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(bmRhsModelLayout)->Name("rhs/modelLayout")->Unit(benchmark::kMillisecond);

void bmAnalyticJacobianBand(benchmark::State& state) {
  EdgeCase& c = edgeCase();
  const ModelParameters& p = c.run.model;
  const NodeMajorLayout layout(p.nCells, p.nSpecies, c.bath.data());
  // One row per diagonal: p = q = 4 gives 4 + 4 + 1 = 9 rows, without the p extra fill-in rows
  // that a band decomposition needs.
  const std::size_t ld = static_cast<std::size_t>(c.order.lowerBandwidth() + c.order.upperBandwidth()) + 1;
  std::vector<double> band(ld * static_cast<std::size_t>(p.neq));
  for (auto _ : state) {
    // Inside the loop on purpose: the clearing counts towards the measured time.
    std::fill(band.begin(), band.end(), 0.0);
    NodeMajorBandSink sink(c.order, false, p.nSpecies, band.data(), static_cast<int>(ld));
    analyticJacobianIn(p, c.slots.data(), layout, sink);
    benchmark::DoNotOptimize(band.data());
  }
}
BENCHMARK(bmAnalyticJacobianBand)->Name("analyticJacobian/band")->Unit(benchmark::kMillisecond);

void bmProfileFiles(benchmark::State& state) {
  EdgeCase& c = edgeCase();
  // A writable array, because mkdtemp replaces the X's in place; afterwards it holds the name of
  // the new folder.
  char pattern[] = "/tmp/taviro-bench-edge-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  c.run.resultDir = pattern;
  const ModelParameters& p = c.run.model;
  const double* const y = c.run.workspace.y;
  for (auto _ : state) {
    // The potential is recomputed in each iteration, so its cost is part of the step, along with
    // the two files.
    const std::vector<double> phi = potentialProfile(p, y);
    writeConcentrationProfile(c.run, y, 1.0);
    writeFieldAndFluxProfile(c.run, y, 1.0, phi);
  }
  // Runs after the loop, so the removal is not timed. resultDir keeps the old name until the next
  // call of this benchmark sets a new one.
  std::system(("rm -rf " + std::string(pattern)).c_str());
}
BENCHMARK(bmProfileFiles)->Name("profileFiles/step")->Unit(benchmark::kMillisecond);

void bmScientificText(benchmark::State& state) {
  std::mt19937_64 random(1);
  // Drawing the exponent uniformly spreads the magnitudes evenly over the decades from 1e-12 to
  // 1e3; drawing the values themselves would leave nearly all of them near the upper end.
  std::uniform_real_distribution<double> exponent(-12.0, 3.0);
  std::vector<double> values(1 << 20);
  for (double& v : values)
    v = std::pow(10.0, exponent(random)) * ((random() & 1) != 0 ? 1.0 : -1.0);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    // Made and destroyed within each iteration, so the cost of both is measured, and the last one
    // is gone before the stream is closed.
    FileText out(sink);
    for (double v : values) {
      out.scientific(v);
      out.character(' ');
    }
  }
  std::fclose(sink);
  // Adds a rate in values per second to the report: each iteration counts 2^20 = 1048576 values.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(values.size()));
}
BENCHMARK(bmScientificText)->Name("scientificText/1M")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
