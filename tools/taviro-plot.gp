# Figures of one TAVIRO result directory. Called by the taviro-plot wrapper, which finds the files,
# counts the species and passes everything as variables (gnuplot -e "name=value; ..."):
#
#   resdir, outdir  result directory and figure directory
#   M               number of species
#   xscale, xunit   factor from metres to the profile axis unit, and its name ("µm" or "nm")
#   figures         space-separated list of figures to draw: conc field mempot left right snap zoom
#   hen             Henderson potential in volts, or NaN when it is not known
#   snapfiles       snapshot files to draw (space-separated, relative to resdir)
#   snaptimes       the time of each snapshot file (space-separated numbers)
#   snaptimeunit    "s" when snaptimes are in seconds, "" when they are scaled times t/ts
#   zoomlen         width in metres of the linear boundary zoom (figure "zoom")
#
# Every input is in SI units, as the program writes them: positions in m, concentrations in mol/m³,
# field in V/m, potential in V, time in s. Potentials are drawn in mV.

set encoding utf8
set micro
set terminal pngcairo enhanced size 960,640 font "Sans,11" linewidth 1.5
set grid lc rgb "#dddddd"
set key outside right top box opaque
set datafile missing "NaN"

cfile  = resdir."/00wynC.dat"   # y01 y c1..cM zcSum tproc   (nodes, with one header line)
jefile = resdir."/00wynJE.dat"  # x01 x E mempot j_1..j_M zjSum tproc   (faces, one header line)
etfile = resdir."/Et.dat"       # tproc mempot tcalc E(0)   (one row per step, one header line)

has(name) = strstrt(" ".figures." ", " ".name." ") > 0
species(k) = sprintf("species %d", k)
mV = 1e3
fieldformat = "%.1s%c"   # 1.5M (V/m) beside 250: fields span many decades

# Two stacked panels share one left and right margin, so their x axes line up; each key sits in the
# right margin beside its panel.
upperKey = "set key at screen 0.995, 0.9 top right vertical box opaque"
lowerKey = "set key at screen 0.995, 0.43 top right vertical box opaque"
outsideKey = "set key outside right top vertical box opaque"

# Distance from the boundary on a log axis, with SI prefixes (1 nm, 10 nm, ... 10 µm).
logdistance(label) = sprintf("set logscale x; set format x '%%.0s %%cm'; set xlabel '%s'", label)

if (has("conc") || has("left") || has("right") || has("zoom")) {
  stats cfile skip 1 using 1 nooutput
  xLeft = STATS_min
  xRight = STATS_max
  half = 0.5 * (xRight - xLeft)
  stats cfile skip 1 using 1 every ::2::2 nooutput
  firstNode = STATS_min - xLeft   # centre of the first cell: half the finest width
  stats cfile skip 1 using (column(M + 4)) nooutput
  tFinal = STATS_max
}

# Concentration profiles across the whole membrane.
if (has("conc")) {
  set output outdir."/concentrations.png"
  set title sprintf("Concentration profiles at t = %.4g s", tFinal)
  set xlabel sprintf("position x / %s", xunit)
  set ylabel "concentration c / (mol m^{-3})"; set format y "% h"
  plot for [k=1:M] cfile skip 1 using ($1 * xscale):(column(k + 2)) with lines title species(k)
  unset output
}

# Field and potential across the whole membrane.
if (has("field")) {
  set output outdir."/field-potential.png"
  set multiplot layout 2,1 margins 0.1,0.82,0.09,0.9 spacing 0,0.14 \
      title sprintf("Field and potential at t = %.4g s", tFinal)
  unset title
  set xlabel sprintf("position x / %s", xunit)
  # The field of a charged boundary layer can be 10⁴ times the bulk field. When the extremes lie far
  # outside the range of the inner 90 % of the membrane, scale the axis to that inner range and leave
  # the layers to the boundary figures.
  stats jefile skip 1 using 1:3 nooutput
  faceLeft = STATS_min_x
  faceRight = STATS_max_x
  eAll = STATS_max_y - STATS_min_y
  inner(x) = x >= faceLeft + 0.05 * (faceRight - faceLeft) && x <= faceRight - 0.05 * (faceRight - faceLeft)
  stats jefile skip 1 using (inner($1) ? $3 : NaN) nooutput
  eLow = STATS_min
  eHigh = STATS_max
  clipped = eAll > 20 * (eHigh - eLow) + 1e-300
  if (clipped) {
    ePad = eHigh > eLow ? 0.15 * (eHigh - eLow) : (abs(eHigh) > 0 ? 0.5 * abs(eHigh) : 1)
    set yrange [eLow - ePad : eHigh + ePad]
    set label 2 "axis clipped to the inner 90 %: boundary layers in boundary-*.png" at graph 0.02, graph 0.9
  }
  set ylabel "field E / (V m^{-1})"; set format y fieldformat; eval upperKey
  plot jefile skip 1 using ($1 * xscale):3 with lines lc rgb "#1f5fa8" title "E"
  unset label 2
  set yrange [*:*]
  set ylabel "potential φ / mV"; set format y "% h"; eval lowerKey
  plot jefile skip 1 using ($1 * xscale):($4 * mV) with lines lc rgb "#b3261e" title "φ"
  unset multiplot
  unset output
  eval outsideKey
}

# The boundary layers: distance from each boundary on a log axis, from the first cell centre to the
# middle of the membrane, so that a layer of a few nm shows beside a bulk of 100 µm. The boundary
# node itself (distance 0) holds the bath value and cannot be placed on a log axis.
do for [side in "left right"] {
  if (has(side)) {
    set output outdir."/boundary-".side.".png"
    set multiplot layout 2,1 margins 0.1,0.82,0.09,0.9 spacing 0,0.14 title sprintf("%s boundary layer at t = %.4g s (boundary node: bath value)", \
        side eq "left" ? "Left" : "Right", tFinal)
    eval logdistance(side eq "left" ? "distance from the left boundary x" : "distance from the right boundary d − x")
    set xrange [firstNode * 0.8 : half]
    set ylabel "concentration c / (mol m^{-3})"; set format y "% h"; eval upperKey
    if (side eq "left") {
      plot for [k=1:M] cfile skip 1 using ($1 - xLeft > 0 ? $1 - xLeft : NaN):(column(k + 2)) \
          with linespoints pt 7 ps 0.4 title species(k)
    } else {
      plot for [k=1:M] cfile skip 1 using (xRight - $1 > 0 ? xRight - $1 : NaN):(column(k + 2)) \
          with linespoints pt 7 ps 0.4 title species(k)
    }
    set ylabel "field E / (V m^{-1})"; set format y fieldformat; eval lowerKey
    if (side eq "left") {
      plot jefile skip 1 using ($1 - xLeft > 0 ? $1 - xLeft : NaN):3 with linespoints pt 7 ps 0.4 \
          lc rgb "#1f5fa8" title "E"
    } else {
      plot jefile skip 1 using (xRight - $1 > 0 ? xRight - $1 : NaN):3 with linespoints pt 7 ps 0.4 \
          lc rgb "#1f5fa8" title "E"
    }
    unset multiplot
    unset output
    eval outsideKey
    unset logscale x
    set format x "% h"
    set xrange [*:*]
  }
}

# Optional linear zoom on both boundaries, zoomlen metres wide, drawn in nm.
if (has("zoom")) {
  set terminal pngcairo enhanced size 1200,800 font "Sans,11" linewidth 1.5
  set output outdir."/zoom.png"
  set key inside right center
  set multiplot layout 2,2 margins 0.11,0.97,0.08,0.92 spacing 0.11,0.12 title sprintf("First and last %.3g nm of the membrane at t = %.4g s", zoomlen * 1e9, tFinal)
  unset title
  set xrange [0 : zoomlen * 1e9]
  set xlabel "distance from the left boundary x / nm"
  set ylabel "concentration c / (mol m^{-3})"; set format y "% h"
  plot for [k=1:M] cfile skip 1 using (($1 - xLeft) * 1e9):(column(k + 2)) with linespoints pt 7 ps 0.4 title species(k)
  set xlabel "distance from the right boundary d − x / nm"
  plot for [k=1:M] cfile skip 1 using ((xRight - $1) * 1e9):(column(k + 2)) with linespoints pt 7 ps 0.4 title species(k)
  set xlabel "distance from the left boundary x / nm"
  set ylabel "field E / (V m^{-1})"; set format y fieldformat
  plot jefile skip 1 using (($1 - xLeft) * 1e9):3 with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "E"
  set xlabel "distance from the right boundary d − x / nm"
  plot jefile skip 1 using ((xRight - $1) * 1e9):3 with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "E"
  unset multiplot
  unset output
  set xrange [*:*]
  set key outside right top
  set terminal pngcairo enhanced size 960,640 font "Sans,11" linewidth 1.5
}

# Membrane potential against time. The first row (t = 0) has no place on a log axis and is left out.
if (has("mempot")) {
  set output outdir."/mempot.png"
  stats etfile skip 1 using ($1 > 0 ? $1 : NaN):2 nooutput
  tLast = STATS_max_x
  stats etfile skip 1 using ($1 == tLast ? $2 : NaN) nooutput
  lastPot = STATS_max
  set title "Membrane potential φ(d) − φ(0)"
  set logscale x
  set format x "10^{%T}"
  set xlabel "time t / s"
  set ylabel "membrane potential / mV"; set format y "% h"
  if (hen == hen) {
    set label 1 sprintf("final %.4g mV, Henderson %.4g mV", lastPot * mV, hen * mV) at graph 0.02, graph 0.95
    plot etfile skip 1 using ($1 > 0 ? $1 : NaN):($2 * mV) with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "TAVIRO", \
         hen * mV with lines dt 2 lc rgb "#b3261e" title "Henderson"
  } else {
    set label 1 sprintf("final %.4g mV", lastPot * mV) at graph 0.02, graph 0.95
    plot etfile skip 1 using ($1 > 0 ? $1 : NaN):($2 * mV) with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "TAVIRO"
  }
  unset label 1
  unset logscale x
  set format x "% h"
  unset output
}

# Profiles at several times from the snapshot files (x, c1..cM, E, φ on the faces, no header):
# one panel per species and one for the potential.
if (has("snap")) {
  panels = M + 1
  rows = (panels + 1) / 2
  set terminal pngcairo enhanced size 1200, 360 * rows font "Sans,10" linewidth 1.5
  set output outdir."/snapshots.png"
  set multiplot layout rows, 2 title "Profiles at several times"
  unset title
  set key inside right top box opaque font ",9"
  set xlabel sprintf("position x / %s", xunit)
  nsnap = words(snapfiles)
  snaplabel(i) = snaptimeunit eq "s" ? sprintf("t = %.3g s", real(word(snaptimes, i))) \
                                      : sprintf("t/t_s = %.3g", real(word(snaptimes, i)))
  do for [k=1:M] {
    set ylabel sprintf("c_%d / (mol m^{-3})", k)
    set title species(k)
    plot for [i=1:nsnap] resdir."/".word(snapfiles, i) using ($1 * xscale):(column(k + 1)) with lines title snaplabel(i)
  }
  set ylabel "potential φ / mV"; set format y "% h"
  set title "potential"
  plot for [i=1:nsnap] resdir."/".word(snapfiles, i) using ($1 * xscale):(column(M + 3) * mV) with lines title snaplabel(i)
  unset multiplot
  unset output
}
