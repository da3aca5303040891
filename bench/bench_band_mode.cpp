// bench-libs: taviro_driver nlohmann_json::nlohmann_json
// The program's band modes against its full mode, each run as a user runs it: the built `taviro` in
// batch mode (`-q --jacobian MODE -o DIR --summary FILE CASE.inp`), every result file written, and the
// wall-clock seconds of the integration taken from the summary (the observer's files included) beside the
// processor seconds of the whole process (waiting for a core on a shared machine is not the program's cost;
// the ratios in processor time are the steadier ones, and the fit uses them).
//
//  1. The standard run, examples/bir2.inp (N = 200, M = 2): full, band and band-differences, the three
//     interleaved for --repetitions rounds (default 5); medians and the ratios of the medians.
//  2. The same cell at N = 2000: band, and full once (minutes; --skip-full-2000 leaves it out).
//  3. The band mode at N = 10^3, 10^4, 10^5 on grids of the same shape (finest width the Debye length
//     divided by N/100), and the cost exponent fitted by least squares to log(time) against log(N).
//     This family shrinks the finest width with N (to 2e-13 m at N = 10^6, far below any physical
//     meaning); its steps jump at large N (the Newton iteration fails in the cells of a fraction of a
//     picometre: 513 steps at N = 10^6, 230 of them cut short). The sensible family of the guide
//     (bir2Sensible: a tenth of the Debye length, fine at the centre too) runs beside it, and at
//     N = 10^5 also with --profile-every (the profile files at the end only).
//  4. With --large: N = 10^6 on the sensible grid, --profile-every, on one thread and on four
//     (TAVIRO_TASK_THREADS) in turns, --repetitions rounds (default here 1; a run takes about a minute).
//
// The stage matrices may be factored on several threads; TAVIRO_TASK_THREADS=1 in the environment keeps
// a run on one core. Run from anywhere: build/bench/bench_band_mode [--repetitions R] [--skip-full-2000]
//
// With --compare OTHER (the taviro of another build, for instance the one before a change) only the
// large band case runs instead: N = 10^5 with the finest width Debye/1000, this build and OTHER taking
// turns for R rounds (default 3), so both see the same load; the medians, their ratio, and whether
// the two wrote the same result files (Et.dat without its column of computing seconds).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "bir2_variants.h"

namespace {

struct Run {
  double seconds = 0.0;     // wall seconds of the integration (the summary's elapsedSeconds)
  double cpuSeconds = 0.0;  // processor seconds of the whole process (start, input, files included)
  double potential = 0.0;
  nlohmann::json statistics;
};

std::string workDir;

// Processor seconds (user + system) of the finished child processes: on a shared machine the time spent
// waiting for a core is noise, the processor time is not.
double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One run of the program (by default this build's), results in DIR/out-MODE or DIR/out-OUTNAME;
// exits the benchmark when it fails.
Run runTaviro(const std::string& caseFile, const char* mode, const std::string& exe = TAVIRO_BENCH_TAVIRO_EXE,
              const std::string& outName = "", const std::string& prefix = "",
              const std::string& options = "") {
  const std::string out = workDir + "/out-" + (outName.empty() ? std::string(mode) : outName);
  const std::string summary = workDir + "/summary.json";
  const std::string command = prefix + std::string("'") + exe + "' -q --jacobian " + mode + options +
                              " -o '" + out + "' --summary '" + summary + "' '" + caseFile + "' > /dev/null";
  const double cpuBefore = childCpuSeconds();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_band_mode: %s failed\n", command.c_str());
    std::exit(1);
  }
  const nlohmann::json json = nlohmann::json::parse(readFile(summary));
  return {json["elapsedSeconds"].get<double>(), childCpuSeconds() - cpuBefore,
          json["membranePotential"].get<double>(), json["statistics"]};
}

std::string writeCase(const std::string& name, const std::string& text) {
  const std::string path = workDir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Et.dat without its third column (whole seconds of computing time), as text.
std::string timeSeriesWithoutSeconds(const std::string& path) {
  std::istringstream in(readFile(path));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int column = 1; fields >> field; ++column) {
      if (column != 3)
        out += field + " ";
    }
    out += "\n";
  }
  return out;
}

// The large band case with this build and `other` in turns.
int compareWith(const std::string& other, int rounds) {
  const std::string path = writeCase("n100000.inp", bir2With(100000, 1000));
  const std::string exes[2] = {other, TAVIRO_BENCH_TAVIRO_EXE};
  const char* names[2] = {"other", "this"};
  std::vector<double> t[2];
  std::vector<double> c[2];
  for (int r = 0; r < rounds; ++r) {
    for (int e = 0; e < 2; ++e) {
      const Run run = runTaviro(path, "band", exes[e], names[e]);
      t[e].push_back(run.seconds);
      c[e].push_back(run.cpuSeconds);
    }
  }
  bool same = timeSeriesWithoutSeconds(workDir + "/out-other/Et.dat") ==
              timeSeriesWithoutSeconds(workDir + "/out-this/Et.dat");
  for (const char* file : {"00wynC.dat", "00wynJE.dat", "cdfi.dat", "xh.dat"}) {
    same = same && readFile(workDir + "/out-other/" + file) == readFile(workDir + "/out-this/" + file);
  }
  std::printf("band mode, N = 100000, finest width Debye/1000, %d rounds in turns\n", rounds);
  std::printf("  %-6s %10s %12s  %s\n", "build", "median s", "median cpu s", "taviro");
  for (int e = 0; e < 2; ++e) {
    std::printf("  %-6s %10.3f %12.3f  %s\n", names[e], median(t[e]), median(c[e]), exes[e].c_str());
  }
  std::printf("  other/this: %.3f (cpu %.3f); result files %s\n", median(t[0]) / median(t[1]),
              median(c[0]) / median(c[1]), same ? "the same" : "DIFFERENT");
  std::system(("rm -rf '" + workDir + "'").c_str());
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  bool repetitionsGiven = false;
  bool skipFull2000 = false;
  bool large = false;
  std::string other;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) {
      repetitions = std::max(1, std::atoi(argv[++i]));
      repetitionsGiven = true;
    } else if (arg == "--skip-full-2000") {
      skipFull2000 = true;
    } else if (arg == "--large") {
      large = true;
    } else if (arg == "--compare" && i + 1 < argc) {
      other = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: bench_band_mode [--repetitions R] [--skip-full-2000] [--large] [--compare OTHER_TAVIRO]\n");
      return 1;
    }
  }
  char pattern[] = "/tmp/taviro-bench-band-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  workDir = pattern;
  if (!other.empty())
    return compareWith(other, repetitionsGiven ? repetitions : 3);

  // 1. The standard run, the three modes interleaved.
  const std::string bir2 =
      writeCase("bir2.inp", readFile(std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/bir2.inp"));
  const char* modes[] = {"full", "band", "band-differences"};
  std::vector<double> times[3];
  std::vector<double> cpu[3];
  Run last[3];
  for (int r = 0; r < repetitions; ++r) {
    for (int m = 0; m < 3; ++m) {
      last[m] = runTaviro(bir2, modes[m]);
      times[m].push_back(last[m].seconds);
      cpu[m].push_back(last[m].cpuSeconds);
    }
  }
  std::printf(
      "examples/bir2.inp (N = 200, M = 2), %d rounds, wall seconds of the integration with its files\n",
      repetitions);
  std::printf("  %-17s %10s %10s %12s %10s %22s  statistics\n", "mode", "median s", "full/mode",
              "median cpu s", "full/mode", "potential V");
  for (int m = 0; m < 3; ++m) {
    std::printf("  %-17s %10.4f %10.2f %12.4f %10.2f %22.15f  %s\n", modes[m], median(times[m]),
                median(times[0]) / median(times[m]), median(cpu[m]), median(cpu[0]) / median(cpu[m]),
                last[m].potential, last[m].statistics.dump().c_str());
  }
  std::printf("  band - full potential: %.3g V; band-differences - full: %.3g V\n\n",
              last[1].potential - last[0].potential, last[2].potential - last[0].potential);
  std::fflush(stdout);

  // 2. N = 2000.
  const std::string n2000 = writeCase("n2000.inp", bir2With(2000, 20));
  std::vector<double> band2000;
  std::vector<double> band2000Cpu;
  Run band2000Run;
  for (int r = 0; r < std::min(repetitions, 3); ++r) {
    band2000Run = runTaviro(n2000, "band");
    band2000.push_back(band2000Run.seconds);
    band2000Cpu.push_back(band2000Run.cpuSeconds);
  }
  std::printf("N = 2000 (finest width Debye/20): band median %.3f s (cpu %.3f s), potential %.15f V\n",
              median(band2000), median(band2000Cpu), band2000Run.potential);
  if (!skipFull2000) {
    const Run full2000 = runTaviro(n2000, "full");
    std::printf("  full %.1f s (cpu %.1f s), potential %.15f V: full/band %.0f (cpu %.0f)\n",
                full2000.seconds, full2000.cpuSeconds, full2000.potential,
                full2000.seconds / median(band2000), full2000.cpuSeconds / median(band2000Cpu));
  }
  std::printf("\n");
  std::fflush(stdout);

  // 3. The cost exponent of the band mode.
  const int sizes[] = {1000, 10000, 100000};
  std::vector<double> logN, logT;
  std::printf("band mode, grids of one shape (finest width Debye/(N/100))\n");
  for (int N : sizes) {
    const std::string path = writeCase("n" + std::to_string(N) + ".inp", bir2With(N, N / 100));
    std::vector<double> t;
    std::vector<double> c;
    Run run;
    for (int r = 0; r < (N >= 100000 ? 1 : std::min(repetitions, 3)); ++r) {
      run = runTaviro(path, "band");
      t.push_back(run.seconds);
      c.push_back(run.cpuSeconds);
    }
    std::printf("  N = %6d: %8.3f s (cpu %8.3f s)  steps %d  jac %d  potential %.15f V\n", N, median(t),
                median(c), run.statistics["step"].get<int>(), run.statistics["jac"].get<int>(),
                run.potential);
    std::fflush(stdout);
    logN.push_back(std::log(static_cast<double>(N)));
    logT.push_back(std::log(median(c)));
  }
  const double meanN = (logN[0] + logN[1] + logN[2]) / 3.0;
  const double meanT = (logT[0] + logT[1] + logT[2]) / 3.0;
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t i = 0; i < logN.size(); ++i) {
    sxy += (logN[i] - meanN) * (logT[i] - meanT);
    sxx += (logN[i] - meanN) * (logN[i] - meanN);
  }
  std::printf("  fitted cost exponent (processor time): time ~ N^%.3f\n", sxy / sxx);

  // The sensible family beside it.
  std::printf("band mode, the sensible grids (bir2Sensible: finest width Debye/10, fine centre)\n");
  for (int N : sizes) {
    const std::string path = writeCase("s" + std::to_string(N) + ".inp", bir2Sensible(N));
    for (const bool sparse : {false, true}) {
      if (sparse && N < 100000)
        continue;
      std::vector<double> t;
      std::vector<double> c;
      Run run;
      for (int r = 0; r < (N >= 100000 ? 1 : std::min(repetitions, 3)); ++r) {
        run = runTaviro(path, "band", TAVIRO_BENCH_TAVIRO_EXE, "", "",
                        sparse ? " --profile-every 1000000" : "");
        t.push_back(run.seconds);
        c.push_back(run.cpuSeconds);
      }
      std::printf("  N = %6d%s: %8.3f s (cpu %8.3f s)  steps %d (accepted %d)  potential %.15f V\n", N,
                  sparse ? ", --profile-every" : "", median(t), median(c), run.statistics["step"].get<int>(),
                  run.statistics["accpt"].get<int>(), run.potential);
      std::fflush(stdout);
    }
  }

  if (large) {
    // 4. N = 10^6 on the sensible grid, one thread and four in turns.
    const std::string path = writeCase("s1000000.inp", bir2Sensible(1000000));
    const int rounds = repetitionsGiven ? repetitions : 1;
    std::vector<double> t[2];
    Run run[2];
    const char* prefixes[2] = {"TAVIRO_TASK_THREADS=1 ", "TAVIRO_TASK_THREADS=4 "};
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        run[k] =
            runTaviro(path, "band", TAVIRO_BENCH_TAVIRO_EXE, "", prefixes[k], " --profile-every 1000000");
        t[k].push_back(run[k].seconds);
      }
    }
    std::printf("N = 10^6, sensible grid (Debye/20), M = 2, to the end time, --profile-every, %d round(s)\n",
                rounds);
    for (int k = 0; k < 2; ++k) {
      std::printf("  %s %8.2f s  steps %d (accepted %d)  potential %.15f V\n", prefixes[k], median(t[k]),
                  run[k].statistics["step"].get<int>(), run[k].statistics["accpt"].get<int>(),
                  run[k].potential);
    }
  }
  std::system(("rm -rf '" + workDir + "'").c_str());
  return 0;
}
