#!/usr/bin/env bash
# Install check: configures, builds and installs TAVIRO into a scratch prefix, then builds and runs a
# small consumer project against that prefix alone, the way another project would use it:
# find_package(taviro CONFIG REQUIRED), target_link_libraries(... taviro::linalg) and
# #include <linalg/kernels.h>. The consumer decomposes a 2 x 2 matrix that needs a row exchange and
# checks the solve.
#
# Usage: run_consumer.sh SOURCE_DIR SCRATCH_DIR   (SCRATCH_DIR is emptied first)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_DIR SCRATCH_DIR" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
scratch=$2
jobs=$(nproc 2>/dev/null || echo 2)

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
prefix="$scratch/prefix"

cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DTAVIRO_BUILD_TESTS=OFF \
  -DTAVIRO_BUILD_BENCH=OFF
cmake --build "$scratch/build" -j"$jobs"
cmake --install "$scratch/build" --prefix "$prefix"

# The headers land under include/taviro, reached as <linalg/...>.
for header in include/taviro/linalg/kernels.h; do
  if [ ! -f "$prefix/$header" ]; then
    echo "install check: $header is missing from the installed tree" >&2
    exit 1
  fi
done

consumer="$scratch/consumer"
mkdir -p "$consumer"
cat >"$consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(taviro_consumer LANGUAGES CXX)
find_package(taviro CONFIG REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE taviro::linalg)
EOF
cat >"$consumer/main.cpp" <<'EOF'
// A consumer of the installed TAVIRO linear algebra kernels.
#include <linalg/kernels.h>

#include <cstdio>

int main() {
  // A = (0 1; 2 3), column by column; the first pivot needs a row exchange.
  double a[4] = {0.0, 2.0, 1.0, 3.0};
  int ip[2] = {0, 0};
  int ier = -1;
  taviro::linalg::luDecompose(2, 2, a, ip, ier);
  if (ier != 0 || ip[0] != 2 || ip[1] != -1) {
    std::printf("consumer: decomposition gave IER = %d, IP = (%d, %d)\n", ier, ip[0], ip[1]);
    return 1;
  }
  // b = A (1, -1); every step is exact, so the solve returns (1, -1) exactly.
  double b[2] = {-1.0, -1.0};
  taviro::linalg::luSolve(2, 2, a, b, ip);
  if (b[0] != 1.0 || b[1] != -1.0) {
    std::printf("consumer: solve gave (%g, %g) instead of (1, -1)\n", b[0], b[1]);
    return 1;
  }
  std::printf("consumer: taviro::linalg found, decomposed and solved\n");
  return 0;
}
EOF

cmake -S "$consumer" -B "$consumer/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$consumer/build" -j"$jobs"
"$consumer/build/consumer"
