#!/usr/bin/env bash
# Installs what building and testing TAVIRO needs on a Debian machine, skipping what is there.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The command line of taviro (CLI11) and its JSON summary (nlohmann-json), both header-only.
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The keyword case file of taviro (toml++), header-only.
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
# Peers of the benchmarks only (never linked into the program or the tests): OpenBLAS and SUNDIALS CVODE.
[ -f /usr/include/x86_64-linux-gnu/openblas-pthread/cblas.h ] || [ -f /usr/include/openblas/cblas.h ] || need+=(libopenblas-dev)
[ -f /usr/include/cvode/cvode.h ] || need+=(libsundials-dev)
# taviro-sweep: its command line (CLI11) and its JSON files (nlohmann-json).
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# taviro-fit: Ceres Solver's Levenberg-Marquardt (it brings Eigen).
[ -f /usr/include/ceres/ceres.h ] || need+=(libceres-dev)
# taviro-sweep over MPI ranks (mpirun -n P taviro-sweep ...) and its test: OpenMPI.
command -v mpicxx >/dev/null || need+=(libopenmpi-dev)
command -v mpirun >/dev/null || need+=(openmpi-bin)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v python3 >/dev/null || need+=(python3)
# The Python module and its tests: pybind11, NumPy and pytest for the system's interpreter.
/usr/bin/python3 -c "import numpy" 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c "import pybind11" 2>/dev/null || need+=(python3-pybind11 pybind11-dev)
/usr/bin/python3 -c "import pytest" 2>/dev/null || need+=(python3-pytest)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
# The fuzz targets (scripts/fuzz.sh): clang with its libFuzzer runtime; scripts/valgrind.sh: valgrind.
if ! command -v clang++ >/dev/null; then
  need+=(clang libclang-rt-14-dev)
elif [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  need+=(libclang-rt-14-dev)
fi
command -v valgrind >/dev/null || need+=(valgrind)
# The formatting and static checks of CI, pinned to one version.
command -v clang-format-14 >/dev/null || need+=(clang-format-14)
command -v run-clang-tidy-14 >/dev/null || need+=(clang-tidy-14)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
