// The tiled dense decompositions and the dense solves with an explicit table of leaf kernels, so that
// tests can run the build for any x86-64 processor beside the AVX2 one on the same machine. The
// kernels of <linalg/kernels.h> are these with tileKernels().
#pragma once

#include <linalg/internal/tile_kernels.h>

namespace taviro::linalg::internal {

void luDecomposeTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* A, int* IP,
                      int& IER);
void luDecomposeComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* AR,
                             double* AI, int* IP, int& IER);

void luSolveTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, const double* A, double* B,
                  const int* IP);
void luSolveComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, const double* AR,
                         const double* AI, double* BR, double* BI, const int* IP);
void luSolveRealAndComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, const double* A,
                                const double* AR, const double* AI, double* B, double* BR, double* BI,
                                const int* IP, const int* IPC);
void luSolveRealAndComplexSetTiled(const TileKernels& kernels, int matrixOrder, int leadingDim,
                                   const double* A, double* B, const int* IP, int complexCount,
                                   const double* const* AR, const double* const* AI, double* const* BR,
                                   double* const* BI, const int* const* IPC);

}  // namespace taviro::linalg::internal
