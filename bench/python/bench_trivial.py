#!/usr/bin/env python3
"""The fixed cost of one solve_ivp call: a one-component problem, this module beside another build.

    PYTHONPATH=build/python python3 bench/python/bench_trivial.py [--other OTHER/python]
        [--rounds 21] [--calls 2000]

y' = -y on (0, 1) from y0 = [1.0] at the default tolerances: a few steps, so that the argument
checks, the request to the core and the result's conversion weigh as much as the integration. Two
cases: the first step given (first_step=1e-6, the same integration in both builds) and solve_ivp's
defaults (the first step estimated, where the build estimates it). With --other, the package
`taviro` under OTHER (an older build's python folder) is imported as a second module and called
in turn with this one, round by round, so that both meet the same machine load; printed are the
microseconds per call, the best and the median round of each.
"""

import argparse
import importlib.util
import statistics
import sys
import time

import numpy as np

import taviro


def load(name, folder):
    # The package of another build, imported under its own name beside this build's.
    found = importlib.util.spec_from_file_location(name, f"{folder}/taviro/__init__.py",
                                                   submodule_search_locations=[f"{folder}/taviro"])
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def fun(t, y):
    return -y


CASES = {"first_step=1e-6": dict(first_step=1e-6), "defaults": {}}


def per_call(solve_ivp, keywords, calls):
    y0 = [1.0]
    start = time.perf_counter()
    for _ in range(calls):
        solve_ivp(fun, (0.0, 1.0), y0, **keywords)
    return (time.perf_counter() - start) / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--other", help="the python folder of another build, run side by side")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--calls", type=int, default=2000)
    options = parser.parse_args()
    modules = {"this": taviro}
    if options.other:
        modules["other"] = load("taviro_other", options.other)
    for case, keywords in CASES.items():
        for name, module in modules.items():
            r = module.solve_ivp(fun, (0.0, 1.0), [1.0], **keywords)
            print(f"{case:16} {name:6} nfev {r.nfev:3d}, y(1) = {float(np.asarray(r.y)[0, -1]):.9f}")
    for case, keywords in CASES.items():
        times = {name: [] for name in modules}
        for _ in range(options.rounds):
            for name, module in modules.items():
                times[name].append(per_call(module.solve_ivp, keywords, options.calls))
        line = ", ".join(f"{name} {min(t):6.2f} / {statistics.median(t):6.2f}" for name, t in times.items())
        print(f"{case:16} us per call, best / median round: {line}")


if __name__ == "__main__":
    main()
