# Figures of one TAVIRO result directory. Called by the taviro-plot wrapper, which finds the files,
# counts the species and passes everything as variables (gnuplot -e "name=value; ..."):
#
#   resdir, outdir  result directory and figure directory
#   M               number of species
#   name1..nameM    the species' names (headings of their input blocks); "species k" where missing
#   xscale, xunit   factor from metres to the profile axis unit, and its name ("µm" or "nm")
#   figures         space-separated list of figures to draw: conc field mempot left right snap zoom
#                   experiment nyquist bode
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
# gnuplot underestimates the width of proportional text: two characters more keep it inside the box.
set key outside right top box opaque width 2
set datafile missing "NaN"

cfile  = resdir."/00wynC.dat"   # y01 y c1..cM zcSum tproc   (nodes, with one header line)
# x01 x E mempot j_1..j_M zjSum tproc (faces, one header line); the wrapper may give a copy whose field
# and potential come from cdfi.dat at full precision.
if (!exists("jefile")) jefile = resdir."/00wynJE.dat"
etfile = resdir."/Et.dat"       # tproc mempot tcalc E(0)   (one row per step, one header line)
expfile = resdir."/experiment.csv"  # t, currentDensity, membranePotential[, ...]   (CSV, one header)
zfile = resdir."/impedance.csv"     # f, ReZ, ImZ, absZ, phase   (CSV, one header line)

has(name) = strstrt(" ".figures." ", " ".name." ") > 0
species(k) = exists("name".k) ? value("name".k) : sprintf("species %d", k)
mV = 1e3
fieldformat = "%.1s%c"   # 1.5M (V/m) beside 250: fields span many decades

# Curves that coincide (the cation and anion of a salt in the neutral bulk, the first snapshots) stay
# visible: curve i of n is drawn wider than the ones after it and with its own dash pattern, so each
# thinner line lies on top of the wider ones.
# The patterns go from solid to sparse (gnuplot's 1 solid, 2 dashes, 4 dash-dot, 5 dash-dot-dot,
# 3 dots), so the first curves, the widest, are the easiest to follow.
width(i, n) = n > 1 ? 1.5 + 1.5 * (n - i) / (n - 1.0) : 1.5
dash(i) = word("1 2 4 5 3", (i - 1) % 5 + 1) + 0
pointtype(i) = word("7 5 9 11 13 15", (i - 1) % 6 + 1) + 0
pointsize(i, n) = 0.3 + 0.25 * width(i, n)

# ---- y axes that show their data ---------------------------------------------------------------
# The range of the data drawn, padded by a few per cent so that no curve runs along the frame. A
# quantity whose relative spread is below kRounding varies only by rounding: it gets a range around its
# value, a single tick and the note "constant: <value> <unit>" instead of its noise drawn as a zigzag.
# Tick labels get as many digits as the tick step needs to tell them apart (fixed decimals for
# moderate values, significant digits for very large or small ones).
# kRounding is 1e-6: the profile files hold 7 digits, so a spread below it is their rounding. A
# nearly constant quantity above it gets ticks a round step apart (1, 2 or 5 times a power of ten,
# about five of them) with just the decimals that step needs, so that its labels stay short enough to
# leave room for the axis label.
kRounding = 1e-6
kPad = 0.05
larger(a, b) = abs(a) > abs(b) ? abs(a) : abs(b)
flat(lo, hi) = hi - lo <= kRounding * larger(lo, hi)
flatpad(lo, hi) = larger(lo, hi) > 0 ? 0.05 * larger(lo, hi) : 1.0
digits(lo, hi) = (tickDigits = ceil(log10(larger(lo, hi) / ((hi - lo) / 5.0))) + 1, tickDigits < 6 ? 0 : tickDigits)
roundstep(lo, hi) = (rawStep = (hi - lo) / 5.0, stepPower = 10.0 ** floor(log10(rawStep)), \
    rawStep <= stepPower * 1.000001 ? stepPower : rawStep <= 2 * stepPower ? 2 * stepPower : \
    rawStep <= 5 * stepPower ? 5 * stepPower : 10 * stepPower)
decimals(lo, hi) = (tickDecimals = -floor(log10(roundstep(lo, hi)) + 1e-9), tickDecimals < 0 ? 0 : tickDecimals)
tickstep(lo, hi) = digits(lo, hi) == 0 ? "autofreq" : sprintf("%.17g", roundstep(lo, hi))
fixedrange(lo, hi) = larger(lo, hi) >= 0.01 && larger(lo, hi) < 1e6
tickformat(lo, hi, fmt) = digits(lo, hi) == 0 ? fmt : \
    (fixedrange(lo, hi) ? sprintf("%%.%df", decimals(lo, hi)) : sprintf("%%.%dh", digits(lo, hi)))
yaxis(lo, hi, unit, fmt) = flat(lo, hi) ? \
    sprintf("set yrange [%.17g:%.17g]; set ytics (%.17g); set format y '%%.6h'; " . \
            "set label 3 'constant: %s %s' at graph 0.02, graph 0.56 left front", \
            0.5 * (lo + hi) - flatpad(lo, hi), 0.5 * (lo + hi) + flatpad(lo, hi), 0.5 * (lo + hi), \
            gprintf("%.6h", 0.5 * (lo + hi)), unit) : \
    sprintf("set yrange [%.17g:%.17g]; set ytics %s; set format y '%s'; unset label 3", \
            lo - kPad * (hi - lo), hi + kPad * (hi - lo), tickstep(lo, hi), tickformat(lo, hi, fmt))

# stats keeps to the axis ranges set: every gathering of extremes starts with "eval allRanges".
allRanges = "set xrange [*:*]; set yrange [*:*]"

# Extremes of several columns or files in lo and hi: "eval resetRange", then "eval widen" after
# each stats command.
resetRange = "lo = 1e308; hi = -1e308"
widen = "lo = STATS_min < lo ? STATS_min : lo; hi = STATS_max > hi ? STATS_max : hi"

# One time format for every snapshot label: three digits and a power of ten (0 stays 0).
exponent(t) = floor(log10(abs(t)) + 1e-12)
mantissa(t) = t / 10.0 ** exponent(t)
timetext(t) = t == 0 ? "0" : (abs(mantissa(t)) >= 9.995 ? sprintf("%.2f×10^{%d}", mantissa(t) / 10, exponent(t) + 1) \
                                                           : sprintf("%.2f×10^{%d}", mantissa(t), exponent(t)))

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
  set ylabel "concentration c / (mol m^{-3})"
  eval allRanges
  eval resetRange
  do for [k=1:M] {
    stats cfile skip 1 using (column(k + 2)) nooutput
    eval widen
  }
  eval yaxis(lo, hi, "mol m^{-3}", "% h")
  plot for [k=1:M] cfile skip 1 using ($1 * xscale):(column(k + 2)) with lines lw width(k, M) dt dash(k) \
      title species(k) noenhanced
  unset label 3
  unset output
}

# Field and potential across the whole membrane.
if (has("field")) {
  set output outdir."/field-potential.png"
  set multiplot layout 2,1 margins 0.12,0.82,0.09,0.9 spacing 0,0.14 \
      title sprintf("Field and potential at t = %.4g s", tFinal)
  unset title
  set xlabel sprintf("position x / %s", xunit)
  # The field of a charged boundary layer can be 10⁴ times the bulk field. When the extremes lie far
  # outside the range of the inner 90 % of the membrane, scale the axis to that inner range and leave
  # the layers to the boundary figures.
  eval allRanges
  stats jefile skip 1 using ($4 * mV) nooutput
  phiLow = STATS_min
  phiHigh = STATS_max
  stats jefile skip 1 using 1:3 nooutput
  faceLeft = STATS_min_x
  faceRight = STATS_max_x
  eMin = STATS_min_y
  eMax = STATS_max_y
  inner(x) = x >= faceLeft + 0.05 * (faceRight - faceLeft) && x <= faceRight - 0.05 * (faceRight - faceLeft)
  stats jefile skip 1 using (inner($1) ? $3 : NaN) nooutput
  eLow = STATS_min
  eHigh = STATS_max
  clipped = eMax - eMin > 20 * (eHigh - eLow) + 1e-300 && !flat(eMin, eMax)
  if (clipped) {
    eval yaxis(eLow, eHigh, "V m^{-1}", fieldformat)
    if (!flat(eLow, eHigh)) {
      ePad = 0.15 * (eHigh - eLow)
      set yrange [eLow - ePad : eHigh + ePad]
    }
    set label 2 "axis clipped to the inner 90 %: boundary layers in boundary-*.png" at graph 0.02, graph 0.9
  } else {
    eval yaxis(eMin, eMax, "V m^{-1}", fieldformat)
  }
  set ylabel "field E / (V m^{-1})"
  set key at screen 0.995, 0.9 top right vertical box opaque width 2
  plot jefile skip 1 using ($1 * xscale):3 with lines lc rgb "#1f5fa8" title "E"
  unset label 2
  unset label 3
  eval yaxis(phiLow, phiHigh, "mV", "% h")
  set ylabel "potential φ / mV"
  set key at screen 0.995, 0.43 top right vertical box opaque width 2
  plot jefile skip 1 using ($1 * xscale):($4 * mV) with lines lc rgb "#b3261e" title "φ"
  unset label 3
  unset multiplot
  unset output
  set key outside right top vertical box opaque width 2
  set yrange [*:*]
  set ytics autofreq
}

# The boundary layers: distance from each boundary on a log axis, from the first cell centre to the
# middle of the membrane, so that a layer of a few nm shows beside a bulk of 100 µm. The boundary
# node itself (distance 0) holds the bath value and cannot be placed on a log axis.
leftDistance(x) = x - xLeft > 0 && x - xLeft <= half ? x - xLeft : NaN
rightDistance(x) = xRight - x > 0 && xRight - x <= half ? xRight - x : NaN
distance(side, x) = side eq "left" ? leftDistance(x) : rightDistance(x)
do for [side in "left right"] {
  if (has(side)) {
    set output outdir."/boundary-".side.".png"
    set multiplot layout 2,1 margins 0.12,0.82,0.09,0.9 spacing 0,0.14 title sprintf("%s boundary layer at t = %.4g s (boundary node: bath value)", \
        side eq "left" ? "Left" : "Right", tFinal)
    eval allRanges
    stats jefile skip 1 using (distance(side, $1) == distance(side, $1) ? $3 : NaN) nooutput
    eLow = STATS_min
    eHigh = STATS_max
    eval resetRange
    do for [k=1:M] {
      stats cfile skip 1 using (distance(side, $1) == distance(side, $1) ? column(k + 2) : NaN) nooutput
      eval widen
    }
    set logscale x
    set format x '%.0s %cm'
    set xlabel side eq "left" ? "distance from the left boundary x" : "distance from the right boundary d − x"
    set xrange [firstNode * 0.8 : half]
    set ylabel "concentration c / (mol m^{-3})"
    eval yaxis(lo, hi, "mol m^{-3}", "% h")
    set key at screen 0.995, 0.9 top right vertical box opaque width 2
    plot for [k=1:M] cfile skip 1 using (distance(side, $1)):(column(k + 2)) with linespoints \
        lw width(k, M) dt dash(k) pt pointtype(k) ps pointsize(k, M) title species(k) noenhanced
    unset label 3
    eval yaxis(eLow, eHigh, "V m^{-1}", fieldformat)
    set ylabel "field E / (V m^{-1})"
    set key at screen 0.995, 0.43 top right vertical box opaque width 2
    plot jefile skip 1 using (distance(side, $1)):3 with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "E"
    unset label 3
    unset multiplot
    unset output
    set key outside right top vertical box opaque width 2
    unset logscale x
    set format x "% h"
    set xrange [*:*]
    set yrange [*:*]
    set ytics autofreq
  }
}

# Optional linear zoom on both boundaries, zoomlen metres wide, drawn in nm.
if (has("zoom")) {
  set terminal pngcairo enhanced size 1200,800 font "Sans,11" linewidth 1.5
  set output outdir."/zoom.png"
  set key inside right center box opaque width 2
  set multiplot layout 2,2 margins 0.11,0.97,0.08,0.92 spacing 0.11,0.12 title sprintf("First and last %.3g nm of the membrane at t = %.4g s", zoomlen * 1e9, tFinal)
  unset title
  inzoom(d) = d >= 0 && d <= zoomlen ? 1 : 0
  do for [side in "left right"] {
    set xlabel side eq "left" ? "distance from the left boundary x / nm" : "distance from the right boundary d − x / nm"
    set ylabel "concentration c / (mol m^{-3})"
    eval allRanges
    eval resetRange
    do for [k=1:M] {
      stats cfile skip 1 using (inzoom(side eq "left" ? $1 - xLeft : xRight - $1) ? column(k + 2) : NaN) nooutput
      eval widen
    }
    set xrange [0 : zoomlen * 1e9]
    eval yaxis(lo, hi, "mol m^{-3}", "% h")
    plot for [k=1:M] cfile skip 1 using ((side eq "left" ? $1 - xLeft : xRight - $1) * 1e9):(column(k + 2)) \
        with linespoints lw width(k, M) dt dash(k) pt pointtype(k) ps pointsize(k, M) title species(k) noenhanced
    unset label 3
  }
  do for [side in "left right"] {
    set xlabel side eq "left" ? "distance from the left boundary x / nm" : "distance from the right boundary d − x / nm"
    set ylabel "field E / (V m^{-1})"
    eval allRanges
    stats jefile skip 1 using (inzoom(side eq "left" ? $1 - xLeft : xRight - $1) ? $3 : NaN) nooutput
    set xrange [0 : zoomlen * 1e9]
    eval yaxis(STATS_min, STATS_max, "V m^{-1}", fieldformat)
    plot jefile skip 1 using ((side eq "left" ? $1 - xLeft : xRight - $1) * 1e9):3 with linespoints pt 7 ps 0.4 \
        lc rgb "#1f5fa8" title "E"
    unset label 3
  }
  unset multiplot
  unset output
  set xrange [*:*]
  set yrange [*:*]
  set ytics autofreq
  set key outside right top box opaque width 2
  set terminal pngcairo enhanced size 960,640 font "Sans,11" linewidth 1.5
}

# Membrane potential against time. The first row (t = 0) has no place on a log axis and is left out.
# The final and the Henderson value go into the title, where no curve can cross them.
if (has("mempot")) {
  set output outdir."/mempot.png"
  eval allRanges
  stats etfile skip 1 using ($1 > 0 ? $1 : NaN):2 nooutput
  tLast = STATS_max_x
  potLow = STATS_min_y * mV
  potHigh = STATS_max_y * mV
  stats etfile skip 1 using ($1 == tLast ? $2 : NaN) nooutput
  lastPot = STATS_max
  if (hen == hen) {
    potLow = hen * mV < potLow ? hen * mV : potLow
    potHigh = hen * mV > potHigh ? hen * mV : potHigh
    set title sprintf("Membrane potential φ(d) − φ(0)\nfinal %.4g mV, Henderson %.4g mV", lastPot * mV, hen * mV)
  } else {
    set title sprintf("Membrane potential φ(d) − φ(0)\nfinal %.4g mV", lastPot * mV)
  }
  set logscale x
  set format x "10^{%T}"
  set xlabel "time t / s"
  set ylabel "membrane potential / mV"
  eval yaxis(potLow, potHigh, "mV", "% h")
  if (hen == hen) {
    plot hen * mV with lines lw 2.5 dt 2 lc rgb "#b3261e" title "Henderson", \
         etfile skip 1 using ($1 > 0 ? $1 : NaN):($2 * mV) with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "TAVIRO"
  } else {
    plot etfile skip 1 using ($1 > 0 ? $1 : NaN):($2 * mV) with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "TAVIRO"
  }
  unset label 3
  unset logscale x
  set format x "% h"
  set yrange [*:*]
  set ytics autofreq
  unset output
}

# Profiles at several times from the snapshot files (x, c1..cM, E, φ on the faces, no header):
# one panel per species and one for the potential, and one key for all of them below the panels.
if (has("snap")) {
  panels = M + 1
  rows = (panels + 1) / 2
  set terminal pngcairo enhanced size 1200, 360 * rows font "Sans,10" linewidth 1.5
  set output outdir."/snapshots.png"
  keyHeight = 0.09 * 2 / rows
  set multiplot layout rows, 2 margins 0.07, 0.98, 0.06 + keyHeight, 0.93 spacing 0.08, 0.3 / rows \
      title "Profiles at several times"
  set xlabel sprintf("position x / %s", xunit)
  nsnap = words(snapfiles)
  snapfile(i) = resdir."/".word(snapfiles, i)
  snaplabel(i) = snaptimeunit eq "s" ? sprintf("t = %s s", timetext(real(word(snaptimes, i)))) \
                                      : sprintf("t/t_s = %s", timetext(real(word(snaptimes, i))))
  unset key
  do for [k=1:M] {
    set ylabel "c / (mol m^{-3})"
    set title species(k) noenhanced
    eval allRanges
    eval resetRange
    do for [i=1:nsnap] {
      stats snapfile(i) using (column(k + 1)) nooutput
      eval widen
    }
    eval yaxis(lo, hi, "mol m^{-3}", "% h")
    plot for [i=1:nsnap] snapfile(i) using ($1 * xscale):(column(k + 1)) with lines lw width(i, nsnap) dt dash(i) \
        title snaplabel(i)
    unset label 3
  }
  set ylabel "potential φ / mV"
  set title "potential"
  eval allRanges
  eval resetRange
  do for [i=1:nsnap] {
    stats snapfile(i) using (column(M + 3) * mV) nooutput
    eval widen
  }
  eval yaxis(lo, hi, "mV", "% h")
  set key at screen 0.5, 0.01 center bottom horizontal box opaque width 2 maxrows 1
  plot for [i=1:nsnap] snapfile(i) using ($1 * xscale):(column(M + 3) * mV) with lines lw width(i, nsnap) dt dash(i) \
      title snaplabel(i)
  unset label 3
  unset multiplot
  unset output
}

# ---- Experiments beyond open circuit (CSV files) ------------------------------------------------

# A clamped run: the current density (A/m²) and the membrane potential (mV) against time on a log axis.
if (has("experiment")) {
  set datafile separator ","
  set output outdir."/experiment.png"
  set multiplot layout 2,1 margins 0.12,0.82,0.09,0.9 spacing 0,0.14 title "Current density and membrane potential"
  unset title
  set logscale x
  set format x "10^{%T}"
  set xlabel "time t / s"
  eval allRanges
  stats expfile skip 1 using ($1 > 0 ? $1 : NaN):2 nooutput
  eval yaxis(STATS_min_y, STATS_max_y, "A m^{-2}", "% h")
  set ylabel "current density I / (A m^{-2})"
  set key at screen 0.995, 0.9 top right vertical box opaque width 2
  plot expfile skip 1 using ($1 > 0 ? $1 : NaN):2 with linespoints pt 7 ps 0.4 lc rgb "#1f5fa8" title "I"
  unset label 3
  eval allRanges
  stats expfile skip 1 using ($1 > 0 ? $1 : NaN):($3 * mV) nooutput
  eval yaxis(STATS_min_y, STATS_max_y, "mV", "% h")
  set ylabel "membrane potential V / mV"
  set key at screen 0.995, 0.43 top right vertical box opaque width 2
  plot expfile skip 1 using ($1 > 0 ? $1 : NaN):($3 * mV) with linespoints pt 7 ps 0.4 lc rgb "#b3261e" title "V"
  unset label 3
  unset multiplot
  unset output
  unset logscale x
  set format x "% h"
  set xrange [*:*]
  set yrange [*:*]
  set ytics autofreq
  set key outside right top vertical box opaque width 2
  set datafile separator whitespace
}

# The impedance spectrum: Nyquist (-Im Z against Re Z, one scale on both axes, as electrochemists draw
# it) and Bode (|Z| and the phase against the frequency on log axes).
if (has("nyquist")) {
  set datafile separator ","
  set output outdir."/nyquist.png"
  set title "Impedance, Nyquist plot"
  set xlabel "Re Z / (Ω m^2)"
  set ylabel "−Im Z / (Ω m^2)"
  set size ratio -1
  set format x "%.2h"
  set format y "%.2h"
  eval allRanges
  plot zfile skip 1 using 2:(-$3) with linespoints pt 7 ps 0.5 lc rgb "#1f5fa8" title "Z(f)"
  set size noratio
  set format x "% h"
  set format y "% h"
  unset output
  set datafile separator whitespace
}
if (has("bode")) {
  set datafile separator ","
  set output outdir."/bode.png"
  set multiplot layout 2,1 margins 0.12,0.82,0.09,0.9 spacing 0,0.14 title "Impedance, Bode plot"
  unset title
  set logscale x
  set format x "10^{%T}"
  set xlabel "frequency f / Hz"
  eval allRanges
  set logscale y
  set format y "10^{%T}"
  set ylabel "|Z| / (Ω m^2)"
  set key at screen 0.995, 0.9 top right vertical box opaque width 2
  plot zfile skip 1 using 1:4 with linespoints pt 7 ps 0.5 lc rgb "#1f5fa8" title "|Z|"
  unset logscale y
  set format y "% h"
  set ylabel "phase / degree"
  set key at screen 0.995, 0.43 top right vertical box opaque width 2
  plot zfile skip 1 using 1:($5 * 180 / pi) with linespoints pt 7 ps 0.5 lc rgb "#b3261e" title "arg Z"
  unset multiplot
  unset output
  unset logscale x
  set format x "% h"
  set xrange [*:*]
  set yrange [*:*]
  set key outside right top vertical box opaque width 2
  set datafile separator whitespace
}
