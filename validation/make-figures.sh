#!/usr/bin/env bash
# Remakes the figures of the user's guide (docs/img/) from a build of the project:
#   bir2-mempot.png, bir2-snapshots.png   the NaCl example (examples/bir2.inp) with snapshot files on
#   grid-convergence.png                  the grid study of taviro-validate: |error| against N
#
# Usage: validation/make-figures.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
taviro="$build/driver/taviro"
validate="$build/validation/taviro-validate"
for tool in "$taviro" "$validate"; do
  [ -x "$tool" ] || { echo "make-figures: $tool is not built" >&2; exit 1; }
done
img="$root/docs/img"
mkdir -p "$img"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The example with one snapshot file per step (line 5 of the input file).
sed '5s/^0$/1/' "$root/examples/bir2.inp" >"$work/bir2.inp"
(cd "$work" && echo bir2.inp | "$taviro" >console.txt)
"$root/tools/taviro-plot" --input "$work/bir2.inp" -o "$work/figures" "$work/res.taviro" >/dev/null
cp "$work/figures/mempot.png" "$img/bir2-mempot.png"
cp "$work/figures/snapshots.png" "$img/bir2-snapshots.png"

# The grid study: N and TAVIRO − theory in µV from the table (columns apart by two or more blanks).
"$validate" --taviro "$taviro" --only grid |
  awk -F'  +' '$2 ~ /^[0-9]+$/ { print $2, ($6 < 0 ? -$6 : $6) }' >"$work/grid.dat"
gnuplot <<EOF
set encoding utf8
set terminal pngcairo enhanced size 800,560 font "Sans,11" linewidth 1.5
set output "$img/grid-convergence.png"
set title "NaCl 100 | 10 mol/m³ across 100 µm: error of the membrane potential"
set logscale xy
set xlabel "number of cells N"
set ylabel "|TAVIRO − theory| / µV"
set xtics (50, 100, 200, 400)
set xrange [40:500]
set grid lc rgb "#dddddd"
set key top right box
e0 = system("awk 'NR == 1 { print \$2 }' $work/grid.dat") + 0
plot "$work/grid.dat" using 1:2 with linespoints pt 7 ps 1.2 lc rgb "#1f5fa8" title "TAVIRO", \
     e0 * (50.0 / x)**2 with lines dt 2 lc rgb "#777777" title "slope N^{-2}"
EOF
echo "figures written to $img"
