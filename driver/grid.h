// The spatial grid: N finite-volume cells on [0, d], finest at both boundaries where the membrane meets
// the bathing solutions, growing geometrically towards the centre, mirror-symmetric about the centre.
// Grid modes 3, 4 and 5 (see `refinesCentre`) make the grid fine at the centre as well, where the two
// initial halves meet: each half is then two mirrored segments, from its boundary out to its quarter
// point and back in to the centre, each starting with `nUniform` cells of the finest width.
//
// Lengths are scaled (divided by ls). Cell j (1..N) lies between faces j - 1 and j; node 0 and node N+1
// lie on the two boundary faces, nodes 1..N at the cell centres.
#pragma once

#include <model/model_parameters.h>

namespace taviro::driver {

// Largest number of fixed-point iterations for the growth ratio (rounding could make two values
// alternate for ever).
inline constexpr int kGrowthRatioIterationCap = 10000;

// Growth ratio q of m graded cells of widths h, h q, ..., h q^(m-1) that fill the length L:
// h (q^m - 1)/(q - 1) = L, by the fixed-point iteration q' = (1 - (1 - q) L/h)^(1/m) from q = 2.1.
// `iterations` receives the number of iterations made.
double growthRatio(double L, double h, int m, int& iterations);

// The pieces of the grid of p, from N, nUniform, d, hFine and gridMode (physical lengths). A segment
// runs from a fine end (a boundary, or with a fine centre also the centre) to the widest cell: half of
// the domain, or a quarter when the centre is fine too.
struct GridSegments {
  int segments = 2;           // 2, or 4 with a fine centre
  int cells = 0;              // cells of one segment: N/2, or N/4
  int graded = 0;             // its graded cells: cells - nUniform
  double gradedLength = 0.0;  // their length, physical
};
GridSegments gridSegments(const model::ModelParameters& p);

// Fills xFace, cellWidth and xNode of p from N, nUniform, d, hFine, ls and gridMode; returns q.
double buildGrid(model::ModelParameters& p);

// The widest cell of a built grid, scaled: the cell next to the centre, or with a fine centre the cell
// next to the left quarter point.
double widestCellWidth(const model::ModelParameters& p);

}  // namespace taviro::driver
