#!/usr/bin/env python3
"""Work-precision of taviro.solve_ivp on six standard stiff problems, beside SciPy's BDF and LSODA.

    PYTHONPATH=build/python python3 bench/python/bench_stiff.py [--cpp build/bench/bench_stiff_solve]
        [--peers PEERS.md] [--figure work-precision.png] [--repeat 5] [--rounds 1]

(--peers defaults to shared/reference/python-peers.md in the nearest folder above the checkout.)

For each problem (problems.py) and rtol = 1e-4 ... 1e-10 (atol = rtol * scale, analytic dense
Jacobian, solution at every step, no dense output: the peers' settings), the best of --repeat wall
times of one solve_ivp call (best over --rounds passes through the whole grid, which spreads each
point's timings over the run on a shared machine), the significant correct digits (scd) at the end point and the counters.
SciPy is not installed for this project: the peers' figures are read from their measured tables.
They were taken on another day on this kind of machine, so read ratios with the machines' noise
(about +-30 % between sessions) in mind.

Comparison at equal accuracy: for each of our runs, the time a peer needs for the same scd, read off
its work-precision front: the measured points no other point beats in both time and scd, log time
interpolated linearly in scd (= log error) between them. Nothing is extrapolated: a run more accurate
than the front's most accurate point is "beyond" it (the peer does not reach that accuracy in its
measured range), one less accurate than its least accurate point is "below" it (the peer may need
less than its cheapest measured time); both are counted apart, outside the means. As a cross-check,
the other way round: for each point of the peer's front, our time for its scd read off our own front;
a peer point less accurate than all our runs gets our cheapest run's time, an upper bound of what we
need, so that ratio can only understate our speed. "As fast as LSODA" needs both readings at 1x or more.
Like the peers, the runs use one BLAS thread.

With --cpp, the same problems through the C++ interface (the Google Benchmark program
bench_stiff_solve) stand beside, so that the cost of Python callbacks is visible; and the module's own
cost on VDPOL at rtol 1e-8 (total time minus the time inside fun and jac, against the C++ time and per
right-hand-side call) is reported.
"""

import argparse
import json
import math
import os

for _threads in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_threads, "1")  # before NumPy loads its BLAS, as the peers were measured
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



def default_peers():
    """shared/reference/python-peers.md beside the first folder above this checkout that has it."""
    folder = HERE
    while True:
        candidate = os.path.join(folder, "shared", "reference", "python-peers.md")
        if os.path.exists(candidate) or os.path.dirname(folder) == folder:
            return candidate
        folder = os.path.dirname(folder)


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


def pareto(points):
    """The (scd, ms) points no other point beats in both, by increasing scd (and so increasing time)."""
    front = []
    for scd, ms in sorted(points, key=lambda p: (-p[0], p[1])):
        if not front or ms < front[-1][1]:
            front.append((scd, ms))
    return front[::-1]


def time_at(front, scd):
    """(time for scd digits read off the front, "within" | "below" | "beyond"); time None when beyond."""
    if not front:
        return None, "beyond"
    if scd > front[-1][0]:
        return None, "beyond"
    if scd < front[0][0]:
        return front[0][1], "below"
    for (s0, t0), (s1, t1) in zip(front, front[1:]):
        if s0 <= scd <= s1:
            w = (scd - s0) / (s1 - s0)
            return math.exp((1 - w) * math.log(t0) + w * math.log(t1)), "within"
    return front[0][1], "within"  # a front of one point, scd on it


def peer_front(peers, name, method):
    return pareto([(p[1], p[2]) for p in peers.get(name, {}).get(method, [])])


def geometric_mean(values):
    return math.exp(np.mean(np.log(values))) if values else math.nan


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
    parser.add_argument("--peers", default=default_peers())
    parser.add_argument("--cpp", help="the bench_stiff_solve program (C++ interface, same problems)")
    parser.add_argument("--figure", help="write a work-precision figure (PNG; needs matplotlib)")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=1, help="passes through the grid; each point's best counts")
    args = parser.parse_args()

    peers = read_peers(args.peers)
    cpp = run_cpp(args.cpp) if args.cpp else {}
    ours = {}
    fronts = {name: {m: peer_front(peers, name, m) for m in ("BDF", "LSODA")} for name in PROBLEMS}

    def cell(front, scd):
        t, where = time_at(front, scd)
        return "beyond" if where == "beyond" else f"<= {t:.1f} (below)" if where == "below" else f"{t:.1f}"

    print("| problem | rtol | scd | time [ms] | C++ [ms] | C++ scd | nfev | njev | nlu | BDF at equal scd [ms] | "
          "LSODA at equal scd [ms] |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    best = {}
    for _ in range(args.rounds):
        for name, problem in PROBLEMS.items():
            for rtol in RTOLS:
                ms, r = time_solve(problem, rtol, args.repeat)
                if (name, rtol) not in best or ms < best[name, rtol][0]:
                    best[name, rtol] = (ms, r)
    for name, problem in PROBLEMS.items():
        ours[name] = []
        for rtol in RTOLS:
            ms, r = best[name, rtol]
            scd = correct_digits(r.y[:, -1], problem) if r.success else float("nan")
            ours[name].append((rtol, scd, ms, r))
            cms, cscd = cpp.get((name, round(math.log10(rtol), 2)), (None, None))
            print(f"| {name} | {rtol:.0e} | {scd:.2f} | {ms:.2f} | {'' if cms is None else f'{cms:.2f}'} | "
                  f"{'' if cscd is None else f'{cscd:.2f}'} | {r.nfev} | {r.njev} | {r.nlu} | "
                  f"{cell(fronts[name]['BDF'], scd)} | {cell(fronts[name]['LSODA'], scd)} |")

    print()
    print("| problem | over BDF at equal scd | over LSODA | cross-check: BDF's points on our front | LSODA's points | "
          "as fast as LSODA | our scd at rtol 1e-10 | best peer scd |")
    print("|---|---|---|---|---|---|---|---|")
    forward_means, backward_means = {"BDF": [], "LSODA": []}, {"BDF": [], "LSODA": []}
    lsoda_wins = 0
    for name, runs in ours.items():
        own = pareto([(scd, ms) for _, scd, ms, _ in runs if math.isfinite(scd)])
        forward, backward, text = {}, {}, {}
        for method in ("BDF", "LSODA"):
            # Our runs read off the peer's front.
            ratios, beyond, below = [], 0, 0
            for _, scd, ms, _ in runs:
                t, where = time_at(fronts[name][method], scd)
                beyond += where == "beyond"
                below += where == "below"
                if where == "within":
                    ratios.append(t / ms)
            forward[method] = geometric_mean(ratios)
            apart = [f"{beyond} beyond its front"] * bool(beyond) + [f"{below} below it"] * bool(below)
            text[method] = (f"{forward[method]:.1f}x" if ratios else "none within") + \
                (f" (+{', '.join(apart)})" if apart else "")
            # The peer's points read off our front; below it our cheapest time bounds ours from above.
            ratios, bounded = [], 0
            for scd, ms in fronts[name][method]:
                t, where = time_at(own, scd)
                if where != "beyond":
                    ratios.append(ms / t)
                    bounded += where == "below"
            backward[method] = geometric_mean(ratios)
            text[method + " back"] = (f"{backward[method]:.1f}x" if ratios else "none") + \
                (f" ({bounded} at our cheapest run)" if bounded else "")
            for means, value in ((forward_means, forward), (backward_means, backward)):
                if math.isfinite(value[method]):
                    means[method].append(value[method])
        readings = [v for v in (forward["LSODA"], backward["LSODA"]) if math.isfinite(v)]
        faster = bool(readings) and min(readings) >= 1.0
        lsoda_wins += faster
        best_peer = max((p[1] for m in ("BDF", "LSODA") for p in peers.get(name, {}).get(m, [])), default=float("nan"))
        print(f"| {name} | {text['BDF']} | {text['LSODA']} | {text['BDF back']} | {text['LSODA back']} | "
              f"{'yes' if faster else 'no'} | {runs[-1][1]:.2f} | {best_peer:.2f} |")
    print()
    print(f"geometric mean speed-up over BDF: {geometric_mean(forward_means['BDF']):.1f}x at equal scd "
          f"({geometric_mean(backward_means['BDF']):.1f}x at its points); at least as fast as LSODA "
          f"(both readings) on {lsoda_wins} of {len(ours)} problems")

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
