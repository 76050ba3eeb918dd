"""The example fit against scipy.optimize.differential_evolution.

Both minimise the same objective (the realistic plant against the example
organ table, python/examples/fit_organs.py) over the same bounds, on every
core, in the same run; printed: the evaluations each used, the wall time,
the misfit reached and each parameter's relative error against the values
that made the table.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/fit_bench.py [--workers N]
"""

import argparse
import json
import multiprocessing
import os
import sys
import time

import numpy as np
from scipy.optimize import differential_evolution

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import phytokern as pk  # noqa: E402
import fit_organs  # noqa: E402


def row(name, nfev, seconds, fun, x, truth):
    errors = [abs(v - truth[p]) / abs(truth[p]) for v, p in zip(x, fit_organs.BOUNDS)]
    print(f"{name:28} {nfev:8d} {seconds:8.2f} {fun:12.6g} "
          + " ".join(f"{100 * e:7.2f}%" for e in errors) + f"  max {100 * max(errors):.2f}%")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    print(f"{'method':28} {'nfev':>8} {'seconds':>8} {'misfit':>12} relative error per parameter")
    started = time.perf_counter()
    table, result, truth, _ = fit_organs.fit(args.workers, seed=args.seed)
    row("phytokern.calibrate", result.nfev, time.perf_counter() - started, result.fun,
        [result.parameters[p] for p in fit_organs.BOUNDS], truth)
    print(f"  ({result.message})")

    plant = pk.Plant.load(os.path.join(fit_organs.DATA, "..", "simulation", "realistic-plant.json"))
    objective = pk.PlantObjective(plant, list(fit_organs.BOUNDS), table)
    bounds = list(fit_organs.BOUNDS.values())
    with multiprocessing.get_context("spawn").Pool(args.workers) as pool:
        started = time.perf_counter()
        de = differential_evolution(objective, bounds, seed=args.seed, workers=pool.map,
                                    updating="deferred", polish=False, tol=1e-8)
        row("scipy differential_evolution", de.nfev, time.perf_counter() - started, de.fun,
            de.x, truth)
        print(f"  ({de.message})")
    x_true = np.array([truth[p] for p in fit_organs.BOUNDS])
    print(f"misfit at the values that made the table: {objective(x_true):.6g}")


if __name__ == "__main__":
    main()
