// The band modes: the analytic Jacobian against differences over every switch and scale mode, the
// node-major order (round trip, exact widths, right-hand side and Jacobian bit for bit), the columns of node
// 0 left out under convection, band against full on the bundled examples, and the sizes of cases too large
// for the interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <driver/grid.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <model/jacobian.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/transport_layout.h>

#include "model_fixture.h"

#include "process_helpers.h"
#include "quiet_case.h"

using taviro::driver::BandWidths;
using taviro::driver::buildGrid;
using taviro::driver::JacobianMode;
using taviro::driver::nodeMajorBandWidths;
using taviro::driver::NodeMajorLayout;
using taviro::driver::NodeMajorOrder;
using taviro::model::evalRhs;
using taviro::model::JacobianSink;
using taviro::model::ModelLayout;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

// Replaces the line `lineNumber` (from 1) of text.
std::string withLine(std::string text, int lineNumber, const std::string& line) {
  std::size_t start = 0;
  for (int l = 1; l < lineNumber; ++l)
    start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

// The small example without uniform cells, with a scale mode and its four given scales, and convection on
// or off (when on,
// convConc = 1e3 mol/m3 and the convective coefficients a = 1e-5, b = 1e-6 for every species: a
// convection that shifts the potential and still lets the run reach its end).
std::string smallVariant(int scaleMode, const char* scales, bool convection) {
  std::string text = withLine(example("small.inp"), 3, std::to_string(scaleMode) + " " + scales);
  text = withLine(text, 7, convection ? "1" : "0");
  text = withLine(text, 11, "0");  // graded from the first cell: no two neighbouring widths alike
  if (convection) {
    text = withLine(text, 19, "1e3");
    text = std::regex_replace(text, std::regex("\na:: 0\n"), "\na:: 1e-5\n");
    text = std::regex_replace(text, std::regex("\nb:: 0\n"), "\nb:: 1e-6\n");
  }
  return text;
}

// Collects the analytic entries as a dense matrix in the model's layout.
class DenseSink final : public JacobianSink {
 public:
  explicit DenseSink(int n) : n_(n), a_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0) {}
  void add(int row, int col, double value) override { at(row, col) += value; }
  double& at(int row, int col) {
    return a_[static_cast<std::size_t>(col) * static_cast<std::size_t>(n_) + row];
  }

 private:
  int n_;
  std::vector<double> a_;
};

// ---- The analytic Jacobian --------------------------------------------------------------------------

struct JacobianCase {
  const char* name;
  int scaleMode;
  const char* scales;
  bool convection;
};

// Entry by entry against central differences of evalRhs on random states: |a - d| within 1e-6 of the
// larger of the two, plus 1e-9 of the row's largest entry for the entries that vanish.
TEST(AnalyticJacobian, MatchesDifferencesOverSwitchesAndScaleModes) {
  // clang-format off
  const JacobianCase cases[] = {
      {"unit scales",                    0, "1 1 1 1",        false},
      {"Debye scales",                   1, "1 1 1 1",        false},
      {"Debye scales divided",           2, "2 0.5 3 4",      false},
      {"given scales",                   3, "1e-7 10 10 1e4", false},
      {"unit scales, convection",        0, "1 1 1 1",        true},
      {"Debye scales, convection",       1, "1 1 1 1",        true},
      {"Debye scales divided, convection", 2, "2 0.5 3 4",    true},
      {"given scales, convection",       3, "1e-7 10 10 1e4", true},
  };
  // clang-format on
  std::mt19937 random(12);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const JacobianCase& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation run;
    ModelParameters& p = run.model;
    loadQuietly(run, smallVariant(c.scaleMode, c.scales, c.convection), JacobianMode::band);
    const int n = p.neq;
    const int M = p.nSpecies;
    // A random state: every concentration within 50 % of its initial value, fields of +-1e4 V/m.
    std::vector<double> y(run.workspace.y, run.workspace.y + n);
    for (int k = 1; k <= M; ++k) {
      for (int j = 1; j <= p.nCells; ++j)
        y[static_cast<std::size_t>(stateIndex(p, k, j))] *= 0.5 + unit(random);
    }
    for (int r = 0; r <= p.nCells; ++r)
      y[static_cast<std::size_t>(stateIndex(p, M + 1, r))] = (2.0 * unit(random) - 1.0) * 1e4 / p.es;

    DenseSink analytic(n);
    analyticJacobian(p, y.data(), analytic);

    const NodeMajorOrder order(p);
    std::vector<double> up(static_cast<std::size_t>(n)), down(static_cast<std::size_t>(n));
    std::vector<double> differences(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    int nArg = n;
    double x = 0.0;
    for (int col = 0; col < n; ++col) {
      const double saved = y[static_cast<std::size_t>(col)];
      const double h = 1e-6 * std::max(std::fabs(saved), 1e-30);
      y[static_cast<std::size_t>(col)] = saved + h;
      evalRhs(&nArg, &x, y.data(), up.data(), simulationParams(run), nullptr);
      y[static_cast<std::size_t>(col)] = saved - h;
      evalRhs(&nArg, &x, y.data(), down.data(), simulationParams(run), nullptr);
      y[static_cast<std::size_t>(col)] = saved;
      for (int row = 0; row < n; ++row) {
        differences[static_cast<std::size_t>(col) * static_cast<std::size_t>(n) + row] =
            (up[static_cast<std::size_t>(row)] - down[static_cast<std::size_t>(row)]) / (2.0 * h);
      }
    }
    int compared = 0;
    int failures = 0;
    for (int row = 0; row < n; ++row) {
      double rowMax = 0.0;
      for (int col = 0; col < n; ++col)
        rowMax = std::max(rowMax, std::fabs(differences[static_cast<std::size_t>(col) * n + row]));
      for (int col = 0; col < n; ++col) {
        if (order.isLeftOut(col))
          continue;  // node 0 under convection: not part of the analytic band
        const double d = differences[static_cast<std::size_t>(col) * n + row];
        const double a = analytic.at(row, col);
        const double bound = 1e-6 * std::max(std::fabs(a), std::fabs(d)) + 1e-9 * rowMax;
        compared += a != 0.0;
        if (!(std::fabs(a - d) <= bound) && ++failures <= 5) {
          ADD_FAILURE() << "row " << row << " (species " << speciesOf(p, row) << ", node " << nodeOf(p, row)
                        << ") col " << col << " (species " << speciesOf(p, col) << ", node " << nodeOf(p, col)
                        << "): analytic " << a << ", differences " << d;
        }
      }
    }
    EXPECT_EQ(failures, 0);
    // Each concentration row of a cell reads at least five columns, each field row at least three.
    EXPECT_GT(compared, 5 * M * p.nCells);
  }
}

// ---- The node-major order -------------------------------------------------------------------------

TEST(NodeMajorOrder, RoundTripIsTheIdentityAndTheBoundaryFieldsSitBesideTheirNodes) {
  ModelParameters p;
  p.nCells = 6;
  p.nSpecies = 3;
  const int n = (p.nSpecies + 1) * (p.nCells + 2);
  const NodeMajorOrder order(p);
  ASSERT_EQ(order.size(), n);
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int s = 0; s < n; ++s) {
    ASSERT_GE(order.slot(s), 1);
    ASSERT_LE(order.slot(s), n);
    ++seen[static_cast<std::size_t>(order.slot(s))];
    EXPECT_EQ(order.modelIndex(order.slot(s)), s);
  }
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), n);  // a permutation

  std::vector<double> model(static_cast<std::size_t>(n)), slots(static_cast<std::size_t>(n)),
      back(static_cast<std::size_t>(n));
  for (int s = 0; s < n; ++s)
    model[static_cast<std::size_t>(s)] = 1.0 + s * 0.5;
  order.toIntegrator(model.data(), slots.data());
  order.toModel(slots.data(), back.data());
  EXPECT_EQ(back, model);

  const int M = p.nSpecies;
  const int N = p.nCells;
  EXPECT_EQ(order.slot(0), 1);  // the spare component first
  EXPECT_EQ(order.slot(stateIndex(p, M + 1, 0)), order.slot(stateIndex(p, M, 1)) + 1);  // E_0 after c(1)
  EXPECT_EQ(order.slot(stateIndex(p, M + 1, N)), order.slot(stateIndex(p, 1, N)) - 1);  // E_N before c(N)
  EXPECT_EQ(order.slot(stateIndex(p, 1, 3)),
            order.slot(stateIndex(p, M + 1, 2)) + 1);  // interior: c(3) after E_2
}

struct WidthCase {
  int nCells;
  int nSpecies;
  bool convection;
  int lower;
  int upper;
};

TEST(NodeMajorOrder, BandWidthsAreExact) {
  // Without convection M + 2 on either side; with convection every interior flux reads all species of
  // its two nodes (2M), and the row of c_1(1) reaches past E_0 and E_1 to c_M(2) (2M + 1).
  const WidthCase cases[] = {
      {200, 2, false, 4, 4}, {200, 3, false, 5, 5}, {40, 6, false, 8, 8},
      {200, 2, true, 5, 5},  {200, 3, true, 7, 7},  {4, 2, false, 4, 4},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "N = " << c.nCells << ", M = " << c.nSpecies << ", convection "
                                    << c.convection);
    const NodeMajorOrder order(c.nCells, c.nSpecies, c.convection);
    EXPECT_EQ(order.lowerBandwidth(), c.lower);
    EXPECT_EQ(order.upperBandwidth(), c.upper);
  }
  // The widths computed on a capped grid are those of the whole grid.
  for (int M = 2; M <= 4; ++M) {
    for (bool convection : {false, true}) {
      for (int N = 2; N <= 60; N += 2) {
        const NodeMajorOrder order(N, M, convection);
        const BandWidths widths = nodeMajorBandWidths(N, M, convection);
        EXPECT_EQ(widths.lower, order.lowerBandwidth()) << "N = " << N << ", M = " << M;
        EXPECT_EQ(widths.upper, order.upperBandwidth()) << "N = " << N << ", M = " << M;
      }
    }
  }
}

// Collects a Jacobian densely by model index, the parts of an entry added in the order they come.
struct DenseParts {
  DenseParts(std::size_t size, const NodeMajorOrder* nodeMajor)
      : n(size), order(nodeMajor), entries(size * size, 0.0) {}
  void add(std::size_t row, std::size_t col, double value) {
    if (order != nullptr) {  // slots - 1 to model indices
      row = static_cast<std::size_t>(order->modelIndex(static_cast<int>(row) + 1));
      col = static_cast<std::size_t>(order->modelIndex(static_cast<int>(col) + 1));
    }
    entries[col * n + row] += value;
  }
  std::size_t n;
  const NodeMajorOrder* order;
  std::vector<double> entries;
};

// The right-hand side and the analytic Jacobian in node-major order, straight on the integrator's
// vector, are the model's, bit for bit: against the face-by-face right-hand side and the species-by-
// species Jacobian in the model's layout (and the fluxes of the profile files against faceFlux), over grids
// so small that the evenly stepping span of the node-major layout is empty or a few faces, with and without
// convection.
TEST(NodeMajorOrder, RightHandSideAndJacobianAreTheModelsBitForBit) {
  std::mt19937 random(21);
  std::uniform_real_distribution<double> unit(0.5, 1.5);
  for (int M = 1; M <= 3; ++M) {
    for (int N : {2, 4, 6, 10, 64}) {
      for (bool convection : {false, true}) {
        SCOPED_TRACE(testing::Message() << "N = " << N << ", M = " << M << ", convection " << convection);
        const std::vector<ModelSpecies> species = {
            {1.0, 2.0, 1.0, 3.0, 0.5}, {0.7, -1.4, -1.0, 3.0, 0.5}, {1.3, 5.2, 2.0, 0.1, 0.2}};
        Simulation run;
        setUpModel(run, gradedWidths(N, 1e-3, 1.3), {species.begin(), species.begin() + M}, 3.0);
        ModelParameters& p = run.model;
        double* const y = run.workspace.y;
        double* const fluxes = run.workspace.faceFluxes;
        p.convectionFlag = convection ? 1 : 0;
        for (int k = 1; k <= M; ++k) {
          p.convDiffCoef[k] = 0.3 * k;
          p.convMigCoef[k] = -0.2 * k;
          p.convBoundCoef[k] = 0.1 * k;
        }
        p.convConst = 0.05;
        for (int s = 1; s < p.neq; ++s)
          y[s] = unit(random) * (s % 5 == 0 ? -1.0 : 1.0);
        std::vector<double> bath(static_cast<std::size_t>(M) + 1, 0.0);
        for (int k = 1; k <= M; ++k)
          bath[static_cast<std::size_t>(k)] = y[stateIndex(p, k, 0)];

        const std::size_t n = static_cast<std::size_t>(p.neq);
        std::vector<double> reference(n, -1.0);
        taviro::model::internal::evaluateRhsFaceByFace(p, y, reference.data(), ModelLayout(p), fluxes, 0.0);
        std::vector<double> model(n, -1.0);
        evaluateRhsIn(p, y, model.data(), ModelLayout(p), fluxes);
        const NodeMajorOrder order(p);
        const NodeMajorLayout layout(N, M, bath.data());
        std::vector<double> slots(n), nodeMajor(n, -1.0), back(n);
        order.toIntegrator(y, slots.data());
        evaluateRhsIn(p, slots.data(), nodeMajor.data(), layout, fluxes);
        order.toModel(nodeMajor.data(), back.data());
        for (std::size_t s = 0; s < n; ++s) {
          EXPECT_EQ(std::bit_cast<std::uint64_t>(model[s]), std::bit_cast<std::uint64_t>(reference[s]))
              << "model layout, index " << s;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(back[s]), std::bit_cast<std::uint64_t>(reference[s]))
              << "node-major, model index " << s;
        }

        // The fluxes of all faces at once are those of one face at a time.
        faceFluxesInto(p, y, fluxes);
        for (int k = 1; k <= M; ++k) {
          for (int r = 0; r <= N; ++r) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fluxes[(k - 1) * (N + 1) + r]),
                      std::bit_cast<std::uint64_t>(faceFlux(p, y, stateIndex(p, k, r))))
                << "flux of species " << k << " across face " << r;
          }
        }

        DenseParts referenceJacobian(n, nullptr);
        taviro::model::internal::jacobianSpeciesBySpecies(p, y, ModelLayout(p), referenceJacobian);
        DenseParts modelJacobian(n, nullptr);
        analyticJacobianIn(p, y, ModelLayout(p), modelJacobian);
        DenseParts nodeMajorJacobian(n, &order);
        analyticJacobianIn(p, slots.data(), layout, nodeMajorJacobian);
        int failures = 0;
        for (std::size_t at = 0; at < n * n; ++at) {
          const std::uint64_t expected = std::bit_cast<std::uint64_t>(referenceJacobian.entries[at]);
          if (order.isLeftOut(static_cast<int>(at / n)))
            continue;  // node 0 under convection: the node-major layout reads the bath values
          if ((std::bit_cast<std::uint64_t>(modelJacobian.entries[at]) != expected ||
               std::bit_cast<std::uint64_t>(nodeMajorJacobian.entries[at]) != expected) &&
              ++failures <= 5) {
            ADD_FAILURE() << "row " << at % n << ", col " << at / n << ": " << referenceJacobian.entries[at]
                          << ", model layout " << modelJacobian.entries[at] << ", node-major "
                          << nodeMajorJacobian.entries[at];
          }
        }
      }
    }
  }
}

// ---- Node 0 under convection ------------------------------------------------------------------------

// Node 0 holds the bath values and its right-hand side is zero: its Newton increments are exactly zero,
// so the band that leaves its columns out iterates as the full Jacobian that holds them. Shown twice:
// the components of node 0 come back from a band run bit for bit, and the band differenced in groups
// runs with the very statistics of the full mode, which differences those columns too.
TEST(NodeZeroColumns, LeavingThemOutChangesNothingUnderConvection) {
  TempDir dir;
  const std::string text = smallVariant(1, "1 1 1 1", true);
  std::vector<std::vector<int>> statistics;
  std::vector<double> potentials;
  for (JacobianMode mode : {JacobianMode::full, JacobianMode::bandDifferences, JacobianMode::band}) {
    SCOPED_TRACE(jacobianModeName(mode));
    Simulation run;
    run.resultDir = dir.file(jacobianModeName(mode));
    run.showsStepLines = false;
    ModelParameters& p = run.model;
    loadQuietly(run, text, mode);
    std::fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    openTimeSeries(run);
    taviro::driver::IntegratorCall call;
    taviro::driver::integrate(run, call, mode, nullptr);
    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(nowhere);
    close(console);
    ASSERT_EQ(call.returnCode, 1);
    // Bit for bit in the band modes. (The full mode's elimination may pivot on those columns and leave
    // rounding there.)
    for (int k = 1; k <= p.nSpecies && mode != JacobianMode::full; ++k)
      EXPECT_EQ(run.workspace.y[stateIndex(p, k, 0)], p.cLeft[k]) << "species " << k;
    const int* const stats = taviro::driver::integratorStatistics(run);
    statistics.emplace_back(stats, stats + taviro::driver::kStatisticCount);
    potentials.push_back(potentialProfile(p, run.workspace.y)[static_cast<std::size_t>(p.nCells)] * p.es *
                         p.ls);
  }
  EXPECT_EQ(statistics[1], statistics[0]);
  EXPECT_NEAR(potentials[1], potentials[0], 1e-12);
  EXPECT_NEAR(potentials[2], potentials[0], 1e-9);
}

// ---- Band against full on the bundled examples ----------------------------------------------------

// The numbers of the list "name={{x,v},...};" of cdfi.dat, values only.
std::vector<double> listValues(const std::string& cdfi, const std::string& name) {
  std::vector<double> values;
  std::size_t at = cdfi.find("\n" + name + "={");
  if (at == std::string::npos)
    return values;
  const std::size_t end = cdfi.find("};", at);
  for (at = cdfi.find("{{", at) + 1; at < end; at = cdfi.find('{', at + 1)) {
    const std::size_t comma = cdfi.find(',', at);
    values.push_back(std::strtod(cdfi.c_str() + comma + 1, nullptr));
  }
  return values;
}

// Differenced in groups, the band holds the very entries of the full differences: the same statistics,
// the potential to rounding, the concentrations within 1e-9. The field is the ill-conditioned part: the
// field equation carries the discrete Poisson equation, so the rounding of sum z c, times the field
// coefficient, shows in E at some 1e-8 of its largest value whatever the order of the elimination. The
// analytic band takes a Newton path of its own, within the tolerance of the run.
struct Agreement {
  double potential;      // V
  double concentration;  // relative, entry by entry
  double field;          // relative to the largest field (also for the potential profile)
};

TEST(BandMode, GivesTheFullModesPotentialAndProfilesOnEveryExample) {
  const Agreement differenced{1e-12, 1e-9, 1e-6};
  const Agreement analytic{1e-8, 1e-5, 1e-5};
  for (const char* name : {"bir2.inp", "biionic.inp", "small.inp"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    writeFile(dir.file(name), example(name));
    nlohmann::json summaries[3];
    std::string cdfi[3];
    const char* modes[] = {"full", "band", "band-differences"};
    for (int m = 0; m < 3; ++m) {
      const ChildResult run = runTaviroWith(dir.path(), {"-q", "--jacobian", modes[m], "-o", modes[m],
                                                         "--summary", std::string(modes[m]) + ".json", name});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      summaries[m] = nlohmann::json::parse(readFile(dir.file(std::string(modes[m]) + ".json")));
      cdfi[m] = readFile(dir.file(std::string(modes[m]) + "/cdfi.dat"));
    }
    for (int m = 1; m < 3; ++m) {
      SCOPED_TRACE(modes[m]);
      const Agreement& bound = m == 1 ? analytic : differenced;
      EXPECT_NEAR(summaries[m]["membranePotential"].get<double>(),
                  summaries[0]["membranePotential"].get<double>(), bound.potential);
      for (const char* list : {"tvss", "tefss", "tc1ss", "tc2ss"}) {
        const std::vector<double> full = listValues(cdfi[0], list);
        const std::vector<double> band = listValues(cdfi[m], list);
        ASSERT_EQ(band.size(), full.size()) << list;
        ASSERT_GT(full.size(), 10u) << list;
        double largest = 0.0;
        for (double v : full)
          largest = std::max(largest, std::fabs(v));
        const bool isConcentration = list[1] == 'c';
        double worst = 0.0;
        for (std::size_t i = 0; i < full.size(); ++i) {
          const double scale = isConcentration ? std::fabs(full[i]) : largest;
          worst = std::max(worst, std::fabs(band[i] - full[i]) / scale);
        }
        EXPECT_LE(worst, isConcentration ? bound.concentration : bound.field) << list;
      }
    }
    EXPECT_EQ(summaries[2]["statistics"], summaries[0]["statistics"]);
  }
}

// ---- Sizes ----------------------------------------------------------------------------------------

TEST(BandMode, CasesBeyondTheIntSizesAreRefusedNamingTheLineOfN) {
  struct SizeCase {
    const char* nCells;
    const char* message;
  };
  const SizeCase cases[] = {
      {"2000000000",
       "case.inp:9: N = 2000000000 cells with M = 2 species give 6000000006 equations, more than "
       "the integrator's int sizes count (2147483647)"},
      {"40000000",
       "case.inp:9: N = 40000000 cells with M = 2 species give 120000006 equations and a band "
       "workspace of "},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.nCells);
    TempDir dir;
    writeFile(dir.file("case.inp"), withLine(example("small.inp"), 9, c.nCells));
    const ChildResult run = runTaviroWith(dir.path(), {"--jacobian", "band", "case.inp"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(std::string("taviro: ") + c.message, 0), 0u) << run.err;
    EXPECT_EQ(splitLines(run.err).size(), 1u);
    EXPECT_FALSE(fileExists(dir.file("res.taviro/Et.dat")));
  }
}

}  // namespace
