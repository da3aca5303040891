#!/usr/bin/env python3
"""The recovery, speed and identifiability figures of taviro-fit, from synthetic data.

    python3 fit/targets.py [--program BUILD/driver/taviro-fit] [--seeds 20] [--work DIR]

For the bi-ionic example (examples/biionic.inp) and the NaCl cell (examples/bir2-transient.inp):
the model's own membrane potential at 60 times log-spaced from 1e-7 s to tEnd (taviro-fit
--simulate), then
- noise-free data, every fit started a factor of 3 off the truth: the relative error of the
  estimates (at most 1 %);
- Gaussian noise of 0.05 mV, one data file per seed: how often every true value lies inside the
  reported 2-sigma intervals (at least 18 of 20);
for two diffusivities and for three values (two diffusivities and the thickness), the three values
also with --scan (a miss of the plain fits of three values is printed, not counted). Then the speed of
the three-value fit of the NaCl cell with 4 threads, and the steady potential alone (t >= 10 s),
which fixes only the ratio of the two diffusivities of the salt: the fit must say so.
Needs NumPy. Prints one table; exits 1 when a target is missed.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")

# Each case: the base, the fitted values with their true values (the base's), and the start factors.
CASES = [
    ("bi-ionic, 2 values", "biionic.inp", [("diffusivity[Na+]", 1.334e-9), ("diffusivity[K+]", 1.957e-9)]),
    ("bi-ionic, 3 values", "biionic.inp",
     [("diffusivity[Na+]", 1.334e-9), ("diffusivity[K+]", 1.957e-9), ("d", 1e-4)]),
    ("NaCl cell, 2 values", "bir2-transient.inp", [("diffusivity[Na+]", 1.334e-9), ("diffusivity[Cl-]", 2.032e-9)]),
    ("NaCl cell, 3 values", "bir2-transient.inp",
     [("diffusivity[Na+]", 1.334e-9), ("diffusivity[Cl-]", 2.032e-9), ("d", 1e-4)]),
]
# The three-value cases once more with --scan (local fits also from the best points of a grid).
SCANNED = [1, 3]
START_FACTORS = [3.0, 1.0 / 3.0, 3.0]
NOISE = 0.05e-3  # V
POINTS = 60


def write_data(path, t, v):
    with open(path, "w") as out:
        out.write("t,membranePotential\n")
        for a, b in zip(t, v):
            out.write("%.12g,%.12g\n" % (a, b))


def fit(program, base, data, values, starts, outdir, jobs=4, scan=False):
    command = [program, base, "--data", data, "-o", outdir, "-q", "-j", str(jobs)] + (["--scan"] if scan else [])
    for (name, _), start in zip(values, starts):
        command += ["--fit", name, "--start", "%s=%.17g" % (name, start)]
    for attempt in range(2):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode in (0, 2):
            break
        print("exit code %d of %s: %s" % (done.returncode, " ".join(command), done.stderr.strip()), file=sys.stderr)
    else:
        raise RuntimeError(" ".join(command) + ": exit code %d" % done.returncode)
    with open(os.path.join(outdir, "fit.json")) as f:
        result = json.load(f)
    result["stderr"] = done.stderr
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "driver", "taviro-fit"))
    parser.add_argument("--seeds", type=int, default=20)
    parser.add_argument("--work", default=None)
    parser.add_argument("--scan", action="store_true", help="every fit with --scan")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="taviro-fit-targets-")
    os.makedirs(work, exist_ok=True)
    missed = []

    print("%-22s %-28s %-30s %s" % ("case", "noise-free: largest rel. error", "noise 0.05 mV: all inside 2 sigma",
                                     "runs, s per run"))
    curves = {}
    rows = [(label, inp, values, args.scan) for label, inp, values in CASES]
    rows += [(CASES[k][0] + ", --scan", CASES[k][1], CASES[k][2], True) for k in SCANNED if not args.scan]
    for label, inp, values, scan in rows:
        base = os.path.join(EXAMPLES, inp)
        if inp not in curves:
            tend = 100.0
            t = np.logspace(-7, np.log10(tend), POINTS)
            times = os.path.join(work, inp + ".times.csv")
            write_data(times, t, np.zeros_like(t))
            sim = os.path.join(work, inp + ".sim")
            subprocess.run([args.program, base, "--data", times, "--simulate", "-o", sim], check=True)
            model = np.loadtxt(os.path.join(sim, "fit.csv"), delimiter=",", skiprows=1)
            curves[inp] = (model[:, 0], model[:, 1])
        t, v = curves[inp]
        truth = np.array([value for _, value in values])
        starts = truth * np.array(START_FACTORS[:len(values)])

        clean = os.path.join(work, inp + ".clean.csv")
        write_data(clean, t, v)
        r = fit(args.program, base, clean, values, starts, os.path.join(work, label.replace(" ", "_") + "-clean"),
                scan=scan)
        estimates = np.array([p["estimate"] for p in r["parameters"]])
        worst = np.max(np.abs(estimates / truth - 1.0))
        if not worst <= 0.01:
            missed.append("%s: noise-free relative error %.3g" % (label, worst))

        def one_seed(seed):
            rng = np.random.default_rng(seed)
            noisy = os.path.join(work, "%s.noise%d.csv" % (inp, seed))
            write_data(noisy, t, v + NOISE * rng.standard_normal(len(t)))
            return fit(args.program, base, noisy, values, starts,
                       os.path.join(work, "%s-%d" % (label.replace(" ", "_"), seed)), jobs=2, scan=scan)

        # Three fits at a time, two threads each.
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            results = list(pool.map(one_seed, range(args.seeds)))
        inside = sum(all(lo <= x <= hi for x, (lo, hi) in zip(truth, (p["interval2Sigma"] for p in r["parameters"])))
                     for r in results)
        runs = [r["forwardRuns"] for r in results]
        per_run = [r["secondsPerRun"] for r in results]
        if inside < 0.9 * args.seeds and (scan or len(values) == 2):
            missed.append("%s: %d of %d inside 2 sigma" % (label, inside, args.seeds))
        print("%-22s %-28s %-30s %.0f, %.4f" % (label, "%.2e" % worst, "%d of %d" % (inside, args.seeds),
                                              np.mean(runs), np.mean(per_run)))

    # Speed: three values of the NaCl cell, a factor of 3 off, 4 threads, noisy data (seed 0).
    label, inp, values = CASES[3]
    truth = np.array([value for _, value in values])
    r = fit(args.program, os.path.join(EXAMPLES, inp), os.path.join(work, inp + ".noise0.csv"), values,
            truth * np.array(START_FACTORS), os.path.join(work, "speed"), jobs=4)
    print("speed: 3 values of the NaCl cell from a factor of 3 off, -j 4: %.2f s, %d forward runs, %.4f s per run, "
          "%d iterations" % (r["seconds"], r["forwardRuns"], r["secondsPerRun"], r["iterations"]))
    if not r["seconds"] < 20.0:
        missed.append("speed: %.1f s" % r["seconds"])

    # Identifiability: the steady potential alone (t >= 10 s) of the NaCl cell.
    t, v = curves["bir2-transient.inp"]
    steady = os.path.join(work, "steady.csv")
    keep = t >= 10.0
    write_data(steady, t[keep], v[keep] + NOISE * np.random.default_rng(0).standard_normal(keep.sum()))
    values = CASES[2][2]
    r = fit(args.program, os.path.join(EXAMPLES, "bir2-transient.inp"), steady, values,
            np.array([v for _, v in values]) * np.array(START_FACTORS[:2]), os.path.join(work, "steady"))
    named = any("diffusivity[Na+]/diffusivity[Cl-]" in w for w in r["warnings"])
    print("identifiability, steady potential alone: %s" % ("; ".join(r["warnings"]) or "no warning"))
    if r["identifiable"] or not named:
        missed.append("identifiability: the ratio is not named")

    print("work folder: " + work)
    for line in missed:
        print("MISSED: " + line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
