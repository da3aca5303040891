// Linear algebra kernels: LU decomposition and solution of real and complex square matrices stored
// dense, banded (by diagonals) or in upper Hessenberg form, and the reduction of a real matrix to
// Hessenberg form.
//
// Conventions that hold for every routine here:
// - Matrices are double precision, stored column by column with an explicit leading dimension
//   `leadingDim` >= the order; entry (i, j), rows and columns counted from 1, lies at
//   A[(i - 1) + (j - 1) * leadingDim]. Rows beyond the order are never touched.
// - Complex matrices and vectors are two real arrays of the same shape: real parts and imaginary parts.
// - The pivot vector IP holds row numbers counted from 1: IP(k) (IP[k - 1]) is the row exchanged with
//   row k at step k; IP(n) is +1 or -1 for an even or odd number of exchanges (the sign of the
//   determinant) and 0 when the matrix was found singular.
// - IER is 0 on success, otherwise the step k at which the pivot was exactly zero.
// - Scalars are passed by value, arrays as a pointer to their first element, IER by reference.
// - The caller owns every array; nothing here allocates or keeps state between calls.
// - This library depends on nothing else of the system.
#pragma once

// Dense real and complex LU with partial pivoting by rows.
void luDecompose(int matrixOrder, int leadingDim, double* A, int* IP, int& IER);
void luSolve(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP);
void luDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int* IP, int& IER);
void luSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, double* BR,
                    double* BI, const int* IP);

// Banded LU: lowerBandwidth p subdiagonals, upperBandwidth q superdiagonals; the diagonal lies in
// storage row p + q + 1, storage rows 1..p are fill-in space, leadingDim >= 2p + q + 1.
void bandDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth,
                   int* IP, int& IER);
void bandSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
               double* B, const int* IP);
void bandDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int upperBandwidth, int* IP, int& IER);
void bandSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      int upperBandwidth, double* BR, double* BI, const int* IP);

// Similarity reduction of rows/columns low..high of A to upper Hessenberg form by stabilised
// elimination; interchanges in INT(low + 1 .. high - 1), multipliers left below the subdiagonal.
// Note the argument order: leading dimension first, then the order.
void reduceToHessenberg(int leadingDim, int matrixOrder, int low, int high, double* A, int* INT);

// Hessenberg LU: the dense LU limited to lowerBandwidth subdiagonals (1 for upper Hessenberg).
void hessDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int* IP, int& IER);
void hessSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, double* B,
               const int* IP);
void hessDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int* IP, int& IER);
void hessSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      double* BR, double* BI, const int* IP);
