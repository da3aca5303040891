// The leaf operations of the tiled dense LU decompositions (dense_lu_tiled.cpp), and the one table
// through which the recursion reaches them. Each leaf exists twice, built from the same source: once
// for any x86-64 processor and once for processors with AVX2 (four doubles per register); the table is
// chosen once, at the first call, from what the processor reports.
//
// Storage as everywhere in linalg/: column-major arrays with a leading dimension. Inside the tiles
// rows and columns are offsets from the pointers handed over (0-based), because every leaf works on a
// block that the recursion cuts out of the matrix.
//
// What makes the tiled decompositions give the factors of the column-by-column elimination bit for bit:
// every entry receives the updates a(i, j) = a(i, j) + l(i, k) * u(k, j) of the steps k in increasing
// order, each a rounded product followed by a rounded sum (the build forbids contracting the two into
// a fused multiply-add), and the term of a step whose pivot-row entry u(k, j) is exactly zero is not
// applied at all. The leaves below keep both rules inside a tile; the recursion keeps them across tiles.
#pragma once

namespace taviro::linalg::internal {

// The block sizes of the product C = C + L * U (tile_kernels.cpp), for one kind of entry. A register
// tile holds two vectors of four doubles for each of its columns: 8 rows of a real C, or 4 rows of a
// complex C as their real and their imaginary parts.
struct ProductBlocking {
  int tileRows;    // rows of C in a register tile
  int tileCols;    // columns of C in a register tile, and of the group of U whose step list is made once
  int depth;       // steps per chunk: each entry of C takes its steps chunk after chunk, in order
  int blockRows;   // rows of L packed at a time (a multiple of tileRows): blockRows x depth multipliers
                   // (120 KB real, 96 KB complex) stay in the second-level cache while every column
                   // group of the pass runs over them
  int passGroups;  // column groups of U packed at a time: their copies (about 5.9 KB real, 8.8 KB
                   // complex each) are reused by every block of rows
};

// Every block size of the tiled decompositions in one record. Changing one changes the speed only:
// the factors are the same bits for any choice (the schedule keeps each entry's steps in order).
struct TileBlocking {
  int panelWidth;     // columns below which the recursion eliminates column by column
  int splitMultiple;  // the recursion's left part is a multiple of this many columns
  int solveWidth;     // largest unit lower triangular solve done by one leaf (its rows stay in registers)
  ProductBlocking real;
  ProductBlocking complex;
};

inline constexpr TileBlocking kTileBlocking = {
    .panelWidth = 8,
    .splitMultiple = 8,
    .solveWidth = 16,
    .real = {.tileRows = 8, .tileCols = 4, .depth = 160, .blockRows = 96, .passGroups = 48},
    .complex = {.tileRows = 4, .tileCols = 4, .depth = 128, .blockRows = 48, .passGroups = 24},
};

struct TileKernels {
  // C(i, j) = C(i, j) + L(i, k) * U(k, j) for k = 0..depth - 1 in this order, i < rowCount,
  // j < colCount; the term is left out where U(k, j) == 0. The products pack their operands into a
  // workspace of the calling thread, allocated at its first product of each kind and kept until the
  // thread ends (about 0.4 MB real, 0.3 MB complex); no call allocates after that, and none puts the
  // copies on the stack.
  void (*multiplyAdd)(int rowCount, int colCount, int depth, const double* L, int ldL, const double* U,
                      int ldU, double* C, int ldC);
  // The complex version: the term of (k, j) is chosen by the parts of U(k, j) as in the column update
  // of the complex decomposition (none if both parts are zero, the real or the imaginary part alone if
  // the other one is zero, the full product otherwise).
  void (*multiplyAddComplex)(int rowCount, int colCount, int depth, const double* LR, const double* LI,
                             int ldL, const double* UR, const double* UI, int ldU, double* CR, double* CI,
                             int ldC);
  // X(i, j) = X(i, j) + L(i, k) * X(k, j) for i = 1..count - 1, k = 0..i - 1 in increasing order,
  // j < colCount: the pivot rows of a few steps (count <= kTileBlocking.solveWidth), L their unit lower
  // triangle; the term is left out where X(k, j) == 0.
  void (*solveUnitLower)(int count, int colCount, const double* L, int ldL, double* X, int ldX);
  // The complex version, the term of (k, j) chosen by the parts of X(k, j) as in multiplyAddComplex.
  void (*solveUnitLowerComplex)(int count, int colCount, const double* LR, const double* LI, int ldL,
                                double* XR, double* XI, int ldX);
  // y(i) = y(i) + x(i) * t, i < count: the column update of the elimination, vectorised.
  void (*addScaled)(double* y, const double* x, int count, double t);
  // The complex column update by the case of t (as multiplyAddComplex, one column).
  void (*addScaledComplex)(double* yr, double* yi, const double* xr, const double* xi, int count, double tr,
                           double ti);
  // y(i) = y(i) + x(i) * t with the full complex product always (the solves make no case of t):
  // yr += (xr * tr - xi * ti), yi += (xi * tr + xr * ti).
  void (*addScaledComplexFull)(double* yr, double* yi, const double* xr, const double* xi, int count,
                               double tr, double ti);
  // The offset (0..count - 1) of the pivot among x(0..count - 1): the first of largest |x|, compared
  // strictly, so that a NaN never wins; |re| + |im| for the complex one.
  int (*largestMagnitudeOffset)(const double* x, int count);
  int (*largestMagnitudeOffsetComplex)(const double* xr, const double* xi, int count);
  // x(i) = x(i) * r, i < count.
  void (*scale)(double* x, int count, double r);
  // x(i) = -(x(i) * (rr + i ri)), i < count, with the products formed as in the decomposition.
  void (*scaleComplexNegated)(double* xr, double* xi, int count, double rr, double ri);
  // The dense solves of a real and a complex system of the same order (dense_lu_tiled.cpp), step by
  // step side by side: each step of each is that of its own solve, with the column updates of
  // addScaled and addScaledComplexFull.
  void (*luSolveRealAndComplex)(int n, long ld, const double* A, const double* AR, const double* AI,
                                double* B, double* BR, double* BI, const int* IP, const int* IPC);
  // The real and complexCount (2 or 3) complex systems side by side, complex system c from AR[c], AI[c],
  // BR[c], BI[c], IPC[c].
  void (*luSolveRealAndComplexSet)(int n, long ld, const double* A, double* B, const int* IP,
                                   int complexCount, const double* const* AR, const double* const* AI,
                                   double* const* BR, double* const* BI, const int* const* IPC);
  // The column-by-column elimination of a whole matrix of order n (steps 1..n - 1, dense_lu_tiled.cpp),
  // real and complex: IP(1..n - 1), sign negated at each exchange; returns 0 or the 1-based step of an
  // exactly zero pivot.
  int (*eliminateSmall)(int n, long ld, double* A, int* IP, int& sign);
  int (*eliminateSmallComplex)(int n, long ld, double* AR, double* AI, int* IP, int& sign);
};

// The table for this processor.
const TileKernels& tileKernels();
// The table that runs on any x86-64 processor (for tests of both builds on one machine).
const TileKernels& plainTileKernels();

}  // namespace taviro::linalg::internal
