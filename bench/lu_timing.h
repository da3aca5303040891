// Timing of one dense decomposition at a time, beside the OpenBLAS peer (LAPACK dgetrf and zgetrf, run
// on one thread) and the column-by-column kernels that the tiled ones reproduce bit for bit.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
void openblas_set_num_threads(int threadCount);
}

// Which implementation a benchmark row runs.
enum class Kernel { taviro, columnByColumn, openblas };

// Times each call of `decompose` alone, after `reset` has restored its input.
template <typename Reset, typename Decompose>
void timeEachCall(benchmark::State& state, Reset reset, Decompose decompose) {
  for (auto _ : state) {
    reset();
    const auto start = std::chrono::steady_clock::now();
    decompose();
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}
