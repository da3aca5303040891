#!/usr/bin/env bash
# The machine's own ceiling for a sweep: W identical, independent `taviro -q --jacobian band` processes
# at a time (no sweep), each in a folder of its own, against the same case run alone. Whatever W cases
# at a time lose here (memory bandwidth and the shared last-level cache, the host's cores under the
# virtual ones, clock, the file system's journal) no sweep can win back, so this bounds the speed-up a
# sweep at -j W can reach.
#
#   bench/sweep/bench_ceiling.sh [BUILD_DIR] [NCELLS] [WIDTH...]      (default: build 4000 4 8 all-cores)
#
# The case is examples/bir2.inp with NCELLS cells (4000: about 0.4-0.5 s alone on one thread). Each
# width runs as W shell loops started together, each running RUNS (default 6) cases one after another,
# every case in a fresh folder, so the processes overlap in a steady state as in a sweep; the widths
# take turns, ROUNDS (default 2) times, in each of PLACES (default "/tmp /dev/shm": the disk and memory).
# Reported per width and place, width 1 (one process alone, the reference) first (sums over the rounds):
#   mean s      the mean wall time of one process;
#   efficiency  mean s alone / mean s at this width (what each process keeps of its speed);
#   speed-up    cases per second at this width / cases per second alone (what W loops deliver; it
#               also pays the shell's start of each process, which a sweep pays in its own way).
# TAVIRO_TASK_THREADS is passed through (1: one thread per case); unset, the processes of width W get
# the cores divided by W each (at least 1), the shares a sweep at -j W gives its cases.
# TAVIRO=PATH runs another program.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
ncells=${2:-4000}
shift $(($# > 2 ? 2 : $#))
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(4 8 "$(nproc)")
measured=(1)  # one process alone first: the reference of every width
for w in "${widths[@]}"; do [ "$w" = 1 ] || measured+=("$w"); done
rounds=${ROUNDS:-2}
runs=${RUNS:-6}
taviro=${TAVIRO:-$build/driver/taviro}
[ -x "$taviro" ] || { echo "bench_ceiling: no program $taviro (build taviro in $build first)" >&2; exit 1; }

cores=$(nproc)
input=$(awk -v n="$ncells" 'NR == 9 { print n; next } { print }' examples/bir2.inp)
now() { date +%s.%N; }

# W loops of RUNS cases in DIR; prints the batch's wall seconds and the sum and count of the
# processes' own wall seconds.
batch() { # dir width
  local dir=$1 width=$2 k r t0 t1
  for ((k = 0; k < width; k++)); do
    for ((r = 0; r < runs; r++)); do
      mkdir -p "$dir/$k/$r"
      printf '%s\n' "$input" >"$dir/$k/$r/case.inp"
    done
  done
  t0=$(now)
  for ((k = 0; k < width; k++)); do
    (
      share=$((cores / width > 1 ? cores / width : 1))
      [ -n "${TAVIRO_TASK_THREADS:-}" ] || export TAVIRO_TASK_THREADS=$share
      for ((r = 0; r < runs; r++)); do
        cd "$dir/$k/$r"
        /usr/bin/time -f %e -a -o ../wall.txt "$taviro" -q --jacobian band -o . case.inp >transcript.txt 2>&1
      done
    ) &
  done
  wait
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f ", b - a }'
  cat "$dir"/*/wall.txt | awk '{ s += $1; n++ } END { printf "%.4f %d\n", s, n }'
  rm -rf "$dir"
}

echo "ceiling: $taviro, bir2.inp with $ncells cells, --jacobian band," \
  "TAVIRO_TASK_THREADS=${TAVIRO_TASK_THREADS:-cores/W}, $rounds rounds of $runs cases per loop;" \
  "load: $(uptime | sed 's/.*load average: //')"
printf '%-10s %5s %9s %10s %9s\n' place width "mean s" efficiency "speed-up"
for place in ${PLACES:-/tmp /dev/shm}; do
  work=$(mktemp -d "$place/taviro-ceiling-XXXXXX")
  label=$(stat -f -c %T "$place")  # the file system: ext2/ext3 (ext4 too), tmpfs, ...
  declare -A wall=() procSum=() procCount=()
  for ((round = 0; round < rounds; round++)); do
    for w in "${measured[@]}"; do
      read -r b s n < <(batch "$work/w$w" "$w")
      wall[$w]=$(awk -v x="${wall[$w]:-0}" -v y="$b" 'BEGIN { print x + y }')
      procSum[$w]=$(awk -v x="${procSum[$w]:-0}" -v y="$s" 'BEGIN { print x + y }')
      procCount[$w]=$((${procCount[$w]:-0} + n))
    done
  done
  for w in "${measured[@]}"; do
    awk -v pl="$label" -v w="$w" -v b1="${wall[1]}" -v s1="${procSum[1]}" -v n1="${procCount[1]}" \
      -v b="${wall[$w]}" -v s="${procSum[$w]}" -v n="${procCount[$w]}" 'BEGIN {
      printf "%-10s %5d %9.3f %10.2f %9.2f\n", pl, w, s / n, (s1 / n1) / (s / n), (n / b) / (n1 / b1) }'
  done
  unset wall procSum procCount
  rm -rf "$work"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
