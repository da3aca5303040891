// bench-libs: taviro_driver
// The run time of the refined transient example against the standard one: examples/bir2.inp (grid
// fine at the boundaries, gridMode 2) and examples/bir2-transient.inp (fine at the centre too,
// gridMode 5), each run in full as the program runs it (input, grid, integration, every result file,
// into a temporary folder), with the console sent to /dev/null.
//
// "pairs" runs the two alternately within each iteration and reports the median of the ratios
// transient/standard of the pairs (the machine is shared and noisy; ratios of neighbouring runs are
// stable), with the steps of each run as counters.
//
// Run from a Release build: build/bench/bench_examples --benchmark_min_time=1x  (one iteration = one pair)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <driver/input.h>
#include <driver/run_case.h>
#include <model/simulation.h>

using taviro::model::Simulation;

namespace {

struct RunResult {
  double seconds = 0;
  int steps = 0;
};

std::string exampleText(const char* name) {
  std::ifstream in(std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One whole run of the example, its console lines to /dev/null and its files into `folder`.
RunResult runExample(const char* name, const std::string& text, const std::string& folder) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int nowhere = open("/dev/null", O_WRONLY);
  dup2(nowhere, STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  RunResult result;
  {
    Simulation run;
    run.resultDir = folder;
    taviro::driver::runCase(run, name, text, taviro::driver::RunOptions{});
    result.steps = taviro::driver::integratorStatistics(run)[2];  // IWORK(16): steps
  }
  std::fflush(stdout);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dup2(console, STDOUT_FILENO);
  close(nowhere);
  close(console);
  return result;
}

void bmExamplePairs(benchmark::State& state) {
  const std::string standard = exampleText("bir2.inp");
  const std::string transient = exampleText("bir2-transient.inp");
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("taviro-bench-examples-" + std::to_string(getpid())))
          .string();
  std::vector<double> ratios, standardSeconds, transientSeconds;
  RunResult a, b;
  for (auto _ : state) {
    a = runExample("bir2.inp", standard, folder);
    b = runExample("bir2-transient.inp", transient, folder);
    standardSeconds.push_back(a.seconds);
    transientSeconds.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["bir2_s"] = median(standardSeconds);
  state.counters["transient_s"] = median(transientSeconds);
  state.counters["bir2_steps"] = a.steps;
  state.counters["transient_steps"] = b.steps;
}

}  // namespace

BENCHMARK(bmExamplePairs)->Name("examples/transient-over-bir2")->Unit(benchmark::kSecond)->Iterations(5);

BENCHMARK_MAIN();
