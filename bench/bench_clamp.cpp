// bench-libs: taviro_driver nlohmann_json::nlohmann_json
// The cost of the clamps and of the impedance spectrum at N = 10^4, the standard example
// (examples/bir2.inp) on 10^4 cells with the finest width the Debye length divided by 100:
//
//  1. The band mode at open circuit against the same case under voltage clamp (the bordered band: the
//     current's column and the constraint's row beside the band), clamped at the open-circuit run's
//     final membrane potential; each the built `taviro` as a user runs it (-q --jacobian band), the two
//     taking turns for --repetitions rounds (default 3) so that both see the same load. Medians of the
//     processor seconds of the whole process, their ratio, and the ratio per step.
//  2. The impedance spectrum of 61 frequencies (1e-2 .. 1e12 Hz) at the initial state of the same case,
//     in this process on one core: the analytic band, then a complex bordered-band decomposition and
//     solve per frequency. Median over the rounds.
//
// Run from anywhere: build/bench/bench_clamp [--repetitions R]. TAVIRO_TASK_THREADS=1 in the
// environment keeps the program's runs on one core too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <driver/impedance.h>

#include "bir2_variants.h"
#include "standard_run.h"

namespace {

std::string workDir;

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Run {
  double cpuSeconds = 0.0;
  double potential = 0.0;
  int steps = 0;
};

Run runTaviro(const std::string& caseFile, const std::string& clamp, const std::string& outName) {
  const std::string out = workDir + "/out-" + outName;
  const std::string summary = workDir + "/summary.json";
  const std::string command = std::string("'") + TAVIRO_BENCH_TAVIRO_EXE + "' -q --jacobian band " + clamp +
                              " -o '" + out + "' --summary '" + summary + "' '" + caseFile + "' > /dev/null";
  const double before = childCpuSeconds();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_clamp: %s failed\n", command.c_str());
    std::exit(1);
  }
  const nlohmann::json json = nlohmann::json::parse(readFile(summary));
  return {childCpuSeconds() - before, json["membranePotential"].get<double>(),
          json["statistics"]["step"].get<int>()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_clamp [--repetitions R]\n");
      return 1;
    }
  }
  char pattern[] = "/tmp/taviro-bench-clamp-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  workDir = pattern;
  const std::string text = bir2With(10000, 100);
  const std::string path = workDir + "/n10000.inp";
  std::ofstream(path, std::ios::binary) << text;

  // 1. Open circuit and voltage clamp in turns: clamped at the open-circuit run's final potential and
  //    at 0 V (the potential of the initial state).
  const Run first = runTaviro(path, "", "open");
  char atFinal[64];
  std::snprintf(atFinal, sizeof atFinal, "--voltage %.17g", first.potential);
  const std::string clamps[3] = {"", atFinal, "--voltage 0"};
  const char* names[3] = {"open circuit", "voltage clamp at the final potential", "voltage clamp at 0 V"};
  std::vector<double> cpu[3];
  Run last[3];
  for (int r = 0; r < repetitions; ++r) {
    for (int c = 0; c < 3; ++c) {
      last[c] = runTaviro(path, clamps[c], "run" + std::to_string(c));
      cpu[c].push_back(last[c].cpuSeconds);
    }
  }
  std::printf("examples/bir2.inp at N = 10000 (finest width Debye/100), band mode, %d rounds in turns\n",
              repetitions);
  for (int c = 0; c < 3; ++c) {
    std::printf("  %-38s median cpu %.3f s, %3d steps, potential %.15f V", names[c], median(cpu[c]),
                last[c].steps, last[c].potential);
    if (c > 0) {
      std::printf("; /open %.3f, per step %.3f", median(cpu[c]) / median(cpu[0]),
                  (median(cpu[c]) / last[c].steps) / (median(cpu[0]) / last[0].steps));
    }
    std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);

  // 2. The impedance spectrum in this process.
  taviro::model::Simulation run;
  loadCaseQuietly(run, "n10000.inp", text, true);
  const std::vector<double> frequencies = taviro::driver::impedanceFrequencies({1e-2, 1e12, 61});
  std::vector<double> seconds;
  double checksum = 0.0;
  for (int r = 0; r < std::max(repetitions, 5); ++r) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<taviro::driver::ImpedancePoint> points =
        taviro::driver::membraneImpedance(run.model, run.workspace.y, frequencies);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    checksum = points.front().re;
  }
  std::printf(
      "impedance spectrum, 61 frequencies at N = 10000 (%d equations): median %.3f s (Re Z(0.01 Hz) "
      "%.6g Ohm m2)\n",
      run.model.neq + 1, median(seconds), checksum);
  std::system(("rm -rf '" + workDir + "'").c_str());
  return 0;
}
