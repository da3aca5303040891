#!/usr/bin/env python3
"""The estimated first step beside fixed ones: step counts of taviro.solve_ivp on the problems of
problems.py (and a problem at t0 = 1.7e9, Unix time), first_step None against fixed first steps
1e-12 .. 1e-1: the best of them (an oracle: step counts scatter by up to 2x between neighbouring
first steps), their median over the successful ones, and the integrator's former default 1e-6.

The column "near best" is the median count of first steps within 1 % of the best one (0.99, 0.999,
1.001 and 1.01 times it): how much of the best count is the first step's size and how much the luck
of one value. A step count is no smooth function of the first step: the step-size and stage-count
controllers make discrete choices (a rejection, a change of the stage count) that a change of the
first step in its third digit can tip one way or the other, and a long integration then follows
another path. "/near" is the estimated count over the near-best one.

    PYTHONPATH=build/python python3 bench/python/bench_first_step.py [--rtol 1e-6 1e-10]
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from problems import PROBLEMS  # noqa: E402

import taviro  # noqa: E402

FIXED = [10.0 ** k for k in range(-12, 0)]
NEAR = [0.99, 0.999, 1.001, 1.01]  # factors of the best fixed first step for "near best"


def steps(problem, rtol, first_step):
    r = taviro.solve_ivp(problem["fun"], problem["t_span"], problem["y0"], rtol=rtol,
                         atol=rtol * problem["scale"], jac=problem["jac"], first_step=first_step)
    return (r.stats["nstep"], r.nfev) if r.success else (None, r.nfev)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtol", type=float, nargs="+", default=[1e-4, 1e-6, 1e-8, 1e-10])
    options = parser.parse_args()
    unix = dict(fun=lambda t, y: np.array([-(y[0] - np.cos(t - 1.7e9))]), jac=lambda t, y: np.array([[-1.0]]),
                t_span=(1.7e9, 1.7e9 + 100.0), y0=[0.0], scale=1.0)
    problems = dict(PROBLEMS)
    problems["unix-time"] = unix
    print(f"{'problem':10} {'rtol':>6} {'estimated':>10} {'best fixed':>16} {'median':>7} {'1e-6':>6} "
          f"{'/best':>6} {'/median':>7} {'near best':>9} {'/near':>6}")
    worst, worst_median, ratios, near_ratios = 0.0, 0.0, [], []
    for name, problem in problems.items():
        for rtol in options.rtol:
            estimated, _ = steps(problem, rtol, None)
            fixed = {h: steps(problem, rtol, h)[0] for h in FIXED}
            good = [(count, h) for h, count in fixed.items() if count is not None]
            best, best_h = min(good)
            median = float(np.median([count for count, _ in good]))
            ratio = estimated / best if estimated else float("inf")
            to_median = estimated / median if estimated else float("inf")
            span = abs(problem["t_span"][1] - problem["t_span"][0])
            near = [steps(problem, rtol, min(factor * best_h, span))[0] for factor in NEAR]
            near_best = float(np.median([count if count is not None else np.inf for count in near]))
            to_near = estimated / near_best if estimated else float("inf")
            worst, worst_median = max(worst, ratio), max(worst_median, to_median)
            ratios.append(to_median)
            near_ratios.append(to_near)
            print(f"{name:10} {rtol:6.0e} {estimated!s:>10} {best:>8} ({best_h:.0e}) {median:7.1f} "
                  f"{fixed[1e-6]!s:>6} {ratio:6.3f} {to_median:7.3f} {near_best:9.1f} {to_near:6.3f}")
    near_ratios = np.array(near_ratios)
    print(f"largest ratio estimated / best fixed: {worst:.3f}; estimated / median: largest {worst_median:.3f}, "
          f"mean {np.mean(ratios):.3f}; estimated / near best: largest {near_ratios.max():.3f}, "
          f"{int(np.sum(near_ratios > 1.1))} of {near_ratios.size} above 1.1")


if __name__ == "__main__":
    main()
