#!/usr/bin/env bash
# Benchmark of taviro-sweep: CASES (default 200) band-mode cases of examples/bir2.inp with NCELLS cells
# (default 4000: about 0.4-0.5 s a case alone on one thread; temperatures 280.0, 280.2, ... K, cases
# of about the same cost), run
#   1. by hand: taviro on each case one after another, in a folder of its own (the cost of the cases);
#   2. by the sweep at -j 1 (the difference to 1. is the sweep's overhead per case);
#   3. by the sweep at -j W for each WIDTH (speed-up against 2.);
#   4. by mpirun -n W taviro-sweep for each WIDTH (against 3.), when the sweep was built with MPI;
#   5. by the sweep at -j 1 with /bin/true as the program: the sweep's own cost per case;
#   6. the machine's ceiling at each width, right after the sweeps at it, in the same place
#      (bench_ceiling.sh, ROUNDS 1 and RUNS 10 by default here: W independent loops of processes of the
#      same case at a time, no sweep), which bounds any speed-up.
# All in one run, side by side, with the load before and after.
#   bench/sweep/bench_sweep.sh [BUILD_DIR] [CASES] [WIDTH...]        (default widths: 4 8 and all cores)
# The work folder is under TMPDIR (default /tmp, the disk); TMPDIR=/dev/shm measures on memory.
# Every case runs on one thread (TAVIRO_TASK_THREADS=1), so that W cases at a time use W cores and the
# speed-up compares with W; TAVIRO_TASK_THREADS=N gives each case N, and TAVIRO_TASK_THREADS=share
# leaves the sweep to share the cores among the cases at a time as it does by default (the ceiling
# then gives its processes the same shares). TAVIRO=PATH runs another build of the program in every
# part (by hand, in the sweeps, in the ceiling), e.g. one before a change, to compare with this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
shift $(($# > 2 ? 2 : $#))
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(4 8 "$(nproc)")
ncells=${NCELLS:-4000}
threads=${TAVIRO_TASK_THREADS-1}
if [ "$threads" = share ]; then unset TAVIRO_TASK_THREADS; else export TAVIRO_TASK_THREADS=$threads; fi
taviro=${TAVIRO:-$build/driver/taviro}
sweep="$build/driver/taviro-sweep"
[ -x "$taviro" ] && [ -x "$sweep" ] || { echo "bench_sweep: build taviro and taviro-sweep in $build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/taviro-bench-sweep-XXXXXX")
trap 'rm -rf "$work"' EXIT
base="$work/bir2.inp"
awk -v n="$ncells" 'NR == 9 { print n; next } { print }' examples/bir2.inp >"$base"
loadBefore=$(uptime | sed 's/.*load average: //')

values=$(awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "%s%.1f", (i ? "," : ""), 280 + 0.2 * i }')
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# The case inputs, written by the sweep itself (a sweep that runs nothing: --program true).
"$sweep" "$base" --set "temperature=$values" -o "$work/inputs" --program /bin/true 2>/dev/null || true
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
  "$@" "$sweep" "$base" --set "temperature=$values" --jacobian band --program "$taviro" -o "$work/$out" -j "$jobs" \
    2>"$work/$out.log" ||
    { echo "bench_sweep: the sweep into $out failed:" >&2; tail -3 "$work/$out.log" >&2; exit 1; }
  # Outside and inside: the launcher's start (mpirun's few seconds) is not the sweep's.
  echo "$(seconds "$t0" "$(now)") $(sed -n 's/.* run in \([0-9.]*\) s$/\1/p' "$work/$out.log")"
  rm -rf "$work/$out/cases"
}
withMpi=""
if [ -x "$(command -v mpirun || true)" ] && ldd "$sweep" 2>/dev/null | grep -q libmpi; then
  withMpi=1
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1
fi
one=$(run_sweep serial 1)
caseSeconds=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /^wall_seconds( \[s\])?$/) c = i; next }
                       { s += $c } END { printf "%.3f", s }' "$work/serial/summary.csv")
declare -A wide=() mpi=() ceiling=()
ceilingRows=""
for w in "${widths[@]}"; do
  wide[$w]=$(run_sweep "wide$w" "$w")
  # Unbound ranks: a rank bound to one core keeps its cases there even when others are idle.
  [ -z "$withMpi" ] || mpi[$w]=$(run_sweep "mpi$w" 1 mpirun --bind-to none -n "$w")
  # The machine's ceiling at this width, right after the sweeps at it (the load of a shared machine
  # changes by the minute), in the same place: W independent loops of the case against one alone.
  rows=$(TAVIRO="$taviro" PLACES="${TMPDIR:-/tmp}" ROUNDS=${ROUNDS:-1} RUNS=${RUNS:-10} \
    bench/sweep/bench_ceiling.sh "$build" "$ncells" "$w" | awk 'NF == 5 && $2 ~ /^[0-9]+$/')
  # W processes at a time in a steady state: W times what each keeps of its speed alone (no tail of
  # loops ending apart, no start of a process by the shell).
  ceiling[$w]=$(awk -v w="$w" '$2 == w { print w * $4 }' <<<"$rows")
  ceilingRows+="$rows"$'\n'
done

# The sweep's own cost: the same cases with a program that does nothing (/bin/true), so that
# everything but the case's run remains: checking the inputs, the folders, starting the process.
t0=$(now)
"$sweep" "$base" --set "temperature=$values" -o "$work/empty" --program /bin/true -j 1 2>"$work/empty.log" || true
empty=$(seconds "$t0" "$(now)")

# The summaries agree apart from the seconds measured (the program's elapsedSeconds, wall_seconds).
strip() {
  awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) drop[i] = ($i ~ /^(elapsedSeconds|wall_seconds)( \[s\])?$/) }
           { line = ""; for (i = 1; i <= NF; i++) if (!drop[i]) line = line $i ","; print line }' "$1"
}
for out in "$work"/wide* "$work"/mpi*; do
  [ -d "$out" ] || continue
  cmp -s <(strip "$work/serial/summary.csv") <(strip "$out/summary.csv") ||
    echo "bench_sweep: WARNING: the summaries of serial and $(basename "$out") differ" >&2
done

echo "program: $taviro"
echo "cases: $count band-mode cases of bir2.inp with $ncells cells in $(stat -f -c %T "${TMPDIR:-/tmp}")" \
  "(${TMPDIR:-/tmp}); TAVIRO_TASK_THREADS=$threads; load before: $loadBefore," \
  "after: $(uptime | sed 's/.*load average: //')"
awk -v n="$count" -v hand="$hand" -v one="$one" -v empty="$empty" -v cases="$caseSeconds" 'BEGIN {
  split(one, o, " ")
  printf "by hand, one after another:   %8.3f s            (%.1f ms per case)\n", hand, 1000 * hand / n
  printf "taviro-sweep -j 1:            %8.3f / %8.3f s  (whole command / the sweep loop); overhead per case %.1f ms (whole command against by hand)\n",
         o[1], o[2], 1000 * (o[1] - hand) / n
  printf "  of which the runs of the cases %8.3f s; the rest %.1f ms per case in the loop, %.1f ms before it\n",
         cases, 1000 * (o[2] - cases) / n, 1000 * (o[1] - o[2]) / n
  printf "taviro-sweep -j 1, /bin/true: %8.3f s            overhead per case %.1f ms (all but the run of the case)\n",
         empty, 1000 * empty / n
}'
printf '%5s %10s %10s %8s %10s %8s %9s %10s %8s\n' W "loop s" "command s" speed-up "x W" "MPI s" MPI/local ceiling "sweep/ceil"
for w in "${widths[@]}"; do
  awk -v w="$w" -v n="$count" -v one="$one" -v wide="${wide[$w]}" -v mpi="${mpi[$w]:-}" -v c="${ceiling[$w]:-0}" 'BEGIN {
    split(one, o, " "); split(wide, p, " "); split(mpi, m, " ")
    s = o[2] / p[2]
    mpiLoop = mpi == "" ? "-" : sprintf("%.3f", m[2])
    mpiRatio = mpi == "" ? "-" : sprintf("%.3f", m[2] / p[2])
    ofCeiling = c > 0 ? s / c : 0
    printf "%5d %10.3f %10.3f %8.2f %10.2f %8s %9s %10.2f %10.2f\n", w, p[2], p[1], s, s / w, mpiLoop, mpiRatio, c,
           ofCeiling
  }'
done
echo "the ceiling's processes (place, width, mean s, efficiency, speed-up; width 1 alone, measured again before each width):"
printf '%s' "$ceilingRows" | sed 's/^/  /'
echo "speed-up: the -j 1 loop / the -j W loop; MPI s: the loop of mpirun -n W (its launcher's start apart);" \
  "ceiling: W x the efficiency of W independent processes of the case at a time (bench_ceiling.sh, same place);" \
  "a sweep of $count equal cases at W also loses the last round's idle slots: at most $count/(W*ceil($count/W))"
