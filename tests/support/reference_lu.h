// The straightforward dense LU kernels, kept as the yardstick of the tiled production kernels: Gaussian
// elimination with partial pivoting by rows, one column at a time, each column exchanged just before its
// update, every update a product then a sum. The production kernels of <linalg/kernels.h> must give the
// same factors, pivots and IER bit for bit; the tests compare them with memcmp, and a second build of
// the program links these in place of the production ones (reference_kernels.cpp).
//
// Same arguments, storage and conventions as luDecompose, luSolve, luDecomposeComplex and
// luSolveComplex. This code is frozen on purpose: it does not share the production column helpers, so
// a change there cannot move the yardstick with it.
#pragma once

namespace reference_lu {

void decompose(int matrixOrder, int leadingDim, double* A, int* IP, int& IER);
void solve(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP);
void decomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int* IP, int& IER);
void solveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, double* BR, double* BI,
                  const int* IP);

}  // namespace reference_lu
