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
// - IER is 0 on success, otherwise the step k at which the pivot was exactly zero (both parts zero for a
//   complex matrix). There is no threshold: any other pivot, however small, is accepted. At a zero
//   pivot before the last step the decomposition returns at once and leaves the matrix partly reduced;
//   a zero last diagonal entry gives IER = n with complete factors.
// - The pivot search takes the entry of largest magnitude, |x| for a real entry and |re| + |im| for a
//   complex one, with a strict comparison: of equal magnitudes the lowest row wins.
// - The factors replace the matrix: U on and above the diagonal (the pivots themselves on it), the
//   negated multipliers of step k below the diagonal of column k, in the rows where they were computed
//   (later exchanges do not move them). A solve replays exchange and elimination step by step, takes
//   one right-hand side, overwrites it with the solution, reads IP(1..n - 1) only and never changes the
//   factors; it makes no check and is only called after IER = 0.
// - Scalars are passed by value, arrays as a pointer to their first element, IER by reference.
// - The caller owns every array; nothing here allocates or keeps state between calls.
// - This library depends on nothing else of the system.
#pragma once

namespace taviro::linalg {

// Dense real and complex LU with partial pivoting by rows. For n = 1 the solve divides by a(1, 1) and
// does not read IP.
void luDecompose(int matrixOrder, int leadingDim, double* A, int* IP, int& IER);
void luSolve(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP);
void luDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int* IP, int& IER);
void luSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, double* BR,
                    double* BI, const int* IP);
// luSolve(A, B, IP) and luSolveComplex(AR, AI, BR, BI, IPC), two factored matrices of the same order and
// leading dimension, in one pass (the two substitutions side by side, as bandSolveRealAndComplex). The
// results are those of the two calls, bit for bit.
void luSolveRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                           const double* AI, double* B, double* BR, double* BI, const int* IP,
                           const int* IPC);
// luSolve(A, B, IP) and luSolveComplex for complexCount (2 or 3) complex systems, the factors of system
// c in AR[c] and AI[c], its pivots in IPC[c] and its right-hand side in BR[c] and BI[c], in one pass;
// the results are those of the separate calls, bit for bit.
void luSolveRealAndComplexSet(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP,
                              int complexCount, const double* const* AR, const double* const* AI,
                              double* const* BR, double* const* BI, const int* const* IPC);

// Banded LU: lowerBandwidth p subdiagonals, upperBandwidth q superdiagonals. Matrix entry (i, j) lies in
// storage row i - j + p + q + 1 of column j (the diagonal in row p + q + 1); storage rows 1..p are
// fill-in space that the decomposition clears in columns q + 2..n (the caller need not);
// leadingDim >= 2p + q + 1. After the decomposition U (upper bandwidth p + q) occupies storage rows
// 1..p + q + 1. IP(k) counts matrix rows, not storage rows. With p = 0 there is no elimination step:
// IP(1..n - 1) are not written, only the last diagonal entry is tested for zero, and the solve only
// back-substitutes and reads no IP. The solve takes the same widths as the decomposition.
void bandDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int upperBandwidth,
                   int* IP, int& IER);
void bandSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
               double* B, const int* IP);
void bandDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int upperBandwidth, int* IP, int& IER);
void bandSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      int upperBandwidth, double* BR, double* BI, const int* IP);
// bandSolve(A, B, IP) and bandSolveComplex(AR, AI, BR, BI, IPC), two factored matrices of the same order,
// bandwidths and leading dimension, in one pass: the two substitutions are independent chains of
// dependent steps, and run side by side each waits less for its own last step. The results are those
// of the two calls, bit for bit.
void bandSolveRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                             const double* AI, int lowerBandwidth, int upperBandwidth, double* B, double* BR,
                             double* BI, const int* IP, const int* IPC);
// bandSolve(A, B, IP) and bandSolveComplex for complexCount (2 or 3) complex systems of the same order,
// bandwidths and leading dimension, the factors of system c in AR[c] and AI[c], its pivots in IPC[c] and
// its right-hand side in BR[c] and BI[c], in one pass (all the substitutions side by side, as
// bandSolveRealAndComplex); the results are those of the separate calls, bit for bit.
void bandSolveRealAndComplexSet(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth,
                                int upperBandwidth, double* B, const int* IP, int complexCount,
                                const double* const* AR, const double* const* AI, double* const* BR,
                                double* const* BI, const int* const* IPC);
// The two halves of bandSolve, the same operations in the same order: bandSolveLower the forward
// elimination (exchanges and eliminations of steps 1..n - 1; nothing with p = 0 or n = 1),
// bandSolveUpper the back substitution with U (upper bandwidth p + q, diagonal in storage row
// p + q + 1; reads no IP). bandSolveLower then bandSolveUpper gives bandSolve's result bit for bit.
void bandSolveLower(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
                    double* B, const int* IP);
void bandSolveUpper(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, int upperBandwidth,
                    double* B);
void bandSolveLowerComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI,
                           int lowerBandwidth, int upperBandwidth, double* BR, double* BI, const int* IP);
void bandSolveUpperComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI,
                           int lowerBandwidth, int upperBandwidth, double* BR, double* BI);
// bandSolveUpper(A, B) and bandSolveUpperComplex(AR, AI, BR, BI) in one pass, as the second half of
// bandSolveRealAndComplex; the results are those of the two calls, bit for bit.
void bandSolveUpperRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                                  const double* AI, int lowerBandwidth, int upperBandwidth, double* B,
                                  double* BR, double* BI);

// Similarity reduction of rows/columns low..high of A to upper Hessenberg form by stabilised
// elimination; interchanges in INT(low + 1 .. high - 1), multipliers left below the subdiagonal.
// Step m exchanges rows and columns m and INT(m), then subtracts y times row m from each row i > m and
// adds y times column i to column m, y being the multiplier stored at (i, m - 1). A block of fewer than
// three rows is left unchanged and INT is not written. Cannot fail.
// Note the argument order: leading dimension first, then the order.
void reduceToHessenberg(int leadingDim, int matrixOrder, int low, int high, double* A, int* INT);

// Hessenberg LU: the dense LU limited to lowerBandwidth subdiagonals (1 for upper Hessenberg): step k
// eliminates rows k + 1..min(n, k + lowerBandwidth); entries further below are neither read nor
// written. With lowerBandwidth = 0 the real decomposition still runs every step (IP(k) = k, each
// diagonal entry tested for zero), while the complex one runs none (IP(1..n - 1) not written, only the
// last diagonal entry tested) and its solve reads no IP.
void hessDecompose(int matrixOrder, int leadingDim, double* A, int lowerBandwidth, int* IP, int& IER);
void hessSolve(int matrixOrder, int leadingDim, const double* A, int lowerBandwidth, double* B,
               const int* IP);
void hessDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int lowerBandwidth,
                          int* IP, int& IER);
void hessSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, int lowerBandwidth,
                      double* BR, double* BI, const int* IP);

}  // namespace taviro::linalg
