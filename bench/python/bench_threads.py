#!/usr/bin/env python3
"""Four threads solving independent problems at once beside the same four solves one after another.

    PYTHONPATH=build/python python3 bench/python/bench_threads.py [--n 500] [--threads 4] [--rounds 5]

The load is the one where the compiled core does nearly all the work: a stiff reaction-diffusion
system of n equations (diffusion on a line, a cubic reaction of its own rate in each problem) with an
analytic Jacobian handed over as a dense (n, n) array, so that every step's decompositions of the
n x n stage matrices, done in C++ with the GIL released, dominate the time; fun is a few NumPy
operations on vectors (the three-point stencil), jac a copy of the constant part with the diagonal
added. Each round runs the four problems one after another and then on four threads at
once, so both meet the same machine load (the machine is shared); printed are each round's two wall
times and their ratio, and the best and the median ratio over the rounds. The threads' results are
checked to be bit for bit those of the serial solves. NumPy's BLAS threads would compete with the
solving threads for the cores (and make the serial solves erratic): OPENBLAS_NUM_THREADS is 1 unless
the environment sets it.
"""

import argparse
import os
import statistics
import sys
import threading
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import taviro  # noqa: E402


def problem(n, rate):
    """y' = K y + rate (y - y^3) on n points, K the second difference with both ends held (stiff)."""
    h2 = (n + 1.0) ** 2
    k = np.zeros((n, n))
    idx = np.arange(n)
    k[idx, idx] = -2.0 * h2
    k[idx[1:], idx[:-1]] = h2
    k[idx[:-1], idx[1:]] = h2
    x = (idx + 1.0) / (n + 1.0)
    y0 = np.sin(np.pi * x) + 0.5 * np.sin(3 * np.pi * x)

    def fun(t, y):
        f = -2.0 * y
        f[1:] += y[:-1]
        f[:-1] += y[1:]
        return h2 * f + rate * (y - y * y * y)

    def jac(t, y):
        j = k.copy()
        j[idx, idx] += rate * (1.0 - 3.0 * y * y)
        return j

    return fun, jac, y0


def solve(p):
    fun, jac, y0 = p
    return taviro.solve_ivp(fun, (0.0, 0.05), y0, rtol=1e-6, atol=1e-8, jac=jac, t_eval=[0.05])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--n", type=int, default=500)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    problems = [problem(args.n, 10.0 * (k + 1)) for k in range(args.threads)]
    first = [solve(p) for p in problems]
    print(f"n = {args.n}, {args.threads} problems, steps {[int(r.stats['nstep']) for r in first]}, "
          f"decompositions {[int(r.nlu) for r in first]}")

    ratios = []
    for rnd in range(args.rounds):
        start = time.perf_counter()
        serial = [solve(p) for p in problems]
        serial_seconds = time.perf_counter() - start

        threaded = [None] * len(problems)

        def work(k):
            threaded[k] = solve(problems[k])

        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(problems))]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        threaded_seconds = time.perf_counter() - start

        for a, b in zip(serial, threaded):
            if not (np.array_equal(a.y, b.y) and a.stats == b.stats):
                sys.exit("the threads' results differ from the serial ones")
        ratios.append(serial_seconds / threaded_seconds)
        print(f"round {rnd + 1}: one after another {serial_seconds:.3f} s, {args.threads} threads "
              f"{threaded_seconds:.3f} s, {ratios[-1]:.2f}x")
    print(f"speed-up of {args.threads} threads: best {max(ratios):.2f}x, median {statistics.median(ratios):.2f}x "
          "(results bit for bit those of the serial solves)")


if __name__ == "__main__":
    main()
