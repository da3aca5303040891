// The spatial grid: N finite-volume cells on [0, d], finest at both boundaries where the membrane meets
// the bathing solutions, growing geometrically towards the centre, mirror-symmetric about the centre.
//
// Lengths are scaled (divided by ls). Cell j (1..N) lies between faces j - 1 and j; node 0 and node N+1
// lie on the two boundary faces, nodes 1..N at the cell centres.
#pragma once

#include <model/model_parameters.h>

// Largest number of fixed-point iterations for the growth ratio (rounding could make two values
// alternate for ever).
inline constexpr int kGrowthRatioIterationCap = 10000;

// Growth ratio q of m graded cells of widths h, h q, ..., h q^(m-1) that fill the length L:
// h (q^m - 1)/(q - 1) = L, by the fixed-point iteration q' = (1 - (1 - q) L/h)^(1/m) from q = 2.1.
// `iterations` receives the number of iterations made.
double growthRatio(double L, double h, int m, int& iterations);

// Fills xFace, cellWidth and xNode of p from N, nUniform, d, hFine and ls; returns q.
double buildGrid(ModelParameters& p);
