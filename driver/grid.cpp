// Building the graded grid.
#include <cmath>

#include <driver/grid.h>
#include <model/model_parameters.h>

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

double buildGrid(ModelParameters& g) {
  const int N = g.nCells;
  const int a = g.nUniform;
  const int K = N / 2;
  const int m = K - a;  // graded cells of each half
  const double h = g.hFine;
  const double L = (g.d - (h + h) * a) * 0.5;  // length of the graded part of each half
  int iterations = 0;
  const double q = growthRatio(L, h, m, iterations);

  // Left half: a cells of width hFine, then widths hFine, hFine q, ... up to the centre.
  for (int i = 0; i <= K; ++i) {
    if (i < a) {
      g.xFace[i] = (h * i) / g.ls;
    } else {
      g.xFace[i] = (a * h + h * (1.0 - std::pow(q, i - a)) / (1.0 - q)) / g.ls;
    }
  }
  for (int j = 1; j <= K; ++j)
    g.cellWidth[j - 1] = g.xFace[j] - g.xFace[j - 1];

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
