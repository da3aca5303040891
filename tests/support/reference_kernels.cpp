// The dense decompositions and solves of <linalg/kernels.h> defined by the straightforward kernels of
// reference_lu.h. An executable that links this file ahead of the libraries gets these definitions
// instead of the tiled ones (the linker then never takes dense_lu_tiled.o from the library), which is
// how the tests build a second program to compare result files with.
#include <linalg/kernels.h>

#include "reference_lu.h"

namespace taviro::linalg {

void luDecompose(int matrixOrder, int leadingDim, double* A, int* IP, int& IER) {
  reference_lu::decompose(matrixOrder, leadingDim, A, IP, IER);
}

void luDecomposeComplex(int matrixOrder, int leadingDim, double* AR, double* AI, int* IP, int& IER) {
  reference_lu::decomposeComplex(matrixOrder, leadingDim, AR, AI, IP, IER);
}

void luSolve(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP) {
  reference_lu::solve(matrixOrder, leadingDim, A, B, IP);
}

void luSolveComplex(int matrixOrder, int leadingDim, const double* AR, const double* AI, double* BR,
                    double* BI, const int* IP) {
  reference_lu::solveComplex(matrixOrder, leadingDim, AR, AI, BR, BI, IP);
}

void luSolveRealAndComplex(int matrixOrder, int leadingDim, const double* A, const double* AR,
                           const double* AI, double* B, double* BR, double* BI, const int* IP,
                           const int* IPC) {
  reference_lu::solve(matrixOrder, leadingDim, A, B, IP);
  reference_lu::solveComplex(matrixOrder, leadingDim, AR, AI, BR, BI, IPC);
}

void luSolveRealAndComplexSet(int matrixOrder, int leadingDim, const double* A, double* B, const int* IP,
                              int complexCount, const double* const* AR, const double* const* AI,
                              double* const* BR, double* const* BI, const int* const* IPC) {
  reference_lu::solve(matrixOrder, leadingDim, A, B, IP);
  for (int c = 0; c < complexCount; ++c)
    reference_lu::solveComplex(matrixOrder, leadingDim, AR[c], AI[c], BR[c], BI[c], IPC[c]);
}

}  // namespace taviro::linalg
