#!/usr/bin/env bash
# Install check: configures, builds and installs TAVIRO into a scratch prefix, then builds a small
# consumer project against that prefix alone, the way another project would use it:
# find_package(taviro CONFIG REQUIRED) and target_link_libraries(... taviro::linalg taviro::integrator
# taviro::model). The consumer
#  - compiles every installed header on its own, one translation unit each, which catches a header
#    that includes one that is not installed or that leans on an include of its includer;
#  - decomposes a 2 x 2 matrix that needs a row exchange through <linalg/kernels.h> and checks the solve;
#  - integrates y' = -y through taviro::solve (<integrator/solve.h>) and checks y(1) against exp(-1).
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
if [ "$jobs" -gt 8 ]; then
  jobs=8
fi

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
prefix="$scratch/prefix"

cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release -DTAVIRO_BUILD_TESTS=OFF \
  -DTAVIRO_BUILD_BENCH=OFF -DTAVIRO_PYTHON=OFF
cmake --build "$scratch/build" -j"$jobs"
cmake --install "$scratch/build" --prefix "$prefix"

# The headers land under include/taviro, reached as <linalg/...>, <integrator/...>, <model/...>.
include_root="$prefix/include/taviro"
for header in linalg/kernels.h stage/stage.h integrator/radau.h integrator/solve.h model/model.h; do
  if [ ! -f "$include_root/$header" ]; then
    echo "install check: $header is missing from the installed tree" >&2
    exit 1
  fi
done

consumer="$scratch/consumer"
mkdir -p "$consumer/headers"
# One translation unit per installed header, holding nothing but its include.
(cd "$include_root" && find . -name '*.h' | sed 's|^\./||' | LC_ALL=C sort) >"$consumer/installed_headers.txt"
count=0
while read -r header; do
  count=$((count + 1))
  printf '#include <%s>\n' "$header" >"$consumer/headers/$(printf '%03d' "$count")_$(echo "$header" | tr '/.' '__').cpp"
done <"$consumer/installed_headers.txt"
echo "install check: $count installed headers, each compiled on its own"

cat >"$consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(taviro_consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
find_package(taviro CONFIG REQUIRED)
file(GLOB header_units ${CMAKE_CURRENT_SOURCE_DIR}/headers/*.cpp)
add_library(header_units OBJECT ${header_units})
target_link_libraries(header_units PRIVATE taviro::linalg taviro::integrator taviro::model)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE taviro::linalg taviro::integrator)
EOF
cat >"$consumer/main.cpp" <<'EOF'
// A consumer of the installed TAVIRO linear algebra kernels and integrator.
#include <integrator/solve.h>
#include <linalg/kernels.h>

#include <cmath>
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
  // y' = -y, y(0) = 1, to t = 1.
  taviro::Problem problem;
  problem.rhs = [](double, std::span<const double> y, std::span<double> dydt) { dydt[0] = -y[0]; };
  problem.t0 = 0.0;
  problem.tEnd = 1.0;
  problem.y0 = {1.0};
  const taviro::Solution solution = taviro::solve(problem);
  const double error = solution.succeeded() ? std::fabs(solution.yFinal[0] - std::exp(-1.0)) : 1.0;
  if (error > 1e-4) {
    std::printf("consumer: taviro::solve reached y(1) with error %g\n", error);
    return 1;
  }
  std::printf("consumer: taviro::linalg decomposed and solved, taviro::solve integrated\n");
  return 0;
}
EOF

cmake -S "$consumer" -B "$consumer/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix"
# Every header unit is built, each failure reported, before the test fails.
cmake --build "$consumer/build" -j"$jobs" --target header_units -- -k || {
  echo "install check: some installed headers do not compile on their own (the errors above name them)" >&2
  exit 1
}
cmake --build "$consumer/build" -j"$jobs"
"$consumer/build/consumer"
