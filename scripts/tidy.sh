#!/usr/bin/env bash
# The always-on clang-tidy checks of .clang-tidy over every source of ours, from the compile commands
# of a build directory (default: build). A finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-sign-conversion "$(pwd)/(linalg|stage|integrator|model|driver|sweep|fit|python|tests|bench|fuzz|validation|examples)/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u
  echo "clang-tidy: findings above (full log: $build/clang-tidy.log)" >&2
  exit 1
}
