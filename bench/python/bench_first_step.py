#!/usr/bin/env python3
"""The estimated first step beside fixed ones: step counts of taviro.solve_ivp with first_step None
against fixed first steps 1e-12 .. 1e-1, on the problems of problems.py and a problem at t0 = 1.7e9
(Unix time) at rtol 1e-4 .. 1e-10, and with --extra on further problems and tolerances that the
estimate was not developed on.

A step count is no smooth function of the first step: the step-size and stage-count controllers make
discrete choices (a rejection, a change of the stage count) that a change of the first step in its
third digit can tip one way or the other, and a long integration then follows another path (0.1 %
apart: 383 and 745 steps on VDPOL at rtol 1e-10). The references, per case:

  best     the fewest steps of the 12 fixed first steps: an oracle that picks the luckiest value.
  good     a good fixed first step, judged robustly: each of the 12 values h is scored by the median
           count of the nine first steps h * 10^(k/4), k = -4 .. 4 (the values within a factor of
           10 of it), and the best score is taken: what a user who picked the right decade gets,
           without the luck of one value.
  near     the median count of 0.99, 0.999, 1.001 and 1.01 times the best value: how much of the
           best is the value's size and how much its luck.
  est~     the estimate's size judged alike: the median count of the nine first steps
           h_est * 10^(k/4), k = -4 .. 4 (h_est from stats["first_step"]).

The summary counts the cases where the estimated count is within 10 % of each reference.

    PYTHONPATH=build/python python3 bench/python/bench_first_step.py [--rtol 1e-6 1e-10] [--extra]
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from problems import PROBLEMS  # noqa: E402

import taviro  # noqa: E402

DECADES = range(-48, -3, 4)  # the fixed first steps 10^(k/4): 1e-12 .. 1e-1
NEIGHBOURS = [10.0 ** (k / 4) for k in range(-4, 5)]  # factors of a first step for its robust score
NEAR = [0.99, 0.999, 1.001, 1.01]  # factors of the best fixed first step for "near best"


def unix_time():
    return dict(fun=lambda t, y: np.array([-(y[0] - np.cos(t - 1.7e9))]), jac=lambda t, y: np.array([[-1.0]]),
                t_span=(1.7e9, 1.7e9 + 100.0), y0=[0.0], scale=1.0)


def brusselator(n):
    """The 1-D Brusselator with n grid points (2n equations, u and v interleaved), alpha = 1/50."""
    alpha, x = 0.02, np.arange(1, n + 1) / (n + 1)
    c = alpha * (n + 1) ** 2

    def fun(t, y):
        u, v = y[0::2], y[1::2]
        up = np.concatenate(([1.0], u, [1.0]))
        vp = np.concatenate(([3.0], v, [3.0]))
        f = np.empty_like(y)
        f[0::2] = 1.0 + u * u * v - 4.0 * u + c * (up[:-2] - 2.0 * u + up[2:])
        f[1::2] = 3.0 * u - u * u * v + c * (vp[:-2] - 2.0 * v + vp[2:])
        return f

    def jac(t, y):
        u, v = y[0::2], y[1::2]
        j = np.zeros((2 * n, 2 * n))
        for i in range(n):
            j[2 * i, 2 * i] = 2.0 * u[i] * v[i] - 4.0 - 2.0 * c
            j[2 * i, 2 * i + 1] = u[i] * u[i]
            j[2 * i + 1, 2 * i] = 3.0 - 2.0 * u[i] * v[i]
            j[2 * i + 1, 2 * i + 1] = -u[i] * u[i] - 2.0 * c
            for k in (i - 1, i + 1):
                if 0 <= k < n:
                    j[2 * i, 2 * k] = c
                    j[2 * i + 1, 2 * k + 1] = c
        return j

    y0 = np.empty(2 * n)
    y0[0::2] = 1.0 + np.sin(2.0 * np.pi * x)
    y0[1::2] = 3.0
    return dict(fun=fun, jac=jac, t_span=(0.0, 10.0), y0=y0, scale=1.0)


def transient():
    """y' = -1e4 (y - cos t) from y = 0: a zero start off the slow solution, forced in t."""
    return dict(fun=lambda t, y: np.array([-1e4 * (y[0] - np.cos(t))]), jac=lambda t, y: np.array([[-1e4]]),
                t_span=(0.0, 10.0), y0=[0.0], scale=1.0)


def extra_cases():
    vdpol = dict(PROBLEMS["VDPOL"])
    vdpol["jac"] = None  # finite differences: the estimate without the model step
    problems = {"BRUSS-40": brusselator(20), "BRUSS-120": brusselator(60), "TRANSIENT": transient(),
                "VDPOL-fd": vdpol}
    cases = [(name, problem, rtol) for name, problem in problems.items() for rtol in (1e-4, 1e-6, 1e-8, 1e-10)]
    cases += [(name, problem, rtol) for name, problem in PROBLEMS.items() for rtol in (1e-5, 1e-9)]
    return cases


def solve(problem, rtol, first_step):
    return taviro.solve_ivp(problem["fun"], problem["t_span"], problem["y0"], rtol=rtol,
                            atol=rtol * problem["scale"], jac=problem["jac"], first_step=first_step)


def steps(problem, rtol, first_step):
    r = solve(problem, rtol, first_step)
    return r.stats["nstep"] if r.success else None


def median(counts):
    return float(np.median([count if count is not None else np.inf for count in counts]))


def report(cases):
    print(f"{'problem':10} {'rtol':>6} {'estimated':>9} {'h_est':>8} {'best fixed':>16} {'good fixed':>16} "
          f"{'near':>6} {'1e-6':>5} {'est~':>6} {'/best':>6} {'/good':>6} {'/near':>6} {'est~/good':>9}")
    ratios = {"best": [], "good": [], "near": [], "averaged": []}
    for name, problem, rtol in cases:
        span = abs(problem["t_span"][1] - problem["t_span"][0])
        run = solve(problem, rtol, None)
        estimated = run.stats["nstep"] if run.success else None
        h_est = run.stats.get("first_step")  # absent in builds before the key
        grid = {k: steps(problem, rtol, min(10.0 ** (k / 4), span)) for k in range(-52, 1)}
        best, best_k = min((grid[k], k) for k in DECADES if grid[k] is not None)
        best_h = 10.0 ** (best_k / 4)
        scores = {k: median([grid[k + m] for m in range(-4, 5)]) for k in DECADES}
        good_k = min(scores, key=scores.get)
        good, good_h = scores[good_k], 10.0 ** (good_k / 4)
        near = median([steps(problem, rtol, min(f * best_h, span)) for f in NEAR])
        averaged = median([steps(problem, rtol, min(f * h_est, span)) for f in NEIGHBOURS]) if h_est else np.nan
        value = estimated if estimated is not None else np.inf
        row = {"best": value / best, "good": value / good, "near": value / near, "averaged": averaged / good}
        for key, ratio in row.items():
            ratios[key].append(ratio)
        h_text = f"{h_est:8.1e}" if h_est else f"{'-':>8}"
        print(f"{name:10} {rtol:6.0e} {estimated!s:>9} {h_text} {best:>8} ({best_h:.0e}) {good:>8.0f} ({good_h:.0e}) "
              f"{near:6.0f} {grid[-24]!s:>5} {averaged:6.0f} {row['best']:6.3f} {row['good']:6.3f} "
              f"{row['near']:6.3f} {row['averaged']:9.3f}")
    total = len(cases)
    within = {key: int(np.sum(np.array(values) <= 1.1)) for key, values in ratios.items()}
    print(f"within 10 %: of best {within['best']}/{total}, of good {within['good']}/{total}, "
          f"of near {within['near']}/{total}; est~ of good {within['averaged']}/{total}; "
          f"estimated / good: largest {max(ratios['good']):.3f}, geometric mean "
          f"{np.exp(np.mean(np.log(ratios['good']))):.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtol", type=float, nargs="+", default=[1e-4, 1e-6, 1e-8, 1e-10])
    parser.add_argument("--extra", action="store_true", help="further problems and tolerances instead")
    options = parser.parse_args()
    if options.extra:
        cases = extra_cases()
    else:
        problems = dict(PROBLEMS)
        problems["unix-time"] = unix_time()
        cases = [(name, problem, rtol) for name, problem in problems.items() for rtol in options.rtol]
    report(cases)


if __name__ == "__main__":
    main()
