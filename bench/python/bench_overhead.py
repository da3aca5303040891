#!/usr/bin/env python3
"""The module's own cost: taviro.solve_ivp on VDPOL at rtol 1e-8 beside the C++ interface.

    PYTHONPATH=build/python python3 bench/python/bench_overhead.py [--cpp build/bench/bench_stiff_solve]
        [--rounds 5] [--repeat 20]

The module's own time is the time of one solve_ivp call minus the time spent inside fun and jac:
what the wrapper, the compiled core and the integrator cost when the callables are Python. It is set
beside the C++ interface's time for the same integration (the Google Benchmark program
bench_stiff_solve, VDPOL at rtol 1e-8: the same tolerances, handed to the integrator as solve_ivp
hands them, the state at t_end only, so solve_ivp gets t_eval=[t_end]); the counters nfev, njev and
nlu of both sides are printed and must agree, or the two did not integrate alike.

Method. Every figure is a mean over a batch of calls, as Google Benchmark reports the C++ time (the
mean over its iterations), and the best batch of all rounds; each round runs the C++ program once
and then a batch of plain Python calls and a batch of timed ones, so both sides are measured side by
side under the same machine load. The time of solve_ivp is that of the plain calls. The time inside
fun and jac comes from the timed calls (_time_callbacks=True), where the core reads the time-stamp
counter around every call of a callable: one window per call, from the release of the callable's
previous result to the return of the vector call. The part of the readings' cost that falls inside
the windows is measured on as many empty windows and taken off. The timed calls are slower by the
whole cost of the readings (also measured on empty windows, and printed beside the difference of
the two batches, so that the correction can be checked), but none of it is charged to the module:
its own time subtracts the callables' time from the plain calls' time.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from problems import PROBLEMS  # noqa: E402

import taviro  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CPP = os.path.normpath(os.path.join(HERE, "..", "..", "build", "bench", "bench_stiff_solve"))
RTOL = 1e-8
CPP_CASE = "bmSolve/VDPOL/24"  # rtol = 10^-(2 + 24/4)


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
                            jac=problem["jac"], t_eval=[problem["t_span"][1]], _time_callbacks=timed)


def batch(problem, count, timed):
    """(mean seconds per call, mean seconds inside the callables, mean readings' costs, last result)."""
    inside = readings_inside = readings = 0.0
    start = time.perf_counter()
    for _ in range(count):
        r = solve(problem, timed)
        if timed:
            inside += r.callback_seconds - r.clock_seconds
            readings_inside += r.clock_seconds
            readings += r.clock_cost_seconds
    elapsed = time.perf_counter() - start
    return elapsed / count, inside / count, readings_inside / count, readings / count, r


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpp", default=DEFAULT_CPP, help="the bench_stiff_solve program")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--repeat", type=int, default=30, help="Python calls per batch")
    parser.add_argument("--min-time", type=float, default=0.1, help="Google Benchmark's --benchmark_min_time")
    args = parser.parse_args()

    problem = PROBLEMS["VDPOL"]
    solve(problem, False)  # the first call pays for imports and first touches
    cpp_ms, plain, timed = math.inf, None, None
    for _ in range(args.rounds):
        ms, cpp_counts = run_cpp(args.cpp, args.min_time)
        cpp_ms = min(cpp_ms, ms)
        b = batch(problem, args.repeat, False)
        plain = b if plain is None or b[0] < plain[0] else plain
        b = batch(problem, args.repeat, True)
        timed = b if timed is None or b[0] < timed[0] else timed

    plain_s, r = plain[0], plain[4]
    timed_s, inside_s, readings_inside_s, readings_s, rt = timed
    py_counts = (r.nfev, r.njev, r.nlu)
    own_ms = (plain_s - inside_s) * 1e3
    print(f"VDPOL rtol {RTOL:g}, atol {RTOL * problem['scale']:g}, analytic Jacobian, state at t_end; "
          f"best batch of {args.rounds} rounds ({args.repeat} Python calls a batch)")
    print(f"  counters nfev/njev/nlu: Python {'/'.join(map(str, py_counts))}, "
          f"C++ {'/'.join(map(str, cpp_counts))}" + ("" if py_counts == cpp_counts else "  MISMATCH"))
    print(f"  solve_ivp, plain calls:            {plain_s * 1e3:8.3f} ms")
    print(f"  inside fun and jac (timed calls):  {inside_s * 1e3:8.3f} ms  ({rt.rhs_calls} rhs calls, "
          f"{rt.clock_windows} windows; the readings' part inside them, taken off: {readings_inside_s * 1e3:.3f} ms)")
    print(f"  timed calls:                       {timed_s * 1e3:8.3f} ms  (plain + the readings' whole cost "
          f"{readings_s * 1e3:.3f} ms = {(plain_s + readings_s) * 1e3:.3f} ms)")
    print(f"  module's own time:                 {own_ms:8.3f} ms  = plain calls - inside fun and jac")
    print(f"  C++ interface:                     {cpp_ms:8.3f} ms")
    print(f"  ratio own / C++: {own_ms / cpp_ms:.2f}   own per rhs call: {own_ms * 1e3 / r.nfev:.3f} us")
    if py_counts != cpp_counts:
        sys.exit(1)


if __name__ == "__main__":
    main()
