// The graded grid: growth ratio, faces, widths and nodes for the cases worked out by hand; the grids
// that are fine at the centre too (grid modes 3-5) against the properties they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <driver/grid.h>
#include <driver/input.h>
#include <model/model_parameters.h>
#include "../reliability/cell_input.h"

using taviro::driver::buildGrid;
using taviro::driver::GridSegments;
using taviro::driver::gridSegments;
using taviro::driver::growthRatio;
using taviro::driver::widestCellWidth;
using taviro::model::ModelParameters;

namespace {

// Sets the grid inputs of the record p and allocates its grid arrays.
void setUpGrid(ModelParameters& p, int N, int nUniform, double d, double hFine, double ls, int gridMode = 0) {
  p.gridMode = gridMode;
  p.nCells = N;
  p.nUniform = nUniform;
  p.d = d;
  p.hFine = hFine;
  p.ls = ls;
  p.xFace = allocateArray(p, static_cast<std::size_t>(N) + 1);
  p.xNode = allocateArray(p, static_cast<std::size_t>(N) + 2);
  p.cellWidth = allocateArray(p, static_cast<std::size_t>(N));
}

// N = 8, two uniform cells, d = 1, hFine = 0.05: one graded cell of 0.05 and one of 0.35 per half.
TEST(BuildGrid, EightCellsGrowBySeven) {
  ModelParameters p;
  setUpGrid(p, 8, 2, 1.0, 0.05, 1.0);
  const double q = buildGrid(p);
  EXPECT_NEAR(q, 7.0, 1e-12);
  const double faces[] = {0, 0.05, 0.1, 0.15, 0.5, 0.85, 0.9, 0.95, 1};
  const double widths[] = {0.05, 0.05, 0.05, 0.35, 0.35, 0.05, 0.05, 0.05};
  for (int i = 0; i <= 8; ++i)
    EXPECT_NEAR(p.xFace[i], faces[i], 1e-13) << "face " << i;
  for (int j = 0; j < 8; ++j)
    EXPECT_NEAR(p.cellWidth[j], widths[j], 1e-13) << "cell " << j + 1;
  EXPECT_DOUBLE_EQ(p.cellWidth[8 / 2 - 1], p.cellWidth[3]);  // "hmax": the cell next to the centre
  EXPECT_NEAR(p.xFace[8] - p.d / p.ls, 0.0, 1e-14);          // "testd"
  // Nodes: the two boundary faces and the cell centres.
  EXPECT_EQ(p.xNode[0], 0.0);
  EXPECT_EQ(p.xNode[9], p.xFace[8]);
  for (int j = 1; j <= 8; ++j)
    EXPECT_NEAR(p.xNode[j], 0.5 * (faces[j - 1] + faces[j]), 1e-13) << "node " << j;
}

// The grid of the example: q slightly below 1.07 after 22 iterations, centre cells about 3.13e-6.
TEST(BuildGrid, TwoHundredCellsOfTheExample) {
  int iterations = 0;
  const double L = (1e-4 - (1e-8 + 1e-8) * 10) * 0.5;
  const double ratio = growthRatio(L, 1e-8, 90, iterations);
  EXPECT_EQ(iterations, 22);

  ModelParameters p;
  setUpGrid(p, 200, 10, 1e-4, 1e-8, 1.0);
  const double q = buildGrid(p);
  EXPECT_EQ(q, ratio);
  EXPECT_LT(q, 1.07);
  EXPECT_GT(q, 1.06);
  EXPECT_NEAR(p.cellWidth[99], 3.13e-6, 0.01e-6);
  EXPECT_NEAR(p.xFace[100], 0.5e-4, 1e-18);
  EXPECT_NEAR(p.xFace[200], 1e-4, 1e-17);
  // Mirror symmetry and the geometric growth of the graded part.
  for (int j = 0; j < 100; ++j)
    EXPECT_NEAR(p.cellWidth[j], p.cellWidth[199 - j], 1e-20) << "cell " << j + 1;
  for (int j = 0; j < 10; ++j)
    EXPECT_NEAR(p.cellWidth[j], 1e-8, 1e-20) << "cell " << j + 1;
  for (int j = 11; j < 100; ++j)
    EXPECT_NEAR(p.cellWidth[j] / p.cellWidth[j - 1], q, 1e-6) << "cell " << j + 1;
}

// Without uniform cells the grading starts at the boundary; scaled lengths divide by ls.
TEST(BuildGrid, GradingFromTheBoundaryInScaledLengths) {
  ModelParameters p;
  setUpGrid(p, 6, 0, 14.0, 1.0, 2.0);  // 1 + 2 + 4 = 7 per half: q = 2
  const double q = buildGrid(p);
  EXPECT_NEAR(q, 2.0, 1e-12);
  const double faces[] = {0, 0.5, 1.5, 3.5, 5.5, 6.5, 7};
  for (int i = 0; i <= 6; ++i)
    EXPECT_NEAR(p.xFace[i], faces[i], 1e-12) << "face " << i;
}

// Modes 0-2 keep the grid fine at the boundaries only, bit for bit; every mode outside 3-5 does.
TEST(BuildGrid, ModesOutsideThreeToFiveKeepTheBoundaryGrid) {
  ModelParameters reference;
  setUpGrid(reference, 200, 10, 1e-4, 1e-8, 1.0, 0);
  const double q = buildGrid(reference);
  for (int mode : {1, 2, 6, -1, 99}) {
    ModelParameters p;
    setUpGrid(p, 200, 10, 1e-4, 1e-8, 1.0, mode);
    EXPECT_EQ(buildGrid(p), q) << "gridMode " << mode;
    for (int i = 0; i <= 200; ++i)
      ASSERT_EQ(p.xFace[i], reference.xFace[i]) << "gridMode " << mode << ", face " << i;
    EXPECT_EQ(widestCellWidth(p), p.cellWidth[99]);
  }
}

// N = 16, two uniform cells, d = 2, hFine = 0.05: per quarter (0.5) two uniform cells and two graded
// ones of 0.05 and 0.35, as in the eight-cell case above, mirrored about the quarter points and the centre.
TEST(BuildGrid, FineCentreOfSixteenCellsWorkedByHand) {
  for (int mode : {3, 4, 5}) {
    ModelParameters p;
    setUpGrid(p, 16, 2, 2.0, 0.05, 1.0, mode);
    EXPECT_NEAR(buildGrid(p), 7.0, 1e-12) << "gridMode " << mode;
    const double quarter[] = {0.05, 0.05, 0.05, 0.35};
    for (int j = 0; j < 16; ++j) {
      const int inQuarter = (j / 4) % 2 == 0 ? j % 4 : 3 - j % 4;  // mirrored in quarters 2 and 4
      EXPECT_NEAR(p.cellWidth[j], quarter[inQuarter], 1e-13) << "cell " << j + 1;
    }
    EXPECT_NEAR(p.xFace[4], 0.5, 1e-14);
    EXPECT_NEAR(p.xFace[8], 1.0, 1e-14);
    EXPECT_NEAR(p.xFace[16], 2.0, 1e-14);
    EXPECT_NEAR(widestCellWidth(p), 0.35, 1e-13);
  }
}

// The properties of a fine-centre grid over a table of sizes, thicknesses and scales: faces strictly
// increasing from 0 to d, the finest width at both boundaries and on both sides of the centre, mirror
// symmetry about the centre and each quarter point, geometric growth in the graded cells.
TEST(BuildGrid, FineCentreGridProperties) {
  struct Case {
    int N;
    int nUniform;
    double d;
    double hFine;
    double ls;
  };
  const Case cases[] = {{200, 10, 1e-4, 9.2e-10, 1.0},  // the salt cell with the Debye width
                        {200, 10, 1e-4, 9.2e-10, 1.83e-9}, {100, 0, 1e-4, 1e-8, 1.0},
                        {400, 20, 1e-4, 1e-9, 1.0},        {8, 0, 1.0, 0.1, 1.0},
                        {52, 3, 1e-3, 1e-7, 1e-7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.N) + ", nUniform = " + std::to_string(c.nUniform));
    ModelParameters p;
    setUpGrid(p, c.N, c.nUniform, c.d, c.hFine, c.ls, 3);
    const double q = buildGrid(p);
    const int N = c.N, Q = N / 4, a = c.nUniform;
    const double h = c.hFine / c.ls, d = c.d / c.ls;
    int iterations = 0;
    EXPECT_EQ(q, growthRatio(c.d / 4 - a * c.hFine, c.hFine, Q - a, iterations));
    EXPECT_GT(q, 1.0);
    EXPECT_EQ(p.xFace[0], 0.0);
    EXPECT_NEAR(p.xFace[N], d, 1e-13 * d);
    EXPECT_NEAR(p.xFace[N / 2], d / 2, 1e-13 * d);
    EXPECT_NEAR(p.xFace[Q], d / 4, 1e-13 * d);
    for (int j = 0; j < N; ++j)
      ASSERT_GT(p.xFace[j + 1], p.xFace[j]) << "face " << j + 1;
    // a uniform cells and the first graded one at each fine end: both boundaries and both sides of the
    // centre.
    for (int j = 0; j <= a; ++j) {
      for (int cell : {j, N - 1 - j, N / 2 - 1 - j, N / 2 + j})
        EXPECT_NEAR(p.cellWidth[cell], h, 1e-9 * h) << "cell " << cell + 1;
    }
    // Faces are sums along the domain, so mirrored widths agree to the rounding of a position.
    const double rounding = 1e-15 * d;
    for (int j = 0; j < N / 2; ++j) {
      EXPECT_NEAR(p.cellWidth[j], p.cellWidth[N - 1 - j], rounding) << "cell " << j + 1;
      EXPECT_NEAR(p.cellWidth[j], p.cellWidth[N / 2 - 1 - j], rounding) << "cell " << j + 1;
    }
    for (int j = a + 1; j < Q; ++j)
      EXPECT_NEAR(p.cellWidth[j] / p.cellWidth[j - 1], q, 1e-6) << "cell " << j + 1;
    double widest = 0.0;
    for (int j = 0; j < N; ++j)
      widest = std::max(widest, p.cellWidth[j]);
    EXPECT_NEAR(widestCellWidth(p), widest, rounding);
    EXPECT_EQ(p.xNode[0], 0.0);
    EXPECT_EQ(p.xNode[N + 1], p.xFace[N]);
    for (int j = 1; j <= N; ++j)
      ASSERT_NEAR(p.xNode[j], 0.5 * (p.xFace[j - 1] + p.xFace[j]), 1e-15 * d) << "node " << j;
  }
}

// Segment counts: two halves for the boundary grid, four quarters with a fine centre.
TEST(BuildGrid, SegmentsOfBothKinds) {
  ModelParameters p;
  setUpGrid(p, 200, 10, 1e-4, 1e-8, 1.0, 2);
  GridSegments s = gridSegments(p);
  EXPECT_EQ(s.segments, 2);
  EXPECT_EQ(s.cells, 100);
  EXPECT_EQ(s.graded, 90);
  EXPECT_EQ(s.gradedLength, (1e-4 - (1e-8 + 1e-8) * 10) * 0.5);
  p.gridMode = 5;
  s = gridSegments(p);
  EXPECT_EQ(s.segments, 4);
  EXPECT_EQ(s.cells, 50);
  EXPECT_EQ(s.graded, 40);
  EXPECT_NEAR(s.gradedLength, 0.25e-4 - 10e-8, 1e-20);
}

// Cells that barely grow (d just above N hFine) or do not grow at all (a uniform grid asked for as
// hFine = d/N): the ratio's iteration crawls and stops at its cap, and the grid must still span d,
// mirror-symmetric, with widths that never shrink towards the centre.
TEST(BuildGrid, BarelyGrowingCellsStillSpanTheMembrane) {
  struct Case {
    const char* name;
    int N;
    int nUniform;
    double d;
    double hFine;
  };
  const Case cases[] = {
      {"d/(N hFine) = 1.00006", 20, 2, 1e-5, 4.9997e-7},
      {"uniform: hFine = d/N", 20, 2, 2e-5, 1e-6},
      {"uniform, many cells", 2000, 10, 1e-4, 1e-4 / 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelParameters p;
    setUpGrid(p, c.N, c.nUniform, c.d, c.hFine, 1e-6);
    const double q = buildGrid(p);
    EXPECT_GE(q, 1.0);
    EXPECT_LT(q, 1.001);
    const double span = c.d / 1e-6;
    EXPECT_NEAR(p.xFace[c.N], span, 1e-12 * span);
    EXPECT_NEAR(p.xFace[c.N / 2], 0.5 * span, 1e-12 * span);
    for (int j = 1; j < c.N / 2; ++j) {
      EXPECT_GE(p.cellWidth[j], p.cellWidth[j - 1] * (1.0 - 1e-12)) << "cell " << j + 1;
      EXPECT_NEAR(p.cellWidth[j], p.cellWidth[c.N - 1 - j], 1e-12 * p.cellWidth[j]) << "cell " << j + 1;
    }
    EXPECT_NEAR(p.cellWidth[0], c.hFine / 1e-6, 1e-12 * c.hFine / 1e-6);
  }
}

// What makes a grid that is fine at the centre too impossible, refused by the input reader with the
// line to change; the same inputs with a boundary grid keep today's outcome.
TEST(FineCentreInput, RefusedWithTheirOwnErrors) {
  struct Case {
    const char* name;
    int N;
    int nUniform;
    int gridMode;
    double hFine;
    double z;             // charge of both species, 0 for an infinite Debye length
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"N not divisible by 4", 22, 2, 3, 1e-8, 1,
       "t.inp:9: N = 22 cells with gridMode 3 (fine at the centre too): N must be divisible by 4"},
      {"N = 22 with the boundary grid", 22, 2, 0, 1e-8, 1, ""},
      {"one graded cell per quarter", 20, 4, 4, 0, 1,
       "t.inp:11: nUniform = 4 leaves 1 graded cells per quarter with gridMode 4 (fine at the centre too), "
       "at "
       "least 2 are needed (N/4 = 5)"},
      {"nUniform 4 with the boundary grid", 20, 4, 1, 0, 1, ""},
      {"two graded cells per quarter", 20, 3, 4, 0, 1, ""},
      {"Debye width of uncharged species", 20, 2, 5, 4, 0,
       "t.inp:15: gridMode 5 needs the average Debye length, but the average sum of z^2*c is 0 (infinite "
       "Debye "
       "length)"},
      {"cells that cannot grow", 20, 2, 3, 6e-7, 1,
       "t.inp:13: d = 1e-05 is not larger than N*hFine = 1.2e-05 (gridMode 3, fine at the centre too): the "
       "cells cannot grow towards the quarter points"},
      // d/(N hFine) = 1.00006: the iteration for the ratio would need some 150000 steps.
      {"growth ratio that does not settle", 20, 2, 3, 4.9997e-7, 1,
       "t.inp:13: d = 1e-05 is so close to N*hFine = 9.9994e-06 (gridMode 3) that the growth ratio of the "
       "graded cells does not settle in 10000 iterations: lower hFine or N"},
      {"the same with the boundary grid", 20, 2, 0, 4.9997e-7, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cell_input::Cell cell = cell_input::kclCell();
    cell.scaleMode = 0;  // unit scales, so that the Debye length enters only through the grid mode
    cell.N = c.N;
    cell.nUniform = c.nUniform;
    cell.gridMode = c.gridMode;
    cell.hFine = c.hFine;
    cell.species[0].z = c.z;
    cell.species[1].z = -c.z;
    testing::internal::CaptureStdout();  // the echo
    try {
      ModelParameters p;
      taviro::driver::parseInput(p, "t.inp", cell_input::text(cell));
      testing::internal::GetCapturedStdout();
      EXPECT_STREQ(c.message, "") << "accepted";
    } catch (const taviro::driver::InputError& error) {
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
