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

Method. The time inside fun and jac is measured by the core (_time_callbacks=True), which reads the
time-stamp counter around every call of a callable: one window per call, from the release of the
callable's previous result to the return of the vector call. Part of the readings' cost falls inside
the windows and part outside; the core measures both on as many empty windows, back to back, after
the solve (the time that takes is reported too and taken off the timed calls' wall time). The
callables' time is the windows' time less the readings' part inside them, and the module's own time
of a call its wall time less the callables' time and less the readings' whole cost: the readings
are charged neither to the module nor to the callables.
Taking both from the same calls keeps the machine's load out of the difference (on a shared machine
the wall time of one batch of calls differs from another's by more than the module's whole cost).
The check: plain calls (no readings) must take as long as the timed ones less the readings' whole
cost; both are printed.

Every figure is a mean over a batch of calls, as Google Benchmark reports the C++ time (the mean over
its iterations). Each round runs the C++ program once and then a batch of timed and a batch of plain
Python calls, so that both sides meet the same machine load; printed are the best round and the
median of the rounds, the ratio of each to the C++ figure of the same kind.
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
    """Means per call in ms: {wall, inside (net of the readings), readings inside, readings, own}."""
    sums = dict(wall=0.0, inside=0.0, readings_inside=0.0, readings=0.0, own=0.0)
    for _ in range(count):
        start = time.perf_counter()
        r = solve(problem, timed)
        wall = time.perf_counter() - start
        sums["wall"] += wall
        if timed:
            inside = r.callback_seconds - r.clock_seconds
            sums["inside"] += inside
            sums["readings_inside"] += r.clock_seconds
            sums["readings"] += r.clock_cost_seconds
            wall -= r.clock_calibration_seconds  # the empty windows timed after the solve
            sums["wall"] -= r.clock_calibration_seconds
            sums["own"] += wall - inside - r.clock_cost_seconds
    means = {k: v * 1e3 / count for k, v in sums.items()}
    return means, r


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cpp", default=DEFAULT_CPP, help="the bench_stiff_solve program")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--repeat", type=int, default=30, help="Python calls per batch")
    parser.add_argument("--min-time", type=float, default=0.1, help="Google Benchmark's --benchmark_min_time")
    args = parser.parse_args()

    problem = PROBLEMS["VDPOL"]
    solve(problem, True)  # the first call pays for imports and first touches
    cpp, timed, plain = [], [], []
    for _ in range(args.rounds):
        ms, cpp_counts = run_cpp(args.cpp, args.min_time)
        cpp.append(ms)
        means, r = batch(problem, args.repeat, True)
        timed.append(means)
        plain.append(batch(problem, args.repeat, False)[0]["wall"])

    py_counts = (r.nfev, r.njev, r.nlu)

    def best_and_median(values):
        return min(values), statistics.median(values)

    def column(key):
        return best_and_median([m[key] for m in timed])

    own, cpp_ms = column("own"), best_and_median(cpp)
    inside = column("inside")
    print(f"VDPOL rtol {RTOL:g}, atol {RTOL * problem['scale']:g}, analytic Jacobian, state at t_end; "
          f"{args.rounds} rounds of {args.repeat} timed and {args.repeat} plain Python calls")
    print(f"  counters nfev/njev/nlu: Python {'/'.join(map(str, py_counts))}, "
          f"C++ {'/'.join(map(str, cpp_counts))}" + ("" if py_counts == cpp_counts else "  MISMATCH"))
    print(f"  {r.rhs_calls} rhs calls, {r.clock_windows} clock windows per solve; ms per solve, best round / median:")
    print(f"    timed calls, wall                 {column('wall')[0]:7.3f} / {column('wall')[1]:7.3f}")
    print(f"      inside fun and jac              {inside[0]:7.3f} / {inside[1]:7.3f}   "
          f"(the readings' part, taken off: {column('readings_inside')[1]:.3f})")
    print(f"      the readings' whole cost        {column('readings')[0]:7.3f} / {column('readings')[1]:7.3f}")
    print(f"    plain calls, wall                 {min(plain):7.3f} / {statistics.median(plain):7.3f}   "
          f"(timed less the readings: {min(m['wall'] - m['readings'] for m in timed):.3f} / "
          f"{statistics.median(m['wall'] - m['readings'] for m in timed):.3f})")
    print(f"    module's own time, timed calls    {own[0]:7.3f} / {own[1]:7.3f}   (wall - inside - readings)")
    print(f"    C++ interface                     {cpp_ms[0]:7.3f} / {cpp_ms[1]:7.3f}")
    print(f"  ratio own / C++: {own[0] / cpp_ms[0]:.2f} best, {own[1] / cpp_ms[1]:.2f} median;   "
          f"own per rhs call: {own[0] * 1e3 / r.nfev:.3f} us best, {own[1] * 1e3 / r.nfev:.3f} us median")
    if py_counts != cpp_counts:
        sys.exit(1)


if __name__ == "__main__":
    main()
