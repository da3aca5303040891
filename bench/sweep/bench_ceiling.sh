#!/usr/bin/env bash
# The machine's own ceiling for a sweep: N identical, independent `taviro -q --jacobian band` processes
# started at once (no sweep), each in a folder of its own, against the same case run alone. Whatever
# N cases at a time lose here (memory bandwidth, shared cores, clock, the file system's journal) no
# sweep can win back, so this bounds the speed-up any -j N reaches.
#
#   bench/sweep/bench_ceiling.sh [BUILD_DIR] [NCELLS] [WIDTH...]      (defaults: build 1000 1 4 8 15)
#
# The case is examples/bir2.inp with NCELLS cells (1000: about 0.3 s alone). It runs in two places: a
# folder under /tmp (the disk) and one under /dev/shm (memory). ROUNDS (default 3) batches of each
# width are started one after another; the report gives the median batch. The efficiency is
#   (time of the case alone) / (time until the last of the N ends),
# so N × efficiency is the speed-up N cases at once can reach; the mean of each process's own wall
# time is beside it. TAVIRO_TASK_THREADS is passed through (set it to 1 for one thread per case).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
ncells=${2:-1000}
shift $(($# > 2 ? 2 : $#))
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(1 4 8 15)
rounds=${ROUNDS:-3}
taviro="$build/driver/taviro"
[ -x "$taviro" ] || { echo "bench_ceiling: build taviro in $build first" >&2; exit 1; }

input=$(awk -v n="$ncells" 'NR == 9 { print n; next } { print }' examples/bir2.inp)
now() { date +%s.%N; }

# One batch: W processes at once in PLACE/b<W>-<round>/<k>/; prints the batch's wall seconds and the
# mean of the processes' own wall seconds.
batch() { # place width round
  local dir="$1/b$2-$3" k t0 t1
  for ((k = 0; k < $2; k++)); do
    mkdir -p "$dir/$k"
    printf '%s\n' "$input" >"$dir/$k/case.inp"
  done
  t0=$(now)
  for ((k = 0; k < $2; k++)); do
    (cd "$dir/$k" && exec /usr/bin/time -f %e -o wall.txt "$taviro" -q --jacobian band -o . case.inp >transcript.txt 2>&1) &
  done
  wait
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f ", b - a }'
  cat "$dir"/*/wall.txt | awk '{ s += $1; n++ } END { printf "%.4f\n", s / n }'
  rm -rf "$dir"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "ceiling: bir2.inp with $ncells cells, --jacobian band, TAVIRO_TASK_THREADS=${TAVIRO_TASK_THREADS:-unset}," \
  "median of $rounds batches; load: $(uptime | sed 's/.*load average: //')"
printf '%-10s %5s %10s %12s %10s %9s\n' place width "batch s" "mean proc s" efficiency "speed-up"
for place in "${TMPDIR_DISK:-/tmp}" /dev/shm; do
  work=$(mktemp -d "$place/taviro-ceiling-XXXXXX")
  label=$([ "$place" = /dev/shm ] && echo shm || echo disk)
  # The case alone, as many times as batches run, interleaved with them so both see the same load.
  alone=()
  declare -A batchWall=() procWall=()
  for ((r = 0; r < rounds; r++)); do
    read -r a _ < <(batch "$work" 1 "a$r")
    alone+=("$a")
    for w in "${widths[@]}"; do
      read -r b p < <(batch "$work" "$w" "$r")
      batchWall[$w]+="$b "
      procWall[$w]+="$p "
    done
  done
  one=$(printf '%s\n' "${alone[@]}" | median)
  for w in "${widths[@]}"; do
    b=$(tr ' ' '\n' <<<"${batchWall[$w]}" | grep . | median)
    p=$(tr ' ' '\n' <<<"${procWall[$w]}" | grep . | median)
    awk -v pl="$label" -v w="$w" -v one="$one" -v b="$b" -v p="$p" 'BEGIN {
      printf "%-10s %5d %10.3f %12.3f %10.2f %9.2f\n", pl, w, b, p, one / b, w * one / b }'
  done
  unset batchWall procWall
  rm -rf "$work"
done
echo "alone: median of the single runs beside the batches; efficiency = alone / batch; load after:" \
  "$(uptime | sed 's/.*load average: //')"
