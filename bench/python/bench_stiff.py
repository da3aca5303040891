#!/usr/bin/env python3
"""Work-precision of taviro.solve_ivp on six standard stiff problems, beside SciPy's BDF and LSODA.

    PYTHONPATH=build/python python3 bench/python/bench_stiff.py [--cpp build/bench/bench_stiff_solve]
        [--peers ../shared/reference/python-peers.md] [--figure work-precision.png] [--repeat 5]

For each problem (problems.py) and rtol = 1e-4 ... 1e-10 (atol = rtol * scale, analytic dense
Jacobian, solution at every step, no dense output: the peers' settings), the best of --repeat wall
times of one solve_ivp call, the significant correct digits (scd) at the end point and the counters.
SciPy is not installed for this project: the peers' figures are read from their measured tables.
They were taken on another day on this kind of machine, so read ratios with the machines' noise
(about +-30 % between sessions) in mind.

Comparison at equal accuracy: for each of our runs, the time a peer needs for the same scd, read off
its work-precision front (log time interpolated linearly in scd between its measured points); a run
more accurate than every point of the peer's front counts as a win (the peer cannot reach it).

With --cpp, the same problems through the C++ interface (the Google Benchmark program
bench_stiff_solve) stand beside, so that the cost of Python callbacks is visible; and the module's own
cost on VDPOL at rtol 1e-8 (total time minus the time inside fun and jac, against the C++ time and per
right-hand-side call) is reported.
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from problems import PROBLEMS, correct_digits  # noqa: E402

import taviro  # noqa: E402

RTOLS = [10.0 ** -(2 + m / 4) for m in range(8, 33, 4)]
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PEERS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "reference", "python-peers.md"))


def read_peers(path):
    """{problem: {method: [(rtol, scd, ms, nfev, njev, nlu)]}} from the peers' markdown tables."""
    peers, problem = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            heading = re.match(r"^## (\w+)", line)
            if heading:
                problem = heading.group(1)
                continue
            row = re.match(r"^\| *([0-9.e+-]+) *\| *(BDF|LSODA) *\| *([^|]+)\|([^|]+)\|([^|]+)\|([^|]+)\|([^|]+)\|", line)
            if row and problem:
                rtol, method = float(row.group(1)), row.group(2)
                scd_text, ms_text = row.group(3).strip(), row.group(4).strip()
                if scd_text.startswith("failed") or not re.match(r"^[0-9.]+$", ms_text):
                    continue
                values = (rtol, float(scd_text), float(ms_text), int(row.group(5)), int(row.group(6)), int(row.group(7)))
                peers.setdefault(problem, {}).setdefault(method, []).append(values)
    return peers


def peer_time_at(front, scd):
    """The peer's time for scd digits on its front, or None when no point of the front reaches scd."""
    points = sorted((p[1], p[2]) for p in front)
    if not points or scd > points[-1][0]:
        return None
    if scd <= points[0][0]:
        return points[0][1]
    for (s0, t0), (s1, t1) in zip(points, points[1:]):
        if s0 <= scd <= s1:
            if s1 == s0:
                return min(t0, t1)
            w = (scd - s0) / (s1 - s0)
            return math.exp((1 - w) * math.log(t0) + w * math.log(t1))
    return points[-1][1]


def time_solve(problem, rtol, repeat, time_callbacks=False):
    best, result = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        r = taviro.solve_ivp(problem["fun"], problem["t_span"], problem["y0"], rtol=rtol,
                             atol=rtol * problem["scale"], jac=problem["jac"], _time_callbacks=time_callbacks)
        elapsed = time.perf_counter() - start
        if elapsed < best:
            best, result = elapsed, r
    return best * 1e3, result


def run_cpp(program):
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_min_time=0.2"], capture_output=True,
                         text=True, check=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        _, name, m = b["name"].split("/")[:3]
        times[(name, round(math.log10(b["rtol"]), 2))] = (b["real_time"], b["scd"])
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--peers", default=DEFAULT_PEERS)
    parser.add_argument("--cpp", help="the bench_stiff_solve program (C++ interface, same problems)")
    parser.add_argument("--figure", help="write a work-precision figure (PNG; needs matplotlib)")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    peers = read_peers(args.peers)
    cpp = run_cpp(args.cpp) if args.cpp else {}
    ours = {}
    print("| problem | rtol | scd | time [ms] | C++ [ms] | nfev | njev | nlu | BDF at equal scd [ms] | LSODA at equal scd [ms] |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, problem in PROBLEMS.items():
        ours[name] = []
        for rtol in RTOLS:
            ms, r = time_solve(problem, rtol, args.repeat)
            scd = correct_digits(r.y[:, -1], problem) if r.success else float("nan")
            ours[name].append((rtol, scd, ms, r))
            bdf = peer_time_at(peers.get(name, {}).get("BDF", []), scd)
            lsoda = peer_time_at(peers.get(name, {}).get("LSODA", []), scd)
            cms = cpp.get((name, round(math.log10(rtol), 2)), (None, None))[0]
            print(f"| {name} | {rtol:.0e} | {scd:.2f} | {ms:.2f} | {'' if cms is None else f'{cms:.2f}'} | "
                  f"{r.nfev} | {r.njev} | {r.nlu} | {'unreached' if bdf is None else f'{bdf:.1f}'} | "
                  f"{'unreached' if lsoda is None else f'{lsoda:.1f}'} |")

    print()
    print("| problem | speed-up over BDF (geometric mean at equal scd) | over LSODA | as fast as LSODA | "
          "our scd at rtol 1e-10 | best peer scd |")
    print("|---|---|---|---|---|---|")
    bdf_means, lsoda_wins = [], 0
    for name, runs in ours.items():
        ratios = {"BDF": [], "LSODA": []}
        unreached = {"BDF": 0, "LSODA": 0}
        for rtol, scd, ms, _ in runs:
            for method in ratios:
                t = peer_time_at(peers.get(name, {}).get(method, []), scd)
                if t is None:
                    unreached[method] += 1
                else:
                    ratios[method].append(t / ms)
        mean = {m: math.exp(np.mean(np.log(v))) if v else math.inf for m, v in ratios.items()}
        bdf_means.append(mean["BDF"])
        faster = mean["LSODA"] >= 1.0
        lsoda_wins += faster
        best_peer = max((p[1] for m in ("BDF", "LSODA") for p in peers.get(name, {}).get(m, [])), default=float("nan"))
        note = lambda m: f"{mean[m]:.1f}x" + (f" (+{unreached[m]} beyond its front)" if unreached[m] else "")  # noqa: E731
        print(f"| {name} | {note('BDF')} | {note('LSODA')} | {'yes' if faster else 'no'} | {runs[-1][1]:.2f} | {best_peer:.2f} |")
    finite = [m for m in bdf_means if math.isfinite(m)]
    print()
    print(f"geometric mean speed-up over BDF: {math.exp(np.mean(np.log(finite))):.1f}x; "
          f"at least as fast as LSODA on {lsoda_wins} of {len(ours)} problems")

    # The module's own cost on VDPOL at rtol 1e-8.
    problem = PROBLEMS["VDPOL"]
    ms, r = time_solve(problem, 1e-8, args.repeat, time_callbacks=True)
    own = ms - r.callback_seconds * 1e3
    line = f"VDPOL rtol 1e-8: {ms:.2f} ms in all, {r.callback_seconds * 1e3:.2f} ms inside fun and jac, " \
           f"{own:.2f} ms the module and the integrator ({own * 1e3 / r.rhs_calls:.2f} us per rhs call, {r.rhs_calls} calls)"
    if args.cpp:
        cms = cpp.get(("VDPOL", -8.0), (None,))[0]
        if cms:
            line += f"; C++ interface {cms:.2f} ms: ratio {own / cms:.2f}"
    print(line)

    if args.figure:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, axes = plt.subplots(2, 3, figsize=(13, 8))
        for ax, (name, runs) in zip(axes.flat, ours.items()):
            ax.loglog([r[2] for r in runs], [10 ** -r[1] for r in runs], "o-", label="taviro.solve_ivp")
            if cpp:
                pts = [cpp.get((name, round(math.log10(r[0]), 2))) for r in runs]
                ax.loglog([p[0] for p in pts if p], [10 ** -p[1] for p in pts if p], "s--", label="C++ interface")
            for method, style in (("BDF", "^:"), ("LSODA", "v:")):
                front = peers.get(name, {}).get(method, [])
                ax.loglog([p[2] for p in front], [10 ** -p[1] for p in front], style, label=f"SciPy {method} (measured)")
            ax.set_title(name)
            ax.set_xlabel("time [ms]")
            ax.set_ylabel("relative error at the end")
            ax.grid(True, which="both", alpha=0.3)
        axes.flat[0].legend(fontsize=8)
        fig.tight_layout()
        fig.savefig(args.figure, dpi=110)
        print(f"figure: {args.figure}")


if __name__ == "__main__":
    main()
