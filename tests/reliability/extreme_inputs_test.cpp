// Extreme but valid inputs run through the built program on small grids: very large and very small
// concentrations, a trace species, an immobile species (D = 0), a neutral species (z = 0), an end
// time far beyond the steady state and a very fine boundary width. Each run must reach its end time
// (exit code 0) and leave only finite numbers in every result file and progress line, with
// concentrations inside the range the baths and the initial halves span and a membrane potential
// of at most a few RT/F.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "../driver/process_helpers.h"
#include "cell_input.h"

namespace {

using cell_input::Cell;
using cell_input::Species;

std::vector<double> numbers(const std::string& row) {
  std::istringstream in(row);
  std::vector<double> values;
  for (double v; in >> v;)
    values.push_back(v);
  return values;
}

// "nan" or "inf" anywhere, as printf writes them.
bool hasNonFinite(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

Cell kcl(double cLeft, double cRight) {
  Cell cell = cell_input::kclCell();
  for (Species& s : cell.species) {
    s.cLeft = s.cInitLeft = cLeft;
    s.cRight = s.cInitRight = cRight;
  }
  return cell;
}

Cell withSpecies(Cell cell, const Species& extra) {
  cell.species.push_back(extra);
  return cell;
}

Cell withEndTime(Cell cell, double tEnd) {
  cell.tEnd = tEnd;
  return cell;
}

Cell withFinestWidth(Cell cell, double hFine) {
  cell.gridMode = 0;
  cell.hFine = hFine;
  return cell;
}

struct Case {
  const char* name;
  Cell cell;
  bool staysAtSteadyState;  // ends with the potential of the same cell run for 10 s (steady by then)
};

// The range of concentrations species k can take: that of its baths and initial halves, widened by
// the Boltzmann factor a species in the junction's field takes on (a few per cent here).
void concentrationRange(const Species& s, double& low, double& high) {
  low = std::min({s.cLeft, s.cInitLeft, s.cInitRight, s.cRight});
  high = std::max({s.cLeft, s.cInitLeft, s.cInitRight, s.cRight});
}

TEST(ExtremeInputs, RunsFinishWithFiniteSensibleResults) {
  const Case cases[] = {
      {"very large concentrations, 1e10 | 1e9 mol/m3", kcl(1e10, 1e9), false},
      {"very small concentrations, 1e-15 | 1e-16 mol/m3", withFinestWidth(kcl(1e-15, 1e-16), 1e-8), false},
      {"a trace species of 1e-12 mol/m3",
       withSpecies(cell_input::kclCell(), {"Na+", 1.334e-9, 1.0, 1e-12, 1e-12, 1e-12, 1e-12}), false},
      {"an immobile species, D = 0",
       withSpecies(cell_input::kclCell(), {"X-", 0.0, -1.0, 1.0, 1.0, 1.0, 1.0}), false},
      {"a neutral species, z = 0",
       withSpecies(cell_input::kclCell(), {"glucose", 6.7e-10, 0.0, 5.0, 5.0, 0.5, 0.5}), false},
      {"an end time of 1e6 s, far beyond the steady state", withEndTime(kcl(10.0, 1.0), 1e6), true},
      {"an end time of 1e9 s", withEndTime(kcl(10.0, 1.0), 1e9), true},
      {"a finest width of 1e-14 m (d/hFine = 1e9)", withFinestWidth(kcl(10.0, 1.0), 1e-14), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("cell.inp"), cell_input::text(c.cell));
    const ChildResult run = runTaviro(dir.path(), "cell.inp\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The immobile species charges both baths: a warning each; the concentrations of 1e10 mol/m3 are
    // implausible: a warning each; nothing else.
    std::string err;
    for (const std::string& line : splitLines(run.err)) {
      if (line.find(" bath is not electroneutral") == std::string::npos &&
          line.find(" mol/m3 is outside 0 - 10 mol/L") == std::string::npos)
        err += line + "\n";
    }
    EXPECT_EQ(err, "");

    // Nothing that is not a number, on the console after the echo of the input or in any file.
    const std::size_t progress = run.out.find("TAVIRO->Step");
    ASSERT_NE(progress, std::string::npos);
    EXPECT_FALSE(hasNonFinite(run.out.substr(progress))) << run.out.substr(progress);
    for (const char* file : {"Et.dat", "00wynC.dat", "00wynJE.dat", "xh.dat", "cdfi.dat"}) {
      EXPECT_FALSE(hasNonFinite(readFile(dir.file(std::string("res.taviro/") + file)))) << file;
    }

    // The time series ends at the end time with a potential of at most a few RT/F.
    const std::vector<std::string> series = splitLines(readFile(dir.file("res.taviro/Et.dat")));
    ASSERT_GE(series.size(), 3u);
    const std::vector<double> last = numbers(series.back());
    ASSERT_EQ(last.size(), 4u) << series.back();
    EXPECT_NEAR(last[0], c.cell.tEnd, 1e-6 * c.cell.tEnd);
    EXPECT_LT(std::fabs(last[1]), 0.2) << "membrane potential " << last[1] << " V";

    // Final concentrations inside the range of their baths and initial halves (up to the tolerance
    // of the integration).
    const std::vector<std::string> profile = splitLines(readFile(dir.file("res.taviro/00wynC.dat")));
    ASSERT_EQ(profile.size(), static_cast<std::size_t>(c.cell.N) + 3);
    for (std::size_t row = 1; row < profile.size(); ++row) {
      const std::vector<double> v = numbers(profile[row]);
      ASSERT_EQ(v.size(), c.cell.species.size() + 4);
      for (std::size_t k = 0; k < c.cell.species.size(); ++k) {
        double low = 0.0, high = 0.0;
        concentrationRange(c.cell.species[k], low, high);
        const double slack = 0.1 * high;
        EXPECT_GE(v[2 + k], low - slack) << "species " << k + 1 << ", node " << row - 1;
        EXPECT_LE(v[2 + k], high + slack) << "species " << k + 1 << ", node " << row - 1;
      }
    }

    if (c.staysAtSteadyState) {
      TempDir shortDir;
      writeFile(shortDir.file("cell.inp"), cell_input::text(withEndTime(c.cell, 10.0)));
      ASSERT_EQ(runTaviro(shortDir.path(), "cell.inp\n").exitCode, 0);
      const double steady = numbers(splitLines(readFile(shortDir.file("res.taviro/Et.dat"))).back())[1];
      EXPECT_NEAR(last[1], steady, 1e-3 * std::fabs(steady)) << "steady potential " << steady << " V";
    }
  }
}

// Expected failure, kept as a test of its safe ending: the integrator cannot finish an end time of
// 1e11 s. The steady state is reached within a second, the step size grows to about 6e8 s and then
// stays near 1e8 s for a thousand steps (every step decomposes anew), until the fifth stage matrix with
// an exactly zero pivot ends the run at t = 9.95e10 s: " EXIT OF RADAU AT X=        0.5085E+09",
// " MATRIX IS REPEATEDLY SINGULAR, IER= 66" (column 66 is the field on the last face), exit code 2. The
// model's Jacobian is singular by construction (the discrete Poisson relation of every cell is
// conserved), so E1 = (gamma/H) I - J loses its shift to rounding once H is large; an end time of
// 1e9 s still ends in 45 steps, 1e10 s needs 220, and inputs that differ in the last digit of a
// coefficient may or may not reach 1e11 s. The run fails safe: it says why, ends with exit code 2,
// and its final files hold the steady state. When the integrator learns to reach this end time, this
// test fails: then it should check exit code 0 and no "EXIT OF RADAU" line instead.
TEST(ExtremeInputs, EndTimeOf1e11SecondsEndsSafelyShortOfIt) {
  TempDir dir;
  writeFile(dir.file("cell.inp"), cell_input::text(withEndTime(kcl(10.0, 1.0), 1e11)));
  const ChildResult run = runTaviro(dir.path(), "cell.inp\n");
  const std::string tail = run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0);
  EXPECT_EQ(run.exitCode, 2) << tail;
  EXPECT_NE(run.out.find(" EXIT OF RADAU AT X=        0.5085E+09\n MATRIX IS REPEATEDLY SINGULAR, IER= 66\n"),
            std::string::npos)
      << tail;
  EXPECT_EQ(run.out.substr(run.out.size() - 8), "\n\nBye...");
  EXPECT_FALSE(hasNonFinite(run.out));
  // The time series ends short of the end time, at the steady potential of a short run.
  const std::vector<std::string> series = splitLines(readFile(dir.file("res.taviro/Et.dat")));
  ASSERT_GE(series.size(), 2u);
  const std::vector<double> last = numbers(series.back());
  ASSERT_EQ(last.size(), 4u);
  EXPECT_GT(last[0], 9.9e10);
  EXPECT_LT(last[0], 1e11);
  TempDir shortDir;
  writeFile(shortDir.file("cell.inp"), cell_input::text(withEndTime(kcl(10.0, 1.0), 10.0)));
  ASSERT_EQ(runTaviro(shortDir.path(), "cell.inp\n").exitCode, 0);
  const double steady = numbers(splitLines(readFile(shortDir.file("res.taviro/Et.dat"))).back())[1];
  EXPECT_NEAR(last[1], steady, 1e-3 * std::fabs(steady));
  // The final files are written, their profiles finite.
  EXPECT_TRUE(fileExists(dir.file("res.taviro/cdfi.dat")));
  const std::string profile = readFile(dir.file("res.taviro/00wynC.dat"));
  EXPECT_EQ(splitLines(profile).size(), 20u + 3u);
  EXPECT_FALSE(hasNonFinite(profile));
}

// The program under an address-space limit, in one thread (a worker of the stage pool that cannot get
// its memory is the pool's to handle): a run that does not fit anywhere, in the workspace or in any
// allocation after it, ends with the one-line refusal, exit code 1 and a summary that says so; never
// with an uncaught exception. The limits are found from the run itself: steps of 4 MiB up to the first
// one at which it completes, then steps of 128 KiB from 4 MiB below that up to the first completed
// run, where the allocations after the workspace are the ones that fail. (Sanitizers and valgrind
// need address space of their own: skipped there.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVIRO_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVIRO_TEST_UNDER_SANITIZER 1
#endif
#endif

ChildResult runUnderAddressLimit(const std::string& dir, rlim_t bytes) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  return runInChild(dir, "", [&] {
    setenv("TAVIRO_TASK_THREADS", "1", 1);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    execl(exe.c_str(), "taviro", "-q", "--summary", "s.json", "big.inp", static_cast<char*>(nullptr));
    _exit(127);
  });
}

TEST(ExtremeInputs, RunsOutOfMemoryAnywhereEndWithTheOneLineRefusal) {
#ifdef TAVIRO_TEST_UNDER_SANITIZER
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
  // Valgrind, which runs the children too (scripts/valgrind.sh), does not start in such limits.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::string(preload).find("vgpreload") != std::string::npos)
    GTEST_SKIP() << "under valgrind";
  TempDir dir;
  std::string text = readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/small.inp");
  text.replace(text.find("\n20\n"), 4, "\n200\n");       // N: a full Jacobian of 600 equations
  text.replace(text.find("\n10\nK+"), 5, "\n1e-3\nK+");  // a short end time
  writeFile(dir.file("big.inp"), text);
  int refusals = 0;
  int namingN = 0;
  const auto check = [&](rlim_t bytes) {
    SCOPED_TRACE("limit " + std::to_string(bytes / 1024) + " KiB");
    std::remove(dir.file("s.json").c_str());
    const ChildResult run = runUnderAddressLimit(dir.path(), bytes);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << run.err;
    if (run.exitCode != 1)
      return run.exitCode == 0;
    ++refusals;
    const std::string errors = withoutWarnings(run.err);  // the grid's resolution warning aside
    const std::vector<std::string> lines = splitLines(errors);
    EXPECT_EQ(lines.size(), 1U) << run.err;
    EXPECT_EQ(errors.rfind("taviro: big.inp", 0), 0U) << run.err;
    EXPECT_NE(errors.find(": not enough memory for the "), std::string::npos) << run.err;
    namingN +=
        errors == "taviro: big.inp:9: not enough memory for the run (its size follows N, on this line)\n";
    const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("s.json")), nullptr, false);
    EXPECT_TRUE(summary.is_object()) << readFile(dir.file("s.json"));
    if (summary.is_object() && !lines.empty()) {
      EXPECT_EQ(summary["exitCode"], 1);
      EXPECT_EQ("taviro: " + summary["message"].get<std::string>(), lines[0]);
    }
    return false;
  };
  constexpr rlim_t kMiB = 1024 * 1024;
  rlim_t fits = 0;
  for (rlim_t bytes = 16 * kMiB; bytes <= 2048 * kMiB && fits == 0; bytes += 4 * kMiB) {
    if (check(bytes))
      fits = bytes;
  }
  ASSERT_GT(fits, 16 * kMiB) << "the run fits in 16 MiB or in none up to 2 GiB";
  for (rlim_t bytes = fits - 4 * kMiB; bytes < fits; bytes += kMiB / 8) {
    if (check(bytes))
      break;
  }
  EXPECT_GT(refusals, 0);
  EXPECT_GT(namingN, 0) << "no limit fell after the workspace";
}

}  // namespace
