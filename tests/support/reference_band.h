// The straightforward band LU kernels, kept as the yardstick of the production band kernels: each step
// of the elimination and of the solves a plain loop over memory, every update a product then a sum.
// The production kernels of <linalg/kernels.h> and <linalg/band_assembled.h> must give the same
// factors, pivots, IER and solutions bit for bit; the tests compare them with memcmp, and the kernel
// benchmark times them side by side.
//
// Same arguments, storage and conventions as bandDecompose, bandSolve, bandDecomposeComplex and
// bandSolveComplex. This code is frozen on purpose: it does not share the production column helpers,
// so a change there cannot move the yardstick with it.
#pragma once

namespace reference_band {

void decompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth, int* IP,
               int& IER);
void solve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
           double* B, const int* IP);
void decomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                      int upperBandwidth, int* IP, int& IER);
void solveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                  int upperBandwidth, double* BR, double* BI, const int* IP);

}  // namespace reference_band
