"""taviro.fit: values of an input file fitted to a measured curve by the program taviro-fit.

    r = taviro.fit("cell.inp", "measured.csv", ["diffusivity[Na+]", "diffusivity[Cl-]=1e-10:1e-8"], "fitdir")
    r.estimates["diffusivity[Na+]"], r.std_errors, r.covariance, r.x, r.data, r.model

r.x is the data's abscissa (t, voltage or f; r.t the same); the curves of an impedance spectrum are
complex (ReZ + i ImZ).

The program runs as a child process (taviro-fit BASE --data DATA --fit ... -o OUTPUT_DIR) and its
DIR/fit.json and DIR/fit.csv are read back as NumPy arrays.
"""

import json
import os
import shutil
import subprocess

import numpy as np


class FitResult:
    """What taviro-fit found: the fitted values in the order of the fit argument, their standard errors,
    2-sigma intervals, covariance and correlation matrices, and the data and model curve by point
    (complex for an impedance spectrum)."""

    def __init__(self, output_dir):
        with open(os.path.join(output_dir, "fit.json"), encoding="utf-8") as f:
            self.json = json.load(f)
        j = self.json
        self.names = [p["name"] for p in j["parameters"]]
        self.values = np.array([p["estimate"] for p in j["parameters"]])
        self.estimates = dict(zip(self.names, self.values))
        nan = float("nan")
        self.std_errors = np.array([nan if p["stdError"] is None else p["stdError"] for p in j["parameters"]])
        self.intervals = np.array([[nan if v is None else v for v in p["interval2Sigma"]] for p in j["parameters"]])
        self.covariance = np.array([[nan if v is None else v for v in row] for row in j["covariance"]], dtype=float)
        self.correlation = np.array([[nan if v is None else v for v in row] for row in j["correlation"]],
                                    dtype=float)
        self.residual_norm = j["residualNorm"]
        self.forward_runs = j["forwardRuns"]
        self.seconds = j["seconds"]
        self.converged = j["converged"]
        self.warnings = list(j["warnings"])
        path = os.path.join(output_dir, "fit.csv")
        with open(path, encoding="utf-8") as f:
            self.kind = f.readline().split(",")[0].split("[")[0].strip()  # "t", "voltage" or "f"
        table = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
        self.x = table[:, 0]  # the abscissa: t [s], voltage [V] or f [Hz]
        self.t = self.x
        if self.kind == "f":
            # An impedance spectrum: data, model and residual as complex arrays ReZ + i ImZ [Ohm m2].
            self.data = table[:, 1] + 1j * table[:, 2]
            self.model = table[:, 3] + 1j * table[:, 4]
            self.residual = table[:, 5] + 1j * table[:, 6]
            self.sigma = table[:, 7] if table.shape[1] > 7 else None
        else:
            self.data = table[:, 1]
            self.model = table[:, 2]
            self.residual = table[:, 3]  # data - model
            self.sigma = table[:, 4] if table.shape[1] > 4 else None
        self.output_dir = output_dir
        self.transcript = ""
        self.returncode = 0

    def __repr__(self):
        values = ", ".join("%s=%.6g±%.2g" % (n, v, s) for n, v, s in zip(self.names, self.values, self.std_errors))
        return "FitResult(%s)" % values


def fit_program(program=None):
    """taviro-fit: the one given, $TAVIRO_FIT_EXE, the one beside taviro (taviro.run's search), PATH."""
    if program is not None:
        return program
    env = os.environ.get("TAVIRO_FIT_EXE")
    if env:
        return env
    from .results import _program
    try:
        beside = os.path.join(os.path.dirname(_program(None)), "taviro-fit")
        if os.path.isfile(beside) and os.access(beside, os.X_OK):
            return beside
    except FileNotFoundError:
        pass
    found = shutil.which("taviro-fit")
    if found is None:
        raise FileNotFoundError("the taviro-fit program was not found: pass program=PATH or set TAVIRO_FIT_EXE")
    return found


def fit(base, data, fit, output_dir, start=None, jobs=None, rtol=None, atol=None, max_iterations=None, scan=False,
        program=None, timeout=None):
    """Fit the values named in `fit` (a list of "NAME" or "NAME=LOWER:UPPER", as taviro-fit --fit takes
    them) of the input file `base` to the data file `data`; the results go to output_dir.

    start: {NAME: VALUE} starting values instead of the base's. jobs: forward runs at the same time.
    Returns a FitResult. A refused input (exit code 1) raises ValueError with the program's line; a fit
    that did not converge (exit code 2) still returns its result with converged False.
    """
    if isinstance(fit, str):
        fit = [fit]
    if not fit:
        raise ValueError("fit: name at least one value to fit")
    command = [fit_program(program), base, "--data", data, "-o", output_dir, "-q"]
    for name in fit:
        command += ["--fit", name]
    for name, value in (start or {}).items():
        command += ["--start", "%s=%.17g" % (name, value)]
    if jobs is not None:
        command += ["-j", str(int(jobs))]
    if rtol is not None:
        command += ["--rtol", repr(float(rtol))]
    if atol is not None:
        command += ["--atol", repr(float(atol))]
    if max_iterations is not None:
        command += ["--max-iterations", str(int(max_iterations))]
    if scan:
        command.append("--scan")
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    stdout = done.stdout.decode("utf-8", errors="replace")
    stderr = done.stderr.decode("utf-8", errors="replace")
    if done.returncode == 1:
        reason = (stderr.strip().splitlines() or ["(no message)"])[0]
        raise ValueError(reason)
    if done.returncode not in (0, 2):
        reason = (stderr.strip().splitlines() or ["(no message)"])[-1]
        raise RuntimeError(f"taviro-fit exited with code {done.returncode}: {reason}")
    r = FitResult(output_dir)
    r.transcript = stdout
    r.returncode = done.returncode
    return r
