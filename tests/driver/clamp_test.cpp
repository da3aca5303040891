// The clamps and the impedance spectrum: the voltage clamp's bordered Jacobian against differences,
// the closed forms of a symmetric layer and of a thin film (Ohm's law, RC charging, the parallel RC
// impedance, the Goldman-Hodgkin-Katz current) and the bi-ionic junction's low-frequency impedance
// against its current-voltage slope, open circuit against a current clamp at 0 bit for bit, and the
// errors of the clamp options.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <model/clamp.h>
#include <model/model.h>

#include "process_helpers.h"
#include "quiet_case.h"

using taviro::driver::IntegratorEdge;
using taviro::driver::JacobianMode;
using taviro::model::ClampKind;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

// ---- The bordered Jacobian ----------------------------------------------------------------------

// The band and the border that the edge hands to RADAU_BORDERED, entry by entry against central
// differences of the edge's right-hand side (the constraint's row and the current's column included),
// on the small example's initial state with its field disturbed.
TEST(VoltageClamp, BorderedJacobianMatchesDifferences) {
  Simulation run;
  run.clamp.kind = ClampKind::voltage;
  run.clamp.voltage = taviro::model::Schedule::constant(0.02);
  loadQuietly(run, example("small.inp"), JacobianMode::band);
  const ModelParameters& p = run.model;
  IntegratorEdge edge(run, JacobianMode::band, nullptr);
  ASSERT_EQ(edge.size(), p.neq + 1);
  ASSERT_EQ(edge.borderCount(), 1);
  const int n = edge.size();
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> y(edge.state(), edge.state() + n);
  for (std::size_t i = 0; i < size; ++i)
    y[i] *= 1.0 + 0.01 * std::sin(static_cast<double>(i));
  y.back() = 0.3;

  const int ml = edge.lowerBandwidth();
  const int mu = edge.upperBandwidth();
  int ld = ml + mu + 1;
  std::vector<double> storage(static_cast<std::size_t>(ld) * size + 2 * size, -7.0);
  int nArg = n;
  double x = 0.0;
  IntegratorEdge::jacobian(&nArg, &x, y.data(), storage.data(), &ld, edge.realParams(), nullptr);
  const double* const column = storage.data() + static_cast<std::size_t>(ld) * size;
  const double* const row = column + size;
  // J(i, j), slots from 1: the border for the last row and column, the band elsewhere.
  const auto analytic = [&](int i, int j) {
    if (j == n)
      return column[i - 1];
    if (i == n)
      return row[j - 1];
    if (i - j > ml || j - i > mu)
      return 0.0;
    return storage[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld) +
                   static_cast<std::size_t>(i - j + mu)];
  };
  std::vector<double> up(size), down(size);
  int failures = 0;
  for (int j = 1; j <= n; ++j) {
    const double saved = y[static_cast<std::size_t>(j - 1)];
    // The right-hand side is linear in the current: a large step there loses no digits to rounding.
    const double h = j == n ? 1.0 : 1e-6 * std::max(std::fabs(saved), 1e-3);
    y[static_cast<std::size_t>(j - 1)] = saved + h;
    IntegratorEdge::rhs(&nArg, &x, y.data(), up.data(), edge.realParams(), nullptr);
    y[static_cast<std::size_t>(j - 1)] = saved - h;
    IntegratorEdge::rhs(&nArg, &x, y.data(), down.data(), edge.realParams(), nullptr);
    y[static_cast<std::size_t>(j - 1)] = saved;
    for (int i = 1; i <= n; ++i) {
      const double d =
          (up[static_cast<std::size_t>(i - 1)] - down[static_cast<std::size_t>(i - 1)]) / (2.0 * h);
      const double a = analytic(i, j);
      if (!(std::fabs(a - d) <= 1e-6 * std::max(std::fabs(a), std::fabs(d)) + 1e-9) && ++failures <= 5)
        ADD_FAILURE() << "J(" << i << ", " << j << "): analytic " << a << ", differences " << d;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The full mode integrates the same clamped system with the whole Jacobian by differences (a dense
// stage matrix with the diagonal mass matrix): both modes reach the same current and profiles to the
// tolerances, on the small example's transient.
TEST(VoltageClamp, FullAndBandModesAgree) {
  TempDir dir;
  writeFile(dir.file("case.inp"), example("small.inp"));
  for (const char* mode : {"full", "band"}) {
    const ChildResult run =
        runTaviroWith(dir.path(), {"-q", "--voltage", "0.02", "--rtol", "1e-7", "--jacobian", mode, "-o",
                                   mode, "--summary", std::string(mode) + ".json", "case.inp"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  const nlohmann::json full = nlohmann::json::parse(readFile(dir.file("full.json")));
  const nlohmann::json band = nlohmann::json::parse(readFile(dir.file("band.json")));
  const double I = full["currentDensity"].get<double>();
  EXPECT_NEAR(band["currentDensity"].get<double>(), I, 1e-5 * std::fabs(I));
  EXPECT_NEAR(full["membranePotential"].get<double>(), 0.02, 1e-15);
  EXPECT_NEAR(band["membranePotential"].get<double>(), 0.02, 1e-15);
}

// ---- The closed forms ----------------------------------------------------------------------------

constexpr double kF = 96485.0;
constexpr double kRT = 8.314 * 298.15;
constexpr double kEps = 6.95e-10;

// The symmetric KCl layer of examples/current-clamp.inp and impedance.inp: conductivity
// sigma = (F^2/RT) sum z^2 D c, d = 100 um.
constexpr double kLayer = 1e-4;
constexpr double kSigma = kF * kF / kRT * (1.957e-9 + 2.032e-9) * 100.0;

nlohmann::json summaryOf(const TempDir& dir) {
  return nlohmann::json::parse(readFile(dir.file("s.json")));
}

std::vector<std::vector<double>> csvRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> row;
    std::istringstream in(lines[i]);
    for (std::string field; std::getline(in, field, ',');)
      row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// A run of the program in dir with the summary s.json; its exit code is checked.
void runIn(const TempDir& dir, const char* example, std::vector<std::string> args) {
  writeFile(dir.file("case.inp"), readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/" + example));
  args.insert(args.begin(), {"-q", "-o", "out", "--summary", "s.json"});
  args.push_back("case.inp");
  const ChildResult run = runTaviroWith(dir.path(), args);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
}

// Each row runs its experiment and returns the largest deviation from its closed form, in the
// measure the row names (relative, or radians for a phase).
struct ClosedFormCase {
  const char* name;
  double tolerance;
  std::function<double()> deviation;
};

// Ohm's law: the concentrations of the symmetric layer stay uniform under voltage clamp, so the
// steady current is sigma V/d exactly.
double ohmDeviation(double V) {
  TempDir dir;
  runIn(dir, "current-clamp.inp", {"--jacobian", "band", "--voltage", std::to_string(V)});
  const nlohmann::json summary = summaryOf(dir);
  EXPECT_EQ(summary["clamp"], "voltage");
  EXPECT_NEAR(summary["membranePotential"].get<double>(), V, 1e-15);  // the constraint holds exactly
  return std::fabs(summary["currentDensity"].get<double>() / (kSigma * V / kLayer) - 1.0);
}

// RC charging under a current step: V(t) = I R (1 - e^{-t/tau}), R = d/sigma, tau = eps/sigma, on
// every step of experiment.csv from 0.01 tau to the end (10 tau).
double rcDeviation() {
  TempDir dir;
  const double I = 150.0;
  runIn(dir, "current-clamp.inp", {"--current", "150"});
  const double tau = kEps / kSigma;
  double worst = 0.0;
  int compared = 0;
  for (const std::vector<double>& row : csvRows(readFile(dir.file("out/experiment.csv")))) {
    const double t = row[0];
    EXPECT_EQ(row[1], I);
    if (t < 0.01 * tau)
      continue;
    const double expected = I * kLayer / kSigma * (1.0 - std::exp(-t / tau));
    worst = std::max(worst, std::fabs(row[2] / expected - 1.0));
    ++compared;
  }
  EXPECT_GE(compared, 5);
  return worst;
}

// The impedance of the layer: R in parallel with C = eps/d, Z = R/(1 + i w R C); which = 0 gives the
// relative deviation of |Z|, 1 that of the phase in radians.
double parallelRcDeviation(int which) {
  TempDir dir;
  runIn(dir, "impedance.inp", {"--jacobian", "band", "--impedance", "1e-2:1e12:61"});
  const std::vector<std::vector<double>> rows = csvRows(readFile(dir.file("out/impedance.csv")));
  EXPECT_EQ(rows.size(), 61u);
  const double R = kLayer / kSigma;
  const double C = kEps / kLayer;
  double worst = 0.0;
  for (const std::vector<double>& row : rows) {
    const std::complex<double> Z = R / (1.0 + std::complex<double>(0.0, 2.0 * M_PI * row[0] * R * C));
    worst =
        std::max(worst, which == 0 ? std::fabs(row[3] / std::abs(Z) - 1.0) : std::fabs(row[4] - std::arg(Z)));
  }
  return worst;
}

// The constant-field regime of examples/voltage-clamp.inp: a film of d = 10 nm, a tenth of its Debye
// length, so the field is V/d; the permeant cation's steady flux in that field, with the baths cL, cR,
// is the Goldman-Hodgkin-Katz current I = -F D a (cL e^{a d} - cR)/(e^{a d} - 1), a = -F V/(RT d)
// (I positive from the right bath to the left one). Over -100 .. 100 mV in 21 steps.
double ghkDeviation() {
  const double D = 1.957e-9;
  const double d = 1e-8;
  const double cL = 0.01;
  const double cR = 0.001;
  double worst = 0.0;
  for (int i = 0; i <= 20; ++i) {
    const double V = -0.1 + 0.01 * i;
    TempDir dir;
    runIn(dir, "voltage-clamp.inp", {"--jacobian", "band", "--voltage", std::to_string(V)});
    const double a = -V / kRT * kF / d;
    const double J = std::fabs(a) < 1e-12 ? D * (cL - cR) / d
                                          : D * a * (cL * std::exp(a * d) - cR) / (std::exp(a * d) - 1.0);
    const double I = summaryOf(dir)["currentDensity"].get<double>();
    worst = std::max(worst, std::fabs(I / (-kF * J) - 1.0));
  }
  return worst;
}

// The bi-ionic junction of examples/biionic.inp: the low-frequency limit of its impedance around the
// open-circuit steady state against dV/dI of the voltage-clamp steady states 0.1 mV on either side.
double biionicLowFrequencyDeviation() {
  TempDir open;
  runIn(open, "biionic.inp", {"--jacobian", "band", "--rtol", "1e-6", "--impedance", "1e-6:1e-6:1"});
  const double lowFrequencyZ = csvRows(readFile(open.file("out/impedance.csv")))[0][1];
  const double V0 = summaryOf(open)["membranePotential"].get<double>();
  double current[2];
  for (int side = 0; side < 2; ++side) {
    TempDir dir;
    char voltage[32];
    std::snprintf(voltage, sizeof voltage, "%.17g", V0 + (side == 0 ? 1e-4 : -1e-4));
    runIn(dir, "biionic.inp", {"--jacobian", "band", "--rtol", "1e-6", "--voltage", voltage});
    current[side] = summaryOf(dir)["currentDensity"].get<double>();
  }
  return std::fabs((2e-4 / (current[0] - current[1])) / lowFrequencyZ - 1.0);
}

TEST(Clamp, ClosedFormsOfTheLayerAndTheFilm) {
  const ClosedFormCase cases[] = {
      {"Ohm's law at 1 mV", 1e-6, [] { return ohmDeviation(0.001); }},
      {"Ohm's law at 10 mV", 1e-6, [] { return ohmDeviation(0.01); }},
      {"Ohm's law at 100 mV", 1e-6, [] { return ohmDeviation(0.1); }},
      {"RC charging under a current step", 1e-4, rcDeviation},
      {"parallel RC impedance: |Z|", 1e-4, [] { return parallelRcDeviation(0); }},
      {"parallel RC impedance: phase [rad]", 1e-4, [] { return parallelRcDeviation(1); }},
      {"Goldman-Hodgkin-Katz current, -100 .. 100 mV", 1e-2, ghkDeviation},
      {"bi-ionic: Z(1e-6 Hz) against dV/dI at V0 +- 0.1 mV", 1e-3, biionicLowFrequencyDeviation},
  };
  for (const ClosedFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double deviation = c.deviation();
    std::printf("  %-46s deviation %.3g (tolerance %g)\n", c.name, deviation, c.tolerance);
    EXPECT_LE(deviation, c.tolerance);
  }
}

// ---- Open circuit ---------------------------------------------------------------------------------

// A current clamp at 0 is open circuit: every result file of the open-circuit run the same byte for
// byte, in the full and the band mode (the CSV time series in its four columns; the clamp adds two
// and experiment.csv).
// A time series with its third field (Et.dat: blank-separated; timeseries.csv: comma-separated) masked.
std::string withoutWallSeconds(const std::string& text) {
  std::string result;
  for (const std::string& line : splitLines(text)) {
    const char separator = line.find(',') != std::string::npos ? ',' : ' ';
    std::size_t start = 0;
    for (int field = 1; field < 3 && start != std::string::npos; ++field)
      start = line.find(separator, start + 1);
    const std::size_t end = start == std::string::npos ? start : line.find(separator, start + 1);
    result += start == std::string::npos
                  ? line
                  : line.substr(0, start + 1) + "-" + (end == std::string::npos ? "" : line.substr(end));
    result += "\n";
  }
  return result;
}

TEST(Clamp, CurrentClampAtZeroIsOpenCircuitBitForBit) {
  for (const char* mode : {"full", "band"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    writeFile(dir.file("case.inp"), example("small.inp"));
    for (const char* out : {"open", "zero"}) {
      std::vector<std::string> args = {"-q", "--csv", "--jacobian", mode, "-o", out, "case.inp"};
      if (std::string(out) == "zero")
        args.insert(args.begin(), {"--current", "0"});
      ASSERT_EQ(runTaviroWith(dir.path(), args).exitCode, 0);
    }
    DIR* folder = opendir(dir.file("open").c_str());
    ASSERT_NE(folder, nullptr);
    int compared = 0;
    for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      SCOPED_TRACE(name);
      // The third column of the time series is the run's whole wall seconds (tcalc): not a result.
      const bool timeSeries = name == "Et.dat" || name == "timeseries.csv";
      const std::string open = timeSeries ? withoutWallSeconds(readFile(dir.file("open/" + name)))
                                          : readFile(dir.file("open/" + name));
      const std::string zero = timeSeries ? withoutWallSeconds(readFile(dir.file("zero/" + name)))
                                          : readFile(dir.file("zero/" + name));
      if (name != "timeseries.csv") {
        EXPECT_TRUE(open == zero);
      } else {
        const std::vector<std::string> openLines = splitLines(open);
        const std::vector<std::string> zeroLines = splitLines(zero);
        ASSERT_EQ(openLines.size(), zeroLines.size());
        for (std::size_t i = 0; i < openLines.size(); ++i) {
          EXPECT_EQ(zeroLines[i].substr(0, openLines[i].size() + 1), openLines[i] + ",");
        }
      }
      ++compared;
    }
    closedir(folder);
    EXPECT_GE(compared, 9);
    EXPECT_TRUE(fileExists(dir.file("zero/experiment.csv")));
    EXPECT_FALSE(fileExists(dir.file("open/experiment.csv")));
  }
}

// ---- The options' errors --------------------------------------------------------------------------

TEST(Clamp, OptionErrorsAsATable) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"current not a number", {"--current", "abc"}, "taviro: --current abc: not a finite number"},
      {"current with a tail", {"--current", "1e-3A"}, "taviro: --current 1e-3A: not a finite number"},
      {"current infinite", {"--current", "inf"}, "taviro: --current inf: not a finite number"},
      {"voltage empty", {"--voltage", ""}, "taviro: --voltage : not a finite number"},
      {"voltage beyond double", {"--voltage", "1e999"}, "taviro: --voltage 1e999: not a finite number"},
      {"both clamps",
       {"--voltage", "0.01", "--current", "1"},
       "taviro: --current and --voltage: a run clamps one of them, not both"},
      {"impedance without count", {"--impedance", "1:10"}, "taviro: --impedance 1:10: not FMIN:FMAX:COUNT"},
      {"impedance with four fields", {"--impedance", "1:10:3:4"}, "not FMIN:FMAX:COUNT"},
      {"impedance frequency not a number",
       {"--impedance", "a:10:3"},
       "taviro: --impedance a:10:3: FMIN and FMAX must be numbers"},
      {"impedance at zero frequency",
       {"--impedance", "0:10:3"},
       "taviro: --impedance 0:10:3: the frequencies must satisfy 0 < FMIN <= FMAX"},
      {"impedance range reversed",
       {"--impedance", "10:1:3"},
       "the frequencies must satisfy 0 < FMIN <= FMAX"},
      {"impedance count fractional",
       {"--impedance", "1:10:2.5"},
       "taviro: --impedance 1:10:2.5: COUNT must be a whole number from 1 to 1000000"},
      {"impedance count zero", {"--impedance", "1:10:0"}, "COUNT must be a whole number"},
      {"impedance one frequency of two",
       {"--impedance", "1:10:1"},
       "taviro: --impedance 1:10:1: one frequency needs FMIN = FMAX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back("case.inp");
    const ChildResult run = runTaviroWith(dir.path(), args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");  // refused before the run: no banner
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(splitLines(run.err).size(), 2u) << run.err;  // the error and the usage line
  }
}

}  // namespace
