// The graded grid: growth ratio, faces, widths and nodes for the cases worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include <driver/grid.h>
#include <model/model_parameters.h>

namespace {

// Sets the grid inputs of the record p and allocates its grid arrays.
void setUpGrid(ModelParameters& p, int N, int nUniform, double d, double hFine, double ls) {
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

}  // namespace
