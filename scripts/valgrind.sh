#!/usr/bin/env bash
# Runs every test program and the program itself on examples/small.inp under valgrind memcheck: any
# invalid read or write, use of an uninitialised value or bad free fails the run (exit code 1).
# Leaks are not counted: the arrays of a run are allocated once and deliberately never freed.
#
#   scripts/valgrind.sh [build dir]
#
# The build (RelWithDebInfo, no sanitizers) goes to the given folder, default $TAVIRO_VALGRIND_BUILD or
# build-valgrind in the source tree. The programs run in parallel, one valgrind each; the copies of
# taviro that the driver tests start run under valgrind too. Each log is kept as <build>/valgrind/*.log,
# and the figures (errors and seconds per program) are printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${TAVIRO_VALGRIND_BUILD:-$root/build-valgrind}}"
jobs=$(nproc)
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)"; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIRO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
# --trace-children: the driver tests start taviro in child processes; the shell and rm they also start
# are skipped.
vg=(valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --leak-check=no
    --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*,*/sh,*/rm,*python*,*gnuplot*')

# One job: name, then the command; writes <name>.log and <name>.status ("<exit code> <seconds>").
run_one() {
  local name="$1"
  shift
  local start end code=0
  start=$(date +%s)
  "${vg[@]}" --log-file="$logs/$name.%p.vglog" "$@" >"$logs/$name.log" 2>&1 || code=$?
  end=$(date +%s)
  echo "$code $((end - start))" >"$logs/$name.status"
}

pids=()
for program in "$build"/tests/taviro_*_tests; do
  [ -x "$program" ] || continue
  name="$(basename "$program")"
  # Each test program in a folder of its own, so that the result directories of parallel runs do
  # not meet.
  mkdir -p "$logs/$name.cwd"
  (cd "$logs/$name.cwd" && run_one "$name" "$program") &
  pids+=($!)
done
# The program on the small example, answering the prompt and the two key presses from standard input.
mkdir -p "$logs/taviro-small.cwd"
cp "$root/examples/small.inp" "$logs/taviro-small.cwd/"
(cd "$logs/taviro-small.cwd" && printf 'small.inp\n\n\n' | run_one taviro-small "$build/driver/taviro") &
pids+=($!)
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

status=0
printf '%-34s %8s %8s %s\n' program errors seconds result
for statusFile in "$logs"/*.status; do
  name="$(basename "$statusFile" .status)"
  read -r code seconds <"$statusFile"
  # The error count of every process of the job (the program and the children it started).
  errors=0
  for log in "$logs/$name".*.vglog; do
    [ -f "$log" ] || continue
    count=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
    errors=$((errors + ${count:-0}))
  done
  result=ok
  if [ "$errors" -ne 0 ]; then
    result="memcheck errors (see $logs/$name.*.vglog)"
    status=1
  elif [ "$code" -ne 0 ]; then
    # taviro ends with 0 on this example; a test program with 0 when every test passed.
    result="exit code $code (see $logs/$name.log)"
    status=1
  fi
  printf '%-34s %8s %8s %s\n' "$name" "$errors" "$seconds" "$result"
done
exit $status
