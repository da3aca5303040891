#!/usr/bin/python3
"""The estimate-versus-truth table of --verify and --accuracy, on the cases of validation/accuracy/.

For every case it runs, in a scratch folder, with the band Jacobian:
  the case with --verify --csv        the estimates of the final potential and of V(t) at every row
  the case on 8x the cells            the reference of V(t) at the rows of the run judged: N, nUniform x 8
    at rtol 1e-10, atol 1e-14         and the finest width / 8 (the grid of the same shape), by the
                                      integrator's dense output (taviro-reference, built beside taviro)
  the case with --accuracy 1e-3       what it accepted, its error against the reference, and its wall time
  the plain run (three times)         against the fastest of which the cost of --accuracy is measured
                                      (CPU seconds of the processes)

The reference of the final potential is the closed form where the steady state has one (binary salt:
Henderson's formula, exact for one salt of any charges; Planck for monovalent junctions; Teorell-Meyer-
Sievers for the charged membrane) and the 8x run otherwise. V(t) is judged from 1e-7 s on, relative to
|V(t)| (at least 1 % of the largest |V|), as the program does; "ratio" is true error / estimate, the
target band [1/3, 3].

usage: validation/accuracy_table.py --taviro BUILD/driver/taviro [--reference BUILD/validation/taviro-reference]
                                    [--markdown] [CASE.inp ...]
"""
import argparse
import json
import math
import resource
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
F, R = 96485.0, 8.314
FROM = 1e-7

# Case file -> (closed form, its ions as (D, z, cLeft, cRight), temperature); None: the 8x run.
D = {"Na": 1.334e-9, "K": 1.957e-9, "Cl": 2.032e-9, "H": 9.311e-9, "Ca": 0.792e-9, "Li": 1.029e-9}
CASES = {
    "nacl.inp": ("binary", [(D["Na"], 1, 100, 10), (D["Cl"], -1, 100, 10)], 298.15),
    "biionic.inp": ("Planck", [(D["Na"], 1, 100, 0), (D["K"], 1, 0, 100), (D["Cl"], -1, 100, 100)], 298.15),
    "hcl-kcl.inp": ("Planck", [(D["H"], 1, 10, 0), (D["K"], 1, 0, 100), (D["Cl"], -1, 10, 100)], 298.15),
    "cacl2.inp": ("binary", [(D["Ca"], 2, 10, 1), (D["Cl"], -1, 20, 2)], 298.15),
    "charged.inp": ("TMS", [(D["K"], 1, 10, 1), (D["Cl"], -1, 10, 1), 30.0], 298.15),
    # Convection with a velocity common to all species carries no current in a 1:1 salt: the steady
    # potential is the binary one.
    "convection.inp": ("binary", [(D["Na"], 1, 100, 10), (D["Cl"], -1, 100, 10)], 298.15),
    # 10 nm against a Debye length of some 100 nm: near the constant-field limit, not at it.
    "film.inp": (None, None, 298.15),
    "licl-37c.inp": ("binary", [(D["Li"], 1, 1, 100), (D["Cl"], -1, 1, 100)], 310.15),
    "charged-guide.inp": ("TMS", [(D["K"], 1, 10, 1), (D["Cl"], -1, 10, 1), 30.0], 298.15),
}


def henderson(ions, T):
    A = sum(z * d * (cr - cl) for d, z, cl, cr in ions)
    B = sum(z * z * d * (cr - cl) for d, z, cl, cr in ions)
    P = sum(z * z * d * cr for d, z, cl, cr in ions)
    Q = sum(z * z * d * cl for d, z, cl, cr in ions)
    return -(R * T / F) * (A / B) * math.log(P / Q)


def bernoulli(x):
    return 1.0 if x == 0 else x / math.expm1(x)


def planck(ions, T):
    UL = sum(d * cl for d, z, cl, cr in ions if z == 1)
    UR = sum(d * cr for d, z, cl, cr in ions if z == 1)
    VL = sum(d * cl for d, z, cl, cr in ions if z == -1)
    VR = sum(d * cr for d, z, cl, cr in ions if z == -1)
    cL = sum(cl for d, z, cl, cr in ions if z == 1)
    cR = sum(cr for d, z, cl, cr in ions if z == 1)
    L = math.log(cR / cL)

    def res(u):
        return bernoulli(u + L) * (UR * math.exp(u) - UL) - math.exp(-u) * bernoulli(L - u) * (VR - math.exp(u) * VL)

    lo, hi = -60.0, 60.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if (res(mid) > 0) == (res(hi) > 0):
            hi = mid
        else:
            lo = mid
    return R * T / F * 0.5 * (lo + hi)


def tms(salt, T):
    """Teorell-Meyer-Sievers: Donnan equilibria at both faces, an electroneutral membrane with X of
    anionic sites in between and no current: phi_R - phi_L = Donnan(left) + diffusion + Donnan(right)."""
    (Dp, _, cl, cr), (Dm, _, _, _), X = salt
    cation = lambda c: X / 2 + math.sqrt(X * X / 4 + c * c)
    pl, pr = cation(cl), cation(cr)
    ml, mr = pl - X, pr - X
    vt = R * T / F
    donnan_left = -vt * math.log(pl / cl)
    donnan_right = vt * math.log(pr / cr)
    diffusion = vt * (Dm - Dp) / (Dp + Dm) * math.log((Dp * pr + Dm * mr) / (Dp * pl + Dm * ml))
    return donnan_left + diffusion + donnan_right


def closed_form(name):
    kind, ions, T = CASES[name]
    if kind == "binary":
        return henderson(ions, T)
    if kind == "Planck":
        return planck(ions, T)
    if kind == "TMS":
        return tms(ions, T)
    return None


def reference(tool, path, t, exponent=3):
    """V of the case at the times t on 2^exponent times the cells at rtol 1e-10 (1e-9 where 1e-10 takes
    more than the integrator's 100000 steps), and its final V."""
    for rtol in ("1e-10", "1e-9"):
        atol = f"{float(rtol) * 1e-4:g}"
        done = subprocess.run([tool, path, str(exponent), rtol, atol], input="\n".join(f"{x!r}" for x in t),
                              capture_output=True, text=True)
        if done.returncode == 0:
            lines = done.stdout.split("\n")
            return np.array([float(x) for x in lines[: len(t)]]), float(lines[len(t)].split()[1])
    sys.exit(f"{tool} {path}: exit code {done.returncode}\n{done.stderr}")


def run(taviro, args, cwd):
    """Runs the program; returns the CPU seconds it took (user + system: less sensitive to a busy machine
    than the wall clock) and its standard output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run([taviro, "--jacobian", "band", "-q"] + args, cwd=cwd, capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)}: exit code {done.returncode}\n{done.stderr}")
    return seconds, done.stdout


def series(folder):
    data = np.genfromtxt(os.path.join(folder, "timeseries.csv"), delimiter=",", names=True)
    return data


def nCells(path):
    return int(open(path).read().split("\n")[8].split()[0])


def scales(v):
    return np.maximum(np.abs(v), 0.01 * np.max(np.abs(v)))


def one_case(taviro, tool, path, work):
    name = os.path.basename(path)
    folder = os.path.join(work, name[:-4])
    os.makedirs(folder)
    shutil.copy(path, folder)

    run(taviro, ["--verify", "--csv", "--summary", "verify.json", "-o", "verify", name], folder)
    estimate = json.load(open(os.path.join(folder, "verify.json")))["accuracy"]
    base = series(os.path.join(folder, "verify"))
    judged = base["t_s"] >= FROM
    t, v = base["t_s"][judged], base["mempot_V"][judged]
    ref_v, ref_final = reference(tool, path, t)
    exact = closed_form(name)
    truth_final = exact if exact is not None else ref_final
    s = scales(v)
    true_series = np.max(np.abs(v - ref_v) / s)
    est_series = np.max((np.abs(base["gridError_V"][judged]) + np.abs(base["timeError_V"][judged])) / s)
    final = estimate["membranePotential"]
    true_final = abs(final["value"] - truth_final)
    est_final = abs(final["gridError"] + final["timeError"])

    plain = []
    for _ in range(3):
        plain.append(run(taviro, ["-o", "plain", name], folder)[0])
    acc_seconds, _ = run(taviro, ["--accuracy", "1e-3", "--csv", "--summary", "acc.json", "-o", "acc", name], folder)
    acc = json.load(open(os.path.join(folder, "acc.json")))
    accepted = series(os.path.join(folder, "acc"))
    judged = accepted["t_s"] >= FROM
    t, v = accepted["t_s"][judged], accepted["mempot_V"][judged]
    # The reference at least four times finer than the run accepted.
    ref_acc, _ = reference(tool, path, t, max(3, 2 + round(math.log2(acc["accuracy"]["nCells"] / nCells(path)))))
    acc_true = np.max(np.abs(v - ref_acc) / scales(v))
    acc_final = abs(acc["membranePotential"] - truth_final) / abs(truth_final)
    return {
        "case": name, "reference": CASES[name][0] or "8x run", "truth": truth_final,
        "V": final["value"], "trueFinal": true_final, "estFinal": est_final,
        "trueSeries": true_series, "estSeries": est_series,
        "accN": acc["accuracy"]["nCells"], "accRtol": acc["accuracy"]["rtol"], "accMet": acc["accuracy"]["met"],
        "accEst": acc["accuracy"].get("estimatedRelativeError", float("nan")),
        "accTrue": max(acc_true, acc_final), "accFinal": acc_final,
        "cost": acc_seconds / min(plain), "plain": min(plain),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--taviro", required=True)
    parser.add_argument("--reference", help="taviro-reference (default: BUILD/validation/ beside taviro)")
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("cases", nargs="*")
    a = parser.parse_args()
    taviro = os.path.abspath(a.taviro)
    tool = os.path.abspath(a.reference or os.path.join(os.path.dirname(taviro), "..", "validation", "taviro-reference"))
    paths = a.cases or [os.path.join(HERE, "accuracy", n) for n in CASES]
    work = tempfile.mkdtemp(prefix="taviro-accuracy-")
    rows = [one_case(taviro, tool, os.path.abspath(p), work) for p in paths]
    shutil.rmtree(work)
    ratio = lambda t, e: t / e if e > 0 else float("inf")
    head = ("case", "reference", "V [mV]", "true err V_end", "--verify est.", "ratio", "true err V(t) rel",
            "--verify est.", "ratio", "--accuracy N", "rtol", "est.", "true err", "cost x")
    out = []
    for r in rows:
        out.append((r["case"], r["reference"], f"{r['V'] * 1e3:.4f}", f"{r['trueFinal']:.2e} V",
                    f"{r['estFinal']:.2e} V", f"{ratio(r['trueFinal'], r['estFinal']):.2f}", f"{r['trueSeries']:.2e}",
                    f"{r['estSeries']:.2e}", f"{ratio(r['trueSeries'], r['estSeries']):.2f}", str(r["accN"]),
                    f"{r['accRtol']:.0e}", f"{r['accEst']:.1e}" + ("" if r["accMet"] else " (not met)"),
                    f"{r['accTrue']:.1e}", f"{r['cost']:.1f}"))
    if a.markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for row in out:
            print("| " + " | ".join(row) + " |")
    else:
        for row in [head] + out:
            print("  ".join(row))


if __name__ == "__main__":
    main()
