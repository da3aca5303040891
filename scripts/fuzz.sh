#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each of them for a bounded time. Exits non-zero when a target finds an input that breaks it; the
# input is kept as <build>/artifacts/<target>-crash-* (add it to the regression tables of
# tests/reliability/ once fixed).
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# Targets: input (the input reader, starting from examples/*.inp and fuzz/corpus/input/),
# radau_options (RADAU's option slots and work-array lengths) and cases_csv (taviro-sweep's --cases
# reader, starting from fuzz/corpus/cases_csv/) and toml_case (the keyword case reader, starting from
# examples/*.toml). The build goes to $TAVIRO_FUZZ_BUILD
# (default build-fuzz in the source tree); the corpus grows in <build>/corpus/<target>/ between runs.
# The mutation sequence starts from a fixed seed ($TAVIRO_FUZZ_SEED, default 1), so a bounded run in CI
# explores the same inputs as the same run on a developer's machine; set another seed to explore anew.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
seed="${TAVIRO_FUZZ_SEED:-1}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(input radau_options cases_csv toml_case)
build="${TAVIRO_FUZZ_BUILD:-$root/build-fuzz}"
jobs=$(nproc)

mkdir -p "$build"
# Warnings are not errors here: the warnings contract is that of the gcc builds, and a warning only
# clang gives must not keep the fuzzers from running.
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIRO_BUILD_FUZZ=ON -DTAVIRO_SANITIZE=ON -DTAVIRO_BUILD_TESTS=OFF -DTAVIRO_BUILD_BENCH=OFF \
  -DTAVIRO_WERROR=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$jobs" --target $(printf 'taviro_%s_fuzzer ' "${targets[@]}")

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  exe="$build/fuzz/taviro_${target}_fuzzer"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  extra=()
  case "$target" in
    input)
      # The example inputs and the inputs kept in fuzz/corpus/input/ (among them what the fuzzer found).
      rm -rf "$build/seeds/input"
      mkdir -p "$build/seeds/input"
      cp "$root"/examples/*.inp "$root"/fuzz/corpus/input/* "$build/seeds/input/"
      seeds+=("$build/seeds/input")
      extra+=(-dict="$root/fuzz/input.dict" -max_len=4096)
      ;;
    toml_case)
      rm -rf "$build/seeds/toml_case"
      mkdir -p "$build/seeds/toml_case"
      cp "$root"/examples/*.toml "$build/seeds/toml_case/"
      seeds+=("$build/seeds/toml_case")
      extra+=(-max_len=4096)
      ;;
    radau_options)
      extra+=(-max_len=512)
      ;;
    cases_csv)
      seeds+=("$root/fuzz/corpus/cases_csv")
      extra+=(-max_len=1024)
      ;;
  esac
  echo "== fuzzing $target for ${seconds} s"
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:-}:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$exe" -seed="$seed" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" "$corpus" "${seeds[@]}"; then
    echo "== $target: the fuzzer found an input that breaks it (see $build/artifacts/)"
    status=1
  fi
done
exit $status
