#!/usr/bin/env bash
# Benchmark of taviro-sweep: 200 band-mode cases of examples/bir2.inp (temperatures 280.0 .. 319.8 K,
# cases of about the same cost), run
#   1. by hand: taviro on each case one after another, in a folder of its own (the cost of the cases);
#   2. by the sweep at -j 1 (the difference to 1. is the sweep's overhead per case);
#   3. by the sweep at -j W, W = the cores this process may use (speed-up against 2.);
#   4. by mpirun -n W taviro-sweep (against 3.), when the sweep was built with MPI;
#   5. by the sweep at -j 1 with /bin/true as the program: the sweep's own cost per case.
# All four in one run, side by side. Usage: bench/sweep/bench_sweep.sh [BUILD_DIR] [CASES] [WIDTH]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
width=${3:-$(nproc)}
taviro="$build/driver/taviro"
sweep="$build/driver/taviro-sweep"
[ -x "$taviro" ] && [ -x "$sweep" ] || { echo "bench_sweep: build taviro and taviro-sweep in $build first" >&2; exit 1; }
# The cases write their result files at every step: on a journalling disk under many parallel cases
# that, not the sweep, can bound the speed-up; TMPDIR=/dev/shm measures the sweep on memory.
work=$(mktemp -d "${TMPDIR:-/tmp}/taviro-bench-sweep-XXXXXX")
trap 'rm -rf "$work"' EXIT
base="$PWD/examples/bir2.inp"

values=$(awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "%s%.1f", (i ? "," : ""), 280 + 0.2 * i }')
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The case inputs, written by the sweep itself (a sweep that runs nothing: --program true).
"$sweep" "$base" --set "temperature=$values" -o "$work/inputs" --program /bin/true -j "$width" 2>/dev/null || true
ids=$(ls "$work/inputs/cases")

# 1. By hand.
mkdir -p "$work/hand"
start=$(now)
for id in $ids; do
  mkdir -p "$work/hand/$id"
  cp "$work/inputs/cases/$id/bir2.inp" "$work/hand/$id/"
  (cd "$work/hand/$id" && "$taviro" -q --jacobian band -o . --summary summary.json bir2.inp >transcript.txt 2>&1)
done
hand=$(seconds "$start" "$(now)")

run_sweep() { # folder jobs [launcher...]
  local out=$1 jobs=$2
  shift 2
  local t0
  t0=$(now)
  "$@" "$sweep" "$base" --set "temperature=$values" --jacobian band -o "$work/$out" -j "$jobs" 2>"$work/$out.log" ||
    { echo "bench_sweep: the sweep into $out failed:" >&2; tail -3 "$work/$out.log" >&2; exit 1; }
  # Outside and inside: the launcher's start (mpirun's few seconds) is not the sweep's.
  echo "$(seconds "$t0" "$(now)") $(sed -n 's/.* run in \([0-9.]*\) s$/\1/p' "$work/$out.log")"
}
one=$(run_sweep serial 1)
wide=$(run_sweep wide "$width")
mpi=""
if [ -x "$(command -v mpirun || true)" ] && ldd "$sweep" 2>/dev/null | grep -q libmpi; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
  # Unbound ranks: a rank bound to one core keeps its cases there even when others are idle.
  mpi=$(run_sweep mpi 1 mpirun --bind-to none -n "$width")
fi

# The sweep's own cost: the same 200 cases with a program that does nothing (/bin/true), so that
# everything but the case's run remains: checking the inputs, the folders, starting the process.
t0=$(now)
"$sweep" "$base" --set "temperature=$values" -o "$work/empty" --program /bin/true -j 1 2>"$work/empty.log" || true
empty=$(seconds "$t0" "$(now)")

# Inside the -j 1 sweep: its loop's time less the cases' own runs (fork to exit, wall_seconds).
caseSeconds=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "wall_seconds") c = i; next }
                       { s += $c } END { printf "%.3f", s }' "$work/serial/summary.csv")

# The summaries agree apart from the seconds measured (the program's elapsedSeconds, wall_seconds).
strip() {
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) drop[i] = ($i == "elapsedSeconds" || $i == "wall_seconds") }
           { line = ""; for (i = 1; i <= NF; i++) if (!drop[i]) line = line $i ","; print line }' "$1"
}
cmp -s <(strip "$work/serial/summary.csv") <(strip "$work/wide/summary.csv") ||
  echo "bench_sweep: WARNING: -j 1 and -j $width summaries differ" >&2
[ -z "$mpi" ] || cmp -s <(strip "$work/serial/summary.csv") <(strip "$work/mpi/summary.csv") ||
  echo "bench_sweep: WARNING: local and MPI summaries differ" >&2

awk -v n="$count" -v w="$width" -v hand="$hand" -v one="$one" -v wide="$wide" -v mpi="$mpi" -v empty="$empty" -v cases="$caseSeconds" 'BEGIN {
  split(one, o, " "); split(wide, p, " "); split(mpi, m, " ")
  printf "cases: %d band-mode cases of bir2.inp; width W = %d (seconds: whole command / the sweep loop)\n", n, w
  printf "by hand, one after another:   %8.3f s            (%.1f ms per case)\n", hand, 1000 * hand / n
  printf "taviro-sweep -j 1:            %8.3f / %8.3f s  overhead per case %.1f ms (whole command)\n", o[1], o[2],
         1000 * (o[1] - hand) / n
  printf "  of which the runs of the cases %8.3f s; the rest %.1f ms per case in the loop, %.1f ms before it\n",
         cases, 1000 * (o[2] - cases) / n, 1000 * (o[1] - o[2]) / n
  printf "taviro-sweep -j 1, /bin/true: %8.3f s            overhead per case %.1f ms (all but the run of the case)\n",
         empty, 1000 * empty / n
  printf "taviro-sweep -j %-3d           %8.3f / %8.3f s  speed-up %.2f = %.2f x W (loops)\n", w, p[1], p[2],
         o[2] / p[2], o[2] / p[2] / w
  if (mpi != "")
    printf "mpirun -n %-3d taviro-sweep:   %8.3f / %8.3f s  speed-up %.2f; MPI / local %.3f (loops), %.3f (commands)\n",
           w, m[1], m[2], o[2] / m[2], m[2] / p[2], m[1] / p[1]
  else
    printf "MPI: taviro-sweep built without MPI, or no mpirun\n"
}'
