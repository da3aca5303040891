#!/usr/bin/env bash
# Remakes the figures of the guide's chapters on experiments beyond open circuit (docs/img/) from a
# build of the project:
#   current-clamp.png      examples/current-clamp.inp under --current 150: I and V against time
#   voltage-clamp-ghk.png  examples/voltage-clamp.inp under --voltage -0.1 .. 0.1 (21 runs): the steady
#                          current against the Goldman-Hodgkin-Katz current equation
#   impedance-nyquist.png, impedance-bode.png
#                          examples/impedance.inp with --impedance 1e-2:1e12:61
#
# Usage: validation/make-experiment-figures.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
taviro="$build/driver/taviro"
[ -x "$taviro" ] || { echo "make-experiment-figures: $taviro is not built" >&2; exit 1; }
img="$root/docs/img"
mkdir -p "$img"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$taviro" -q --current 150 -o "$work/current" "$root/examples/current-clamp.inp" >/dev/null
"$root/tools/taviro-plot" -o "$work/current-figures" "$work/current" >/dev/null
cp "$work/current-figures/experiment.png" "$img/current-clamp.png"

"$taviro" -q --jacobian band --impedance 1e-2:1e12:61 -o "$work/impedance" "$root/examples/impedance.inp" >/dev/null
"$root/tools/taviro-plot" -o "$work/impedance-figures" "$work/impedance" >/dev/null
cp "$work/impedance-figures/nyquist.png" "$img/impedance-nyquist.png"
cp "$work/impedance-figures/bode.png" "$img/impedance-bode.png"

# The current-voltage curve of the film: V and the final current density of each run.
for i in $(seq 0 20); do
  V=$(awk -v i="$i" 'BEGIN { printf "%.3f", -0.1 + 0.01 * i }')
  "$taviro" -q --jacobian band --voltage "$V" -o "$work/v" --summary "$work/v.json" \
    "$root/examples/voltage-clamp.inp" >/dev/null
  python3 -c "import json, sys; s = json.load(open(sys.argv[1])); print(sys.argv[2], s['currentDensity'])" \
    "$work/v.json" "$V"
done >"$work/iv.dat"
gnuplot <<GNUPLOT
set encoding utf8
set terminal pngcairo enhanced size 800,560 font "Sans,11" linewidth 1.5
set output "$img/voltage-clamp-ghk.png"
set title "10 nm film, K^+ 0.01 | 0.001 mol/m³, anion immobile: steady current under voltage clamp"
set xlabel "membrane potential V = φ(d) − φ(0) / mV"
set ylabel "current density I / (A m^{-2})"
set grid lc rgb "#dddddd"
set key left top box opaque
F = 96485.0; RT = 8.314 * 298.15; D = 1.957e-9; d = 1e-8; cL = 0.01; cR = 0.001
a(V) = -F * V / (RT * d)
ghk(V) = abs(V) < 1e-9 ? -F * D * (cL - cR) / d : -F * D * a(V) * (cL * exp(a(V) * d) - cR) / (exp(a(V) * d) - 1)
set samples 400
plot [-100:100] ghk(x / 1e3) with lines lw 2 dt 2 lc rgb "#b3261e" title "Goldman–Hodgkin–Katz", \
     "$work/iv.dat" using (\$1 * 1e3):2 with points pt 7 ps 1.2 lc rgb "#1f5fa8" title "TAVIRO (21 runs)"
GNUPLOT
echo "make-experiment-figures: current-clamp.png voltage-clamp-ghk.png impedance-nyquist.png impedance-bode.png in $img"
