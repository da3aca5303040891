// bench-libs: taviro_linalg Threads::Threads
// The band LU split in two blocks (linalg/band_partitioned.h) beside the sequential kernels, at the
// stage matrices of the large band cases (two species, p = q = 4: order 300006 for N = 10^5 and
// 3000006 for N = 10^6), real and complex, and the streaming floor of each kernel on this machine.
//
// For each kernel, rounds taking turns (so that all see the same load on a shared machine), medians:
//   sequential   bandDecompose / bandSolve (and the complex ones)
//   split, 1     the split's phases one after the other on one thread (its extra work)
//   split, 2     the two blocks on two threads (std::thread here; the program uses its worker pool)
// and the floor: the bytes a kernel must move at least (a decomposition reads and writes the band
// storage once, 8 (2p + q + 1) bytes per column and part; a solve reads the factors once) over the
// bandwidth measured on the same bytes (a copy of the storage for the decomposition, a sum over it for
// the solve). The ratio "seq/floor" is how far the sequential kernel is from what memory allows.
//
// Usage: build/bench/bench_band_partitioned [--rounds R] [--large]   (--large adds N = 10^6)
#include <linalg/band_partitioned.h>
#include <linalg/kernels.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "linalg_test_util.h"

namespace {

using namespace taviro::linalg;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One part of a band matrix of order n in storage of leading dimension ld: uniform entries in the
// band and a diagonal that keeps the pivots mostly on it, as in a stage matrix shift*I - J.
std::vector<double> randomBand(int n, int ld, int p, int q, linalg_test::Random& rng, double diagonal) {
  std::vector<double> a(static_cast<std::size_t>(ld) * static_cast<std::size_t>(n), 0.0);
  const int d = p + q + 1;
  for (int j = 1; j <= n; ++j) {
    for (int i = std::max(1, j - q); i <= std::min(n, j + p); ++i) {
      double& entry = a[static_cast<std::size_t>(i - j + d - 1) + static_cast<std::size_t>(j - 1) * ld];
      entry = rng.uniform() + (i == j ? diagonal : 0.0);
    }
  }
  return a;
}

struct Kind {
  bool complex;
  const char* name;
};

struct Timings {
  std::vector<double> decompose[3];
  std::vector<double> solve[3];
  std::vector<double> copy;
  std::vector<double> read;
};

volatile double sink = 0.0;

void runCase(int n, int rounds, const Kind& kind) {
  const int p = 4;
  const int q = 4;
  const int ld = std::max(2 * p + q + 1, 2 * q + p + 1);
  linalg_test::Random rng(42);
  const std::vector<double> givenRe = randomBand(n, ld, p, q, rng, 2.0);
  const std::vector<double> givenIm =
      kind.complex ? randomBand(n, ld, p, q, rng, 0.0) : std::vector<double>{};
  std::vector<double> re = givenRe;
  std::vector<double> im = givenIm;
  std::vector<double> copyTarget(givenRe.size());
  std::vector<int> ip(static_cast<std::size_t>(n));
  std::vector<double> b(static_cast<std::size_t>(n));
  std::vector<double> bi(static_cast<std::size_t>(n));
  const BandPartition plan = planBandPartition(n, ld, p, q, 2);
  const int parts = kind.complex ? 2 : 1;
  Timings t;
  for (int round = 0; round < rounds; ++round) {
    for (int variant = 0; variant < 3; ++variant) {
      re = givenRe;
      im = givenIm;
      int ier = 0;
      auto start = Clock::now();
      if (variant == 0) {
        if (kind.complex)
          bandDecomposeComplex(n, ld, re.data(), im.data(), p, q, ip.data(), ier);
        else
          bandDecompose(n, ld, re.data(), p, q, ip.data(), ier);
      } else {
        BandPartitionScratch scratch;
        int blockIER[2] = {0, 0};
        const auto block = [&](int k) {
          if (kind.complex)
            bandPartitionDecomposeBlockComplex(plan, re.data(), im.data(), ip.data(), k, scratch,
                                               blockIER[k]);
          else
            bandPartitionDecomposeBlock(plan, re.data(), ip.data(), k, scratch, blockIER[k]);
        };
        if (variant == 1) {
          block(0);
          block(1);
        } else {
          std::thread other(block, 1);
          block(0);
          other.join();
        }
        if (kind.complex)
          bandPartitionDecomposeSeparatorComplex(plan, re.data(), im.data(), ip.data(), blockIER, scratch,
                                                 ier);
        else
          bandPartitionDecomposeSeparator(plan, re.data(), ip.data(), blockIER, scratch, ier);
      }
      t.decompose[variant].push_back(seconds(start));
      if (ier != 0) {
        std::fprintf(stderr, "bench_band_partitioned: IER = %d\n", ier);
        std::exit(1);
      }
      for (int i = 0; i < n; ++i) {
        b[static_cast<std::size_t>(i)] = 1.0 + 1e-6 * i;
        bi[static_cast<std::size_t>(i)] = 0.5;
      }
      start = Clock::now();
      if (variant == 0) {
        if (kind.complex)
          bandSolveComplex(n, ld, re.data(), im.data(), p, q, b.data(), bi.data(), ip.data());
        else
          bandSolve(n, ld, re.data(), p, q, b.data(), ip.data());
      } else {
        BandPartitionScratch scratch;
        const auto forward = [&](int k) {
          if (kind.complex)
            bandPartitionSolveForwardComplex(plan, re.data(), im.data(), ip.data(), b.data(), bi.data(), k,
                                             scratch);
          else
            bandPartitionSolveForward(plan, re.data(), ip.data(), b.data(), k, scratch);
        };
        const auto back = [&](int k) {
          if (kind.complex)
            bandPartitionSolveBackComplex(plan, re.data(), im.data(), ip.data(), b.data(), bi.data(), k);
          else
            bandPartitionSolveBack(plan, re.data(), ip.data(), b.data(), k);
        };
        if (variant == 1) {
          forward(0);
          forward(1);
        } else {
          std::thread other(forward, 1);
          forward(0);
          other.join();
        }
        if (kind.complex)
          bandPartitionSolveSeparatorComplex(plan, re.data(), im.data(), ip.data(), b.data(), bi.data(),
                                             scratch);
        else
          bandPartitionSolveSeparator(plan, re.data(), ip.data(), b.data(), scratch);
        if (variant == 1) {
          back(0);
          back(1);
        } else {
          std::thread other(back, 1);
          back(0);
          other.join();
        }
      }
      t.solve[variant].push_back(seconds(start));
      sink = sink + b[static_cast<std::size_t>(n / 2)];
    }
    // The floors: copy the storage (read and write each byte once), and sum over it (read once).
    auto start = Clock::now();
    for (int part = 0; part < parts; ++part)
      std::memcpy(copyTarget.data(), part == 0 ? re.data() : im.data(), re.size() * sizeof(double));
    t.copy.push_back(seconds(start));
    start = Clock::now();
    double sum = 0.0;
    for (int part = 0; part < parts; ++part) {
      const std::vector<double>& v = part == 0 ? re : im;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        s0 += v[i];
        s1 += v[i + 1];
        s2 += v[i + 2];
        s3 += v[i + 3];
      }
      sum += s0 + s1 + s2 + s3;
    }
    t.read.push_back(seconds(start));
    sink = sink + sum + copyTarget[7];
  }
  const double bytes = static_cast<double>(parts) * static_cast<double>(re.size()) * sizeof(double);
  const double copyRate = 2.0 * bytes / median(t.copy);  // read + write
  const double readRate = bytes / median(t.read);
  const double decomposeFloor = 2.0 * bytes / copyRate;
  const double solveFloor = bytes / readRate;
  std::printf("n = %d, p = q = 4, %s: %.1f MB of factors; copy %.1f GB/s (read+write), read %.1f GB/s\n", n,
              kind.name, bytes / 1e6, copyRate / 1e9, readRate / 1e9);
  std::printf("  %-11s %12s %12s %12s %10s %10s %11s\n", "kernel", "seq ms", "split,1 ms", "split,2 ms",
              "floor ms", "seq/floor", "seq/split2");
  const double d0 = median(t.decompose[0]);
  const double s0 = median(t.solve[0]);
  std::printf("  %-11s %12.2f %12.2f %12.2f %10.2f %10.2f %11.2f\n", "decompose", 1e3 * d0,
              1e3 * median(t.decompose[1]), 1e3 * median(t.decompose[2]), 1e3 * decomposeFloor,
              d0 / decomposeFloor, d0 / median(t.decompose[2]));
  std::printf("  %-11s %12.2f %12.2f %12.2f %10.2f %10.2f %11.2f\n", "solve", 1e3 * s0,
              1e3 * median(t.solve[1]), 1e3 * median(t.solve[2]), 1e3 * solveFloor, s0 / solveFloor,
              s0 / median(t.solve[2]));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  bool large = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--large") {
      large = true;
    } else {
      std::fprintf(stderr, "usage: bench_band_partitioned [--rounds R] [--large]\n");
      return 1;
    }
  }
  const Kind kinds[] = {{false, "real"}, {true, "complex"}};
  std::vector<int> sizes = {300006};
  if (large)
    sizes.push_back(3000006);
  for (const int n : sizes) {
    for (const Kind& kind : kinds)
      runCase(n, n > 1000000 ? std::min(rounds, 3) : rounds, kind);
  }
  return 0;
}
