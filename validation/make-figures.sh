#!/usr/bin/env bash
# Remakes the figures of the user's guide (docs/img/) from a build of the project:
#   bir2-mempot.png, bir2-snapshots.png   the NaCl example (examples/bir2.inp) with snapshot files on
#   grid-convergence.png                  the grid study of taviro-validate: |error| against N
#   transient-grids.png                   the membrane potential against time of bir2.inp (coarse centre)
#                                         and bir2-transient.inp (fine centre) with the Henderson value
#   sweep-linked.png                      taviro-plot --sweep of a sweep of bir2.inp: the right bath's
#                                         NaCl (four linked values) against two temperatures
#   biionic-field.png                     the field and potential of the bi-ionic example (examples/
#                                         biionic.inp): a field constant to 1e-6, drawn as constant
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
# The transient on both grids: mempot of Et.dat against t (rows with t > 0), and the Henderson value.
for example in bir2 bir2-transient; do
  mkdir -p "$work/$example"
  cp "$root/examples/$example.inp" "$work/$example/"
  (cd "$work/$example" && echo "$example.inp" | "$taviro" >console.txt)
done
henderson=$(sed -n 's/^HenPot=\(.*\);$/\1/p' "$work/bir2/console.txt")
gnuplot <<EOF
set encoding utf8
set terminal pngcairo enhanced size 800,560 font "Sans,11" linewidth 1.5
set output "$img/transient-grids.png"
set title "NaCl 100 | 10 mol/m³ across 100 µm: membrane potential against time"
set logscale x
set format x "10^{%L}"
set xlabel "t / s"
set ylabel "membrane potential / mV"
set xrange [1e-10:100]
set yrange [-13:0]
set grid lc rgb "#dddddd"
set key top right box opaque width 2 spacing 1.3
set arrow from 1e-7, graph 0 to 1e-7, graph 1 nohead dt 3 lc rgb "#999999"
set label "1e-7 s" at 1.3e-7, -7 tc rgb "#777777"
plot "$work/bir2/res.taviro/Et.dat" every ::2 using 1:(\$2*1e3) with linespoints pt 6 ps 0.8 lc rgb "#c0392b" \
       title "bir2.inp: fine at the boundaries only (gridMode 2)", \
     "$work/bir2-transient/res.taviro/Et.dat" every ::2 using 1:(\$2*1e3) with linespoints pt 7 ps 0.6 lc rgb "#1f5fa8" \
       title "bir2-transient.inp: fine at the centre too (gridMode 5)", \
     $henderson*1e3 with lines dt 2 lc rgb "#333333" title "Henderson, −12.267 mV"
EOF

# A sweep of linked values: the right bath and the right half's initial NaCl set together, in a range.
"$build/driver/taviro-sweep" "$root/examples/bir2.inp" --jacobian band \
  --set 'cRight[Na+],cRight[Cl-],cInitRight[Na+],cInitRight[Cl-]=1:50:8:log' \
  --set 'temperature=288.15,310.15' -o "$work/sweep" 2>/dev/null
"$root/tools/taviro-plot" --sweep "$work/sweep" >/dev/null
cp "$work/sweep/sweep-potential.png" "$img/sweep-linked.png"

# The bi-ionic example's field: constant to 1e-6, its 7-digit rounding no longer drawn as a staircase.
mkdir -p "$work/biionic"
cp "$root/examples/biionic.inp" "$work/biionic/"
(cd "$work/biionic" && echo biionic.inp | "$taviro" >console.txt)
"$root/tools/taviro-plot" -o "$work/biionic/figures" "$work/biionic/res.taviro" >/dev/null
cp "$work/biionic/figures/field-potential.png" "$img/biionic-field.png"

echo "figures written to $img"
