#!/usr/bin/env python3
"""Measures how far TAVIRO's answer is off on grids that do or do not resolve the physics, and whether
the program warns about it: the cases behind the thresholds of the resolution warnings
(driver/resolution.cpp) and the table of the guide's chapter "How accurate is my answer".

Every case is one input file run with `--jacobian band`. Its reference is a closed form where one exists
(the steady potential of a 1:1 salt cell, of a charged membrane by Teorell-Meyer-Sievers) and otherwise
a run of the same case on a grid fine at the centre and at the boundaries with tight tolerances (the
transient V(t), compared at the case's rows from t_from on by interpolation in log t). The table gives
the error, whether the program printed a resolution warning, and whether that is as it should be: a
warning on every case more than 1 % off, none on a case within 0.1 %.

  python3 validation/resolution_cases.py --taviro build/driver/taviro [--only NAME] [--keep DIR]

Exit code 0 when every case is as it should be, 1 otherwise.
"""
import argparse
import bisect
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

F = 96485.0
R = 8.314
T = 298.15
EPS = 6.95e-10

# Diffusion coefficients, m2/s
D = {"Na": 1.334e-9, "K": 1.957e-9, "H": 9.311e-9, "Cl": 2.032e-9, "Ca": 0.792e-9}


def thermal():
    return R * T / F


def salt_cell(dp, dm, cl, cr):
    return -thermal() * (dp - dm) / (dp + dm) * math.log(cr / cl)


def donnan_inside(c, x):
    """Cation and anion concentrations inside a membrane with x mol/m3 of fixed univalent anions in
    Donnan equilibrium with a 1:1 salt bath of concentration c."""
    cp = 0.5 * (x + math.sqrt(x * x + 4.0 * c * c))
    return cp, cp - x


def tms(dp, dm, cl, cr, x):
    """Teorell-Meyer-Sievers: phi(d) - phi(0) of a membrane with fixed anions x between 1:1 salt baths:
    the two Donnan steps and the electroneutral diffusion potential inside."""
    cpl, cml = donnan_inside(cl, x)
    cpr, cmr = donnan_inside(cr, x)
    left = -thermal() * math.log(cpl / cl)
    right = thermal() * math.log(cpr / cr)
    inside = thermal() * (dm - dp) / (dp + dm) * math.log((dp * cpr + dm * cmr) / (dp * cpl + dm * cml))
    return left + inside + right


def input_text(c):
    """The input file of case c (a dict; see cases())."""
    lines = [c["name"], "scale mode and scales", "1 1 1 1 1", "snapshots", "0", "convection", "0",
             "N", str(c["N"]), "nUniform", str(c["nUniform"]), "d [m]", repr(c["d"]),
             "gridMode and value", "%d %r" % (c["gridMode"], c["value"]), "M", str(len(c["species"])),
             "convConc", "100", "T [K]", repr(T), "permittivity", repr(EPS), "tEnd [s]", repr(c["tEnd"])]
    for name, d, z, cl, cil, cir, cr in c["species"]:
        lines += [name, "D:: %r" % d, "z:: %d" % z, "cLeft:: %r" % cl, "cInit:: %r %r" % (cil, cir),
                  "cRight:: %r" % cr, "a:: 0", "b:: 0", "c:: 0", "d:: 0"]
    return "\n".join(lines) + "\n"


def salt(cation, cl, cr):
    return [(cation + "+", D[cation], 1, cl, cl, cr, cr), ("Cl-", D["Cl"], -1, cl, cl, cr, cr)]


def charged(cation, cl, cr, x):
    """A 1:1 salt with x mol/m3 of immobile anions inside; the halves start in Donnan equilibrium with
    their baths, the baths hold no fixed charge."""
    cpl, cml = donnan_inside(cl, x)
    cpr, cmr = donnan_inside(cr, x)
    return [(cation + "+", D[cation], 1, cl, cpl, cpr, cr), ("Cl-", D["Cl"], -1, cl, cml, cmr, cr),
            ("X-", 0.0, -1, 0.0, x, x, 0.0)]


def fixed_cations(cl, cr, x):
    """KCl with x mol/m3 of immobile cations inside: the mirror of charged() (Cl- the counter-ion)."""
    cml, cpl = donnan_inside(cl, x)
    cmr, cpr = donnan_inside(cr, x)
    return [("K+", D["K"], 1, cl, cpl, cpr, cr), ("Cl-", D["Cl"], -1, cl, cml, cmr, cr),
            ("Y+", 0.0, 1, 0.0, x, x, 0.0)]


def cacl2_charged(cl, cr, x):
    """CaCl2 (cl, cr mol/m3 of Ca) with x mol/m3 of immobile anions; the halves start at the bath
    values plus neutralising Ca, the Donnan state develops in the run."""
    return [("Ca2+", D["Ca"], 2, cl, cl + x / 2, cr + x / 2, cr), ("Cl-", D["Cl"], -1, 2 * cl, 2 * cl, 2 * cr, 2 * cr),
            ("X-", 0.0, -1, 0.0, x, x, 0.0)]


def cases():
    out = []

    def add(name, species, reference, N=200, nUniform=10, d=1e-4, gridMode=2, value=2.0, tEnd=200.0,
            transient=False, t_from=1e-7):
        out.append(dict(name=name, species=species, reference=reference, N=N, nUniform=nUniform, d=d,
                        gridMode=gridMode, value=value, tEnd=tEnd, transient=transient, t_from=t_from))

    # Charged membranes: steady potential against TMS. The guide's old advice (gridMode 1, 2 with 2-4)
    # and finer boundary cells, two thicknesses, three charge densities, two salt levels.
    for x, cl, cr, d, tend in [(30.0, 10.0, 1.0, 2e-5, 20.0), (3.0, 10.0, 1.0, 2e-5, 20.0),
                               (300.0, 10.0, 1.0, 2e-5, 20.0), (30.0, 100.0, 10.0, 1e-4, 200.0)]:
        ref = tms(D["K"], D["Cl"], cl, cr, x)
        for N, nu in [(200, 10), (400, 20)]:
            for mode, value in [(1, 1.0), (2, 2.0), (2, 4.0), (2, 8.0), (2, 16.0), (2, 32.0), (2, 64.0)]:
                if N == 400 and mode == 2 and value in (2.0, 32.0, 64.0):
                    continue
                add("KCl %g|%g X=%g d=%gum N=%d g%d/%g" % (cl, cr, x, d * 1e6, N, mode, value),
                    charged("K", cl, cr, x), ref, N=N, nUniform=nu, d=d, gridMode=mode, value=value, tEnd=tend)
    # The advice of the warning for KCl 10|1, X = 30 (value 11), on 200 and 400 cells.
    ref = tms(D["K"], D["Cl"], 10.0, 1.0, 30.0)
    for N, nu in [(200, 10), (400, 20)]:
        add("KCl 10|1 X=30 d=20um N=%d g2/11 (advised)" % N, charged("K", 10.0, 1.0, 30.0), ref, N=N,
            nUniform=nu, d=2e-5, gridMode=2, value=11.0, tEnd=20.0)
    # Fixed cations (the mirror image; TMS with the roles of the ions exchanged) and a 2:1 salt with
    # fixed anions against a run on 800 cells of lambda/32 with tolerances 1e-8, 1e-14.
    ref = -tms(D["Cl"], D["K"], 10.0, 1.0, 30.0)
    for value in [1.0, 4.0, 8.0, 16.0]:
        add("KCl 10|1 Y+=30 d=20um N=200 g2/%g" % value, fixed_cations(10.0, 1.0, 30.0), ref, d=2e-5,
            gridMode=2 if value > 1 else 1, value=value, tEnd=20.0)
    for value in [1.0, 4.0, 8.0, 16.0, 32.0]:
        add("CaCl2 10|1 X=30 d=20um N=200 g2/%g" % value, cacl2_charged(10.0, 1.0, 30.0), "fine", d=2e-5,
            gridMode=2 if value > 1 else 1, value=value, tEnd=20.0)
    # Uncharged salt cells: steady potential against the closed form, on finest widths from lambda/4
    # to 16 lambda.
    for cat, cl, cr in [("Na", 100.0, 10.0), ("H", 10.0, 1.0), ("K", 1.0, 0.01)]:
        ref = salt_cell(D[cat], D["Cl"], cl, cr)
        for value in [4.0, 0.5, 0.125, 1.0 / 16]:
            add("%sCl %g|%g steady g2/%g" % (cat, cl, cr, value), salt(cat, cl, cr), ref, gridMode=2,
                value=value)
    # Transients: V(t) from t_from on against a fine-grid, tight-tolerance run.
    for cat, cl, cr in [("Na", 100.0, 10.0), ("H", 10.0, 1.0), ("Na", 1.0, 0.1)]:
        for mode, value, N, nu in [(2, 2.0, 200, 10), (2, 2.0, 800, 40), (5, 0.5, 176, 8), (5, 1.0, 200, 4),
                                   (5, 0.125, 200, 8), (5, 1.0 / 32, 200, 8)]:
            if cl < 10.0 and value < 0.1:
                continue  # 32 Debye lengths of the dilute salt: 200 such cells do not fit into 100 um
            add("%sCl %g|%g transient g%d/%g N=%d" % (cat, cl, cr, mode, value, N), salt(cat, cl, cr), None,
                N=N, nUniform=nu, gridMode=mode, value=value, tEnd=1.0, transient=True)
    return out


def run(taviro, c, folder, extra=()):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "case.inp")
    with open(path, "w") as f:
        f.write(input_text(c))
    summary = os.path.join(folder, "summary.json")
    proc = subprocess.run([taviro, "--jacobian", "band", "-q", "--csv", "-o", os.path.join(folder, "out"),
                           "--summary", summary, *extra, path], capture_output=True, text=True)
    with open(summary) as f:
        s = json.load(f)
    series = []
    if s["exitCode"] == 1:
        return s, series, [], proc
    with open(os.path.join(folder, "out", "timeseries.csv")) as f:
        rows = csv.reader(f)
        next(rows)
        for row in rows:
            series.append((float(row[0]), float(row[1])))
    warned = [w for w in s.get("warnings", []) if "grid too coarse" in w]
    return s, series, warned, proc


def reference_series(taviro, c, folder):
    """The same cell on a grid fine at the centre and the boundaries (gridMode 5, lambda/8, 1600 cells),
    with tolerances 1e-8 and 1e-14."""
    fine = dict(c, N=1600, nUniform=64, gridMode=5, value=8.0)
    _, series, _, _ = run(taviro, fine, folder, ["--rtol", "1e-8", "--atol", "1e-14"])
    return series


def interpolate_log(series, t):
    times = [r[0] for r in series]
    i = bisect.bisect_left(times, t)
    if i <= 0:
        return series[0][1]
    if i >= len(series):
        return series[-1][1]
    (t0, v0), (t1, v1) = series[i - 1], series[i]
    if t0 <= 0.0:
        return v1
    w = math.log(t / t0) / math.log(t1 / t0)
    return v0 + w * (v1 - v0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--taviro", required=True)
    ap.add_argument("--only", default="")
    ap.add_argument("--keep", default="")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    base = args.keep or tempfile.mkdtemp(prefix="taviro-resolution-")
    bad = 0
    print("| case | error | warned | as it should be |")
    print("|---|---|---|---|")
    refs = {}
    for i, c in enumerate(cases()):
        if args.only and args.only not in c["name"]:
            continue
        folder = os.path.join(base, "case%03d" % i)
        s, series, warned, proc = run(args.taviro, c, folder)
        if not series:
            print("| %s | refused: %s | | NO |" % (c["name"], s.get("message", "")))
            bad += 1
            continue
        extra = ""
        if c["transient"]:
            key = tuple(map(tuple, c["species"]))
            if key not in refs:
                refs[key] = reference_series(args.taviro, c, folder + "-ref")
            ref = refs[key]
            vend = ref[-1][1]
            err = 0.0
            t1 = t01 = 0.0
            for t, v in series:
                e = abs(v - interpolate_log(ref, t)) / abs(vend)
                if e > 0.01:
                    t1 = t
                if e > 0.001:
                    t01 = t
                if t >= c["t_from"]:
                    err = max(err, e)
            if args.verbose:
                widths = [float(l.split()[3]) for l in open(os.path.join(folder, "out", "xh.dat")) if len(l.split()) == 4]
                hc = widths[c["N"] // 2]
                dmin = min(sp[1] for sp in c["species"] if sp[1] > 0)
                extra = " hc=%.3g hc2/D=%.3g t1=%.3g t01=%.3g" % (hc, hc * hc / dmin, t1, t01)
        else:
            if c["reference"] == "fine":
                key = ("steady",) + tuple(map(tuple, c["species"]))
                if key not in refs:
                    fine = dict(c, N=800, nUniform=40, gridMode=2, value=64.0)
                    refs[key] = run(args.taviro, fine, folder + "-ref", ["--rtol", "1e-8", "--atol", "1e-14"])[0][
                        "membranePotential"]
                c["reference"] = refs[key]
            err = abs(s["membranePotential"] - c["reference"]) / abs(c["reference"])
            if args.verbose:
                h = s["parameters"]["hFine"]
                lam = lambda S: math.sqrt(EPS * R * T / (F * F * S))
                inside = []
                for side in (3, 5):
                    inside.append(sum(sp[2] ** 2 * sp[side] for sp in c["species"]))
                baths = [sum(sp[2] ** 2 * sp[k] for sp in c["species"]) for k in (3, 6)]
                extra = " h=%.3g lam_in=%.3g,%.3g lam_bath=%.3g,%.3g h/lam_in=%.3g" % (
                    h, lam(inside[0]), lam(inside[1]), lam(baths[0]), lam(baths[1]), h / lam(max(inside)))
        # The steady potential is guarded by the Donnan warning, V(t) by the junction's.
        kind = "early transient" if c["transient"] else "Donnan layers"
        fired = any(kind in w for w in warned)
        ok = (fired or err <= 0.01) and (not fired or err > 0.001)
        bad += not ok
        print("| %s | %.3g %% | %s | %s |%s" % (c["name"], 100 * err, "yes" if fired else "no",
                                             "yes" if ok else "NO", extra), flush=True)
    if not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
