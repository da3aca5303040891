// The tiled dense decompositions with an explicit table of leaf kernels, so that tests can run the
// build for any x86-64 processor beside the AVX2 one on the same machine. luDecompose and
// luDecomposeComplex are these with tileKernels().
#pragma once

#include <linalg/internal/tile_kernels.h>

namespace linalg_internal {

void luDecomposeTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* A, int* IP,
                      int& IER);
void luDecomposeComplexTiled(const TileKernels& kernels, int matrixOrder, int leadingDim, double* AR,
                             double* AI, int* IP, int& IER);

}  // namespace linalg_internal
