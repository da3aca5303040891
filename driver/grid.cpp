// Building the graded grid.
#include <cmath>

#include <driver/grid.h>
#include <model/model_parameters.h>

namespace taviro::driver {

double growthRatio(double L, double h, int m, int& iterations) {
  const double p = 1.0 / m;
  double q = 2.1;
  iterations = 0;
  while (iterations < kGrowthRatioIterationCap) {
    const double next = std::pow(1.0 - (1.0 - q) * L / h, p);
    ++iterations;
    // With doubles the loop ends when two successive values are equal.
    const bool settled = !(std::fabs(next - q) > 1e-20);
    q = next;
    if (settled)
      break;
  }
  return q;
}

namespace {

// 1 + q + ... + q^(k-1) without the cancellation of (1 - q^k)/(1 - q) for q near 1 (k at q = 1).
double geometricSum(double q, int k) {
  if (q == 1.0)
    return k;
  return std::expm1(k * std::log1p(q - 1.0)) / (q - 1.0);
}

// The growth ratio by bisection of geometricSum(q, m) = L/h over q >= 1, for the lengths where the
// fixed-point iteration crawls (L/h just above m, so that the iteration's contraction factor is
// nearly 1): it stops at its cap far from the root, and the grid would not span the domain. The input
// reader has made sure that L > m h, so the root lies above 1.
double growthRatioByBisection(double L, double h, int m) {
  const double target = L / h;
  double lo = 1.0;
  double hi = 2.1;
  while (geometricSum(hi, m) < target && std::isfinite(hi))
    hi *= 2.0;
  while (true) {
    const double mid = 0.5 * (lo + hi);
    if (!(mid > lo && mid < hi))
      return geometricSum(hi, m) - target < target - geometricSum(lo, m) ? hi : lo;
    (geometricSum(mid, m) < target ? lo : hi) = mid;
  }
}

}  // namespace

GridSegments gridSegments(const model::ModelParameters& g) {
  GridSegments s;
  const int a = g.nUniform;
  const double h = g.hFine;
  if (model::refinesCentre(g.gridMode)) {
    s.segments = 4;
    s.cells = g.nCells / 4;
    s.gradedLength = (g.d - 4.0 * h * a) * 0.25;
  } else {
    s.segments = 2;
    s.cells = g.nCells / 2;
    s.gradedLength = (g.d - (h + h) * a) * 0.5;
  }
  s.graded = s.cells - a;
  return s;
}

double buildGrid(model::ModelParameters& g) {
  const int N = g.nCells;
  const int a = g.nUniform;
  const int K = N / 2;
  const GridSegments s = gridSegments(g);
  const int S = s.cells;
  const double h = g.hFine;
  int iterations = 0;
  double q = growthRatio(s.gradedLength, h, s.graded, iterations);
  // A ratio the iteration did not settle on (cells that barely grow) is found by bisection instead,
  // and the faces summed without cancellation; a settled one keeps the closed form.
  const bool settled = iterations < kGrowthRatioIterationCap;
  if (!settled)
    q = growthRatioByBisection(s.gradedLength, h, s.graded);

  // The first segment: a cells of width hFine, then widths hFine, hFine q, ... up to its far end.
  for (int i = 0; i <= S; ++i) {
    if (i < a) {
      g.xFace[i] = (h * i) / g.ls;
    } else if (settled) {
      g.xFace[i] = (a * h + h * (1.0 - std::pow(q, i - a)) / (1.0 - q)) / g.ls;
    } else {
      g.xFace[i] = (a * h + h * geometricSum(q, i - a)) / g.ls;
    }
  }
  for (int j = 1; j <= S; ++j)
    g.cellWidth[j - 1] = g.xFace[j] - g.xFace[j - 1];

  // With a fine centre the second segment of the left half mirrors the first: cell S + j has the
  // width of cell S - j + 1, so the widths shrink back to hFine at the centre.
  if (S < K) {
    for (int j = 1; j <= S; ++j)
      g.xFace[S + j] = g.xFace[S + j - 1] + g.cellWidth[S - j];
    for (int j = S + 1; j <= K; ++j)
      g.cellWidth[j - 1] = g.xFace[j] - g.xFace[j - 1];
  }

  // Right half by reflection: cell K + j has the width of cell K - j + 1.
  for (int j = 1; j <= K; ++j)
    g.xFace[K + j] = g.xFace[K + j - 1] + g.cellWidth[K - j];
  for (int j = 0; j <= N - 1; ++j)
    g.cellWidth[j] = g.xFace[j + 1] - g.xFace[j];

  g.xNode[0] = g.xFace[0];
  g.xNode[N + 1] = g.xFace[N];
  for (int j = 1; j <= N; ++j)
    g.xNode[j] = g.cellWidth[j - 1] * 0.5 + g.xFace[j - 1];
  return q;
}

double widestCellWidth(const model::ModelParameters& g) {
  return g.cellWidth[gridSegments(g).cells - 1];
}

}  // namespace taviro::driver
