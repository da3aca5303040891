#!/usr/bin/env python3
"""The module's own cost: taviro.solve_ivp on VDPOL at rtol 1e-8 beside the C++ interface.

    PYTHONPATH=build/python python3 bench/python/bench_overhead.py [--cpp build/bench/bench_stiff_solve]
        [--rounds 9] [--repeat 30]

The module's own time is the time of one solve_ivp call minus the time spent inside fun and jac:
what the wrapper, the compiled core and the integrator cost when the callables are Python. It is set
beside the C++ interface's time for the same integration (the Google Benchmark program
bench_stiff_solve, VDPOL at rtol 1e-8: the same tolerances, handed to the integrator as solve_ivp
hands them, the state at t_end only, so solve_ivp gets t_eval=[t_end]); the counters nfev, njev and
nlu of both sides are printed and must agree, or the two did not integrate alike.

Method. Each round runs the C++ program once and then `repeat` pairs of Python calls, a plain one
and a timed one (_time_callbacks=True) in turn, so that both kinds meet the same machine load; every
figure is a mean over a round's calls, as Google Benchmark reports the C++ time (the mean over its
iterations), and printed are the best round and the median of the rounds.

In a timed call the core reads the time-stamp counter around every call of a callable: one window
per call, from the release of the callable's previous result to the return of the vector call. The
part of the readings' cost that falls inside the windows is measured on as many empty windows, back
to back, after the call (taviro._core_timed.clock_readings: the clock is compiled only into that
benchmarks' build of the core), and taken off: that gives the time inside fun and jac. The module's
own time is the plain calls' wall time less the time inside fun and jac, so none of the readings'
cost is charged to the module, and none is hidden in the callables' time. The readings' whole cost
is printed twice: as the difference of the timed and the plain calls, and as measured on the empty
windows.
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from problems import PROBLEMS  # noqa: E402

import taviro  # noqa: E402
from taviro import _core_timed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CPP = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bench", "bench_stiff_solve"))
RTOL = 1e-8
CPP_CASE = "bmSolve/VDPOL/24"  # rtol = 10^-(2 + 24/4)
FIRST_STEP = 1e-6  # the C++ interface's default first step (solve_ivp's own default is an estimate)


def run_cpp(program, min_time):
    """(milliseconds, counters) of one run of the C++ interface's VDPOL case."""
    out = subprocess.run([program, f"--benchmark_filter=^{CPP_CASE}$", "--benchmark_format=json",
                          f"--benchmark_min_time={min_time}"], capture_output=True, text=True, check=True).stdout
    (bench,) = json.loads(out)["benchmarks"]
    if not math.isclose(bench["rtol"], RTOL, rel_tol=1e-9):
        raise SystemExit(f"{program}: case {CPP_CASE} runs rtol {bench['rtol']}, expected {RTOL}")
    return bench["real_time"], tuple(int(bench[k]) for k in ("nfev", "njev", "nlu"))


def solve(problem, timed):
    return taviro.solve_ivp(problem["fun"], problem["t_span"], problem["y0"], rtol=RTOL, atol=RTOL * problem["scale"],
                            jac=problem["jac"], t_eval=[problem["t_span"][1]], _time_callbacks=timed,
                            first_step=FIRST_STEP)


def round_of_calls(problem, count):
    """Means per call in ms: plain and timed wall, inside fun and jac, the readings' costs."""
    sums = dict(plain=0.0, timed=0.0, inside=0.0, readings_inside=0.0, readings=0.0)
    for _ in range(count):
        start = time.perf_counter()
        solve(problem, False)
        sums["plain"] += time.perf_counter() - start
        start = time.perf_counter()
        r = solve(problem, True)
        sums["timed"] += time.perf_counter() - start
        readings = _core_timed.clock_readings(r.clock_windows)
        sums["inside"] += r.callback_seconds - readings["inside_seconds"]
        sums["readings_inside"] += readings["inside_seconds"]
        sums["readings"] += readings["whole_seconds"]
    means = {k: v * 1e3 / count for k, v in sums.items()}
    means["own"] = means["plain"] - means["inside"]
    return means, r


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpp", default=DEFAULT_CPP, help="the bench_stiff_solve program")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--repeat", type=int, default=30, help="pairs of Python calls per round")
    parser.add_argument("--min-time", type=float, default=0.1, help="Google Benchmark's --benchmark_min_time")
    args = parser.parse_args()

    if not os.access(args.cpp, os.X_OK):
        raise SystemExit(f"bench_overhead.py: --cpp {args.cpp}: no such program (build bench_stiff_solve first)")
    problem = PROBLEMS["VDPOL"]
    solve(problem, True)  # the first call pays for imports and first touches
    cpp, rounds = [], []
    for _ in range(args.rounds):
        ms, cpp_counts = run_cpp(args.cpp, args.min_time)
        cpp.append(ms)
        means, r = round_of_calls(problem, args.repeat)
        rounds.append(means)

    py_counts = (r.nfev, r.njev, r.nlu)

    def best_and_median(values):
        return min(values), statistics.median(values)

    def column(key):
        return best_and_median([m[key] for m in rounds])

    def line(label, key, note=""):
        best, median = column(key)
        print(f"    {label:34s}{best:7.3f} / {median:7.3f}" + (f"   {note}" if note else ""))

    own, cpp_ms = column("own"), best_and_median(cpp)
    print(f"VDPOL rtol {RTOL:g}, atol {RTOL * problem['scale']:g}, analytic Jacobian, state at t_end; "
          f"{args.rounds} rounds of {args.repeat} plain and {args.repeat} timed Python calls in turn")
    print(f"  counters nfev/njev/nlu: Python {'/'.join(map(str, py_counts))}, "
          f"C++ {'/'.join(map(str, cpp_counts))}" + ("" if py_counts == cpp_counts else "  MISMATCH"))
    print(f"  {r.rhs_calls} rhs calls, {r.clock_windows} clock windows per solve; ms per solve, best round / median:")
    line("plain calls, wall", "plain")
    line("inside fun and jac (timed calls)", "inside",
         f"(the readings' part inside the windows, taken off: {column('readings_inside')[1]:.3f})")
    line("module's own time", "own", "= plain calls - inside fun and jac")
    print(f"    {'C++ interface':34s}{cpp_ms[0]:7.3f} / {cpp_ms[1]:7.3f}")
    timed_less_plain = best_and_median([m["timed"] - m["plain"] for m in rounds])
    print(f"  the readings' whole cost: timed - plain calls {timed_less_plain[1]:.3f}, "
          f"on empty windows {column('readings')[1]:.3f} (medians)")
    print(f"  ratio own / C++: {own[0] / cpp_ms[0]:.2f} best, {own[1] / cpp_ms[1]:.2f} median;   "
          f"own per rhs call: {own[0] * 1e3 / r.nfev:.3f} us best, {own[1] * 1e3 / r.nfev:.3f} us median")
    if py_counts != cpp_counts:
        sys.exit(1)


if __name__ == "__main__":
    main()
