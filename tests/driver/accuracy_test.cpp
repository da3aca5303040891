// --verify and --accuracy through the program: the estimated error of the final potential against the
// true one on cells whose steady state has a closed form, --accuracy on a small case, and the refusals
// of the command line.
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <driver/accuracy.h>
#include <driver/grid.h>
#include <model/model_parameters.h>
#include <validation/theory.h>

#include "process_helpers.h"

namespace {

using taviro::validation::Ion;

std::string caseFile(const std::string& name) {
  return std::string(TAVIRO_SOURCE_DIR) + "/validation/accuracy/" + name;
}

nlohmann::json summaryOf(const std::string& path) {
  return nlohmann::json::parse(readFile(path));
}

// D of the ions of validation/accuracy/ (m²/s).
constexpr double kNa = 1.334e-9, kK = 1.957e-9, kCl = 2.032e-9, kH = 9.311e-9, kCa = 0.792e-9;

struct ClosedFormCase {
  const char* file;
  const char* theory;
  double exact;  // V
};

// The true error of the final potential lies within [1/3, 3] of the estimate (grid + time) on every
// cell, and the extrapolated value is closer to the truth than the run. The film of 1 nm is near the
// constant-field limit but not at it (its Debye length is some 100 nm): its truth has a share of the
// model's own that the grid cannot remove, inside the band still.
TEST(Verify, EstimatesTheTrueErrorOfClosedForms) {
  using namespace taviro::validation;
  const std::vector<ClosedFormCase> cases = {
      {"nacl.inp", "binary z = 1", saltCellPotential(kNa, kCl, 100, 10, 298.15)},
      {"cacl2.inp", "binary z = 2", hendersonPotential({{kCa, 2, 10, 1}, {kCl, -1, 20, 2}}, 298.15)},
      {"biionic.inp", "Planck",
       planckPotential({{kNa, 1, 100, 0}, {kK, 1, 0, 100}, {kCl, -1, 100, 100}}, 298.15)},
      {"film-1nm.inp", "GHK", goldmanPotential({{kH, 1, 0.01, 0.001}, {kCl, -1, 0.01, 0.001}}, 298.15)},
      {"charged.inp", "TMS", tmsPotential(kK, kCl, 10, 1, 30, 298.15)},
  };
  for (const ClosedFormCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " against " + c.theory);
    TempDir dir;
    const ChildResult run = runTaviroWith(dir.path(), {"--jacobian", "band", "-q", "--verify", "--summary",
                                                       "s.json", "-o", "out", caseFile(c.file)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\naccuracy (--verify): membrane potential "), std::string::npos);
    const nlohmann::json accuracy = summaryOf(dir.file("s.json"))["accuracy"];
    ASSERT_TRUE(accuracy["complete"].get<bool>());
    const nlohmann::json final = accuracy["membranePotential"];
    const double value = final["value"];
    const double estimate = std::fabs(final["gridError"].get<double>() + final["timeError"].get<double>());
    const double truth = std::fabs(value - c.exact);
    EXPECT_GE(truth, estimate / 3) << "value " << value << ", exact " << c.exact;
    EXPECT_LE(truth, estimate * 3) << "value " << value << ", exact " << c.exact;
    EXPECT_LT(std::fabs(final["extrapolated"].get<double>() - c.exact), truth);
  }
}

// --verify with --csv: timeseries.csv gains the three columns, its rows the estimates; without
// --verify the file keeps its four columns.
TEST(Verify, AddsTheEstimatesToTheTimeSeries) {
  TempDir dir;
  const ChildResult run = runTaviroWith(
      dir.path(), {"--jacobian", "band", "-q", "--verify", "--csv", "-o", "out", caseFile("nacl.inp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> rows = splitLines(readFile(dir.file("out/timeseries.csv")));
  ASSERT_GT(rows.size(), 10u);
  EXPECT_EQ(rows[0], "t [s],mempot [V],tcalc [s],E(0) [V/m],gridError [V],timeError [V],extrapolated [V]");
  // The last row: the extrapolated value is the potential minus both estimates.
  std::vector<double> last;
  std::string field;
  for (std::istringstream in(rows.back()); std::getline(in, field, ',');)
    last.push_back(std::stod(field));
  ASSERT_EQ(last.size(), 7u);
  EXPECT_NEAR(last[6], last[1] - last[4] - last[5], 1e-15);
  EXPECT_LT(std::fabs(last[6] - taviro::validation::saltCellPotential(kNa, kCl, 100, 10, 298.15)), 1e-6);
}

// --accuracy 1e-3 on the salt cell: it refines until the estimate is within the target, the run in the
// result folder is the one accepted (its grid in the summary's parameters), and its answer meets the
// target against the closed form.
TEST(Accuracy, RefinesUntilTheTargetAndKeepsTheRunAccepted) {
  TempDir dir;
  const ChildResult run =
      runTaviroWith(dir.path(), {"--jacobian", "band", "-q", "--accuracy", "1e-3", "--summary", "s.json",
                                 "-o", "out", caseFile("nacl.inp")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json summary = summaryOf(dir.file("s.json"));
  const nlohmann::json accuracy = summary["accuracy"];
  EXPECT_TRUE(accuracy["met"].get<bool>());
  EXPECT_LE(accuracy["estimatedRelativeError"].get<double>(), 1e-3);
  EXPECT_GT(accuracy["nCells"].get<int>(), 200);  // the case's 200 cells are not enough from 1e-7 s on
  EXPECT_EQ(summary["parameters"]["nCells"], accuracy["nCells"]);
  EXPECT_EQ(summary["rtol"], accuracy["rtol"]);
  const double exact = taviro::validation::saltCellPotential(kNa, kCl, 100, 10, 298.15);
  EXPECT_LT(std::fabs(summary["membranePotential"].get<double>() - exact), 1e-3 * std::fabs(exact));
  EXPECT_NE(run.out.find("\naccuracy (--accuracy 0.001): N = "), std::string::npos);
}

// Bad values and combinations end before anything runs, with one line naming the option.
TEST(Accuracy, RefusesBadValues) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--accuracy", "0", "CASE"},
       "taviro: --accuracy 0: the relative error to reach must be a number in (0, 1)"},
      {{"--accuracy", "-1", "CASE"},
       "taviro: --accuracy -1: the relative error to reach must be a number in (0, 1)"},
      {{"--accuracy", "1", "CASE"},
       "taviro: --accuracy 1: the relative error to reach must be a number in (0, 1)"},
      {{"--accuracy", "1e-3@", "CASE"}, "taviro: --accuracy 1e-3@: the time after @"},
      {{"--accuracy", "1e-3@-1e-6", "CASE"}, "taviro: --accuracy 1e-3@-1e-6: the time after @"},
      {{"--verify", "--accuracy", "1e-3", "CASE"}, "taviro: --verify and --accuracy: give one"},
      {{"--verify"},
       "taviro: --verify: needs a case file on the command line (the dialogue does not estimate"},
      {{"--accuracy", "1e-3"}, "taviro: --accuracy: needs a case file on the command line"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "CASE")
        arg = caseFile("nacl.inp");
    }
    SCOPED_TRACE(c.message);
    const ChildResult run = runTaviroWith(dir.path(), args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_FALSE(fileExists(dir.file("res.taviro")));
  }
}

}  // namespace

namespace {

// The grid of --verify's and --accuracy's extra runs: N, nUniform times 2^k and the finest width
// divided by it keep the profile of the widths, so that the faces of the finer grid fall near every
// second face of the coarser one (the graded part shifts a little: its ratio is the square root of the
// coarser one's only in the limit); and the scales that would break the shape are refused.
TEST(ScaleGrid, KeepsTheShapeAndRefusesWhatBreaksIt) {
  using taviro::driver::buildGrid;
  using taviro::driver::gridScales;
  using taviro::driver::scaleGrid;
  const auto grid = [](int gridMode, int N, int nUniform) {
    auto p = std::make_unique<taviro::model::ModelParameters>();
    p->gridMode = gridMode;
    p->nCells = N;
    p->nUniform = nUniform;
    p->nSpecies = 2;
    p->d = 1e-4;
    p->hFine = 2e-8;
    p->ls = 1e-8;
    p->xFace = taviro::model::allocateArray(*p, static_cast<std::size_t>(N) + 1);
    p->xNode = taviro::model::allocateArray(*p, static_cast<std::size_t>(N) + 2);
    p->cellWidth = taviro::model::allocateArray(*p, static_cast<std::size_t>(N));
    return p;
  };
  for (int gridMode : {2, 5}) {
    SCOPED_TRACE("gridMode " + std::to_string(gridMode));
    auto coarse = grid(gridMode, 200, 4);
    auto fine = grid(gridMode, 200, 4);
    ASSERT_TRUE(gridScales(*fine, 1));
    scaleGrid(*fine, 1);
    EXPECT_EQ(fine->nCells, 400);
    EXPECT_EQ(fine->nUniform, 8);
    EXPECT_DOUBLE_EQ(fine->hFine, 1e-8);
    EXPECT_EQ(fine->neq, 3 * 402);
    buildGrid(*coarse);
    buildGrid(*fine);
    EXPECT_NEAR(fine->xFace[400], coarse->xFace[200], 1e-9 * coarse->xFace[200]);
    for (int i = 0; i <= 200; ++i) {
      const double width = i < 200 ? coarse->cellWidth[i] : coarse->cellWidth[199];
      EXPECT_NEAR(fine->xFace[2 * i], coarse->xFace[i], 0.5 * width) << "face " << i;
    }
  }
  const struct {
    int gridMode, N, nUniform, exponent;
    bool scales;
  } cases[] = {
      {2, 200, 4, -1, true},  {2, 200, 5, -1, false},  // half of five uniform cells
      {2, 202, 4, -1, false},                          // 101 cells: odd
      {5, 200, 4, -1, true},  {5, 200, 4, -2, false},  // 50 cells are not four segments of whole cells
      {2, 20, 8, -1, false},                           // one graded cell per half left
      {2, 200, 10, 3, true},
  };
  for (const auto& c : cases) {
    auto p = grid(c.gridMode, c.N, c.nUniform);
    EXPECT_EQ(gridScales(*p, c.exponent), c.scales)
        << "gridMode " << c.gridMode << ", N " << c.N << ", nUniform " << c.nUniform << ", 2^" << c.exponent;
  }
}

}  // namespace
