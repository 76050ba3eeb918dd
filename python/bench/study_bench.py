"""Throughput of sensitivity analyses and posterior sampling.

The objective is the README's example: the realistic plant against the
example organ table, in the five parameters of python/examples/fit_organs.py.

1. Sobol' analyses at every core on the package's pool and on a Dask
   LocalCluster (one thread per worker process), in evaluations/s, against
   the machine's ceiling measured in the same run: as many independent
   processes evaluating the same objective in a loop, measured in turns
   with the analyses so that both see the same load on a shared machine.
2. Posterior sampling of the five from the values that made the table: the
   evaluations/s against the same ceiling, the acceptance, and each
   parameter's autocorrelation time in steps.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/study_bench.py
        [--cores N] [--seconds S] [--steps N] [--walkers W]
"""

import argparse
import json
import math
import os
import statistics
import sys
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import phytokern as pk  # noqa: E402
import fit_organs  # noqa: E402
from bench import ceiling  # noqa: E402  (beside this file)


def objective():
    plant = pk.Plant.load(os.path.join(fit_organs.DATA, "..", "simulation", "realistic-plant.json"))
    table = pk.Observations.read_csv(os.path.join(fit_organs.DATA, "realistic-organs.csv"))
    with open(os.path.join(fit_organs.DATA, "realistic-truth.json")) as f:
        truth = json.load(f)["truth"]
    return pk.PlantObjective(plant, list(fit_organs.BOUNDS), table), truth


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cores", type=int, default=os.cpu_count())
    parser.add_argument("--seconds", type=float, default=4.0,
                        help="about how long each analysis lasts")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--steps", type=int, default=1500)
    parser.add_argument("--walkers", type=int, default=None,
                        help="default 8 per core, at least 32")
    args = parser.parse_args()
    cores = args.cores
    target, truth = objective()
    bounds = fit_organs.BOUNDS
    x = np.array([truth[p] for p in bounds])
    D = len(bounds)
    t0 = time.perf_counter()
    for _ in range(50):
        target(x)
    per_eval = (time.perf_counter() - t0) / 50
    print(f"{os.cpu_count()} cores, {cores} used; load average {os.getloadavg()[0]:.1f};"
          f" an evaluation takes {per_eval * 1e3:.2f} ms in this process")

    top = ceiling(target, x, cores, 2.0)
    # Base samples for an analysis of about --seconds at the ceiling.
    N = 2 ** max(4, round(math.log2(args.seconds * top / (D + 2))))
    print(f"\n1. Sobol' analyses of {N} base samples ({N * (D + 2)} evaluations) at {cores}"
          f" cores, in evaluations/s; {args.rounds} rounds of the ceiling then the analysis,"
          f" medians (the share per round)")
    print(f"   {'executor':12} {'ceiling':>8} {'rate':>8} {'share':>6} {'tasks':>6}  per round")
    try:
        import distributed  # noqa: F401
        clients = [("pool", cores), ("Dask", None)]
    except ImportError:
        clients = [("pool", cores)]
    results = {}
    for label, executor in clients:
        client = pk.dask_client(cores) if executor is None else None
        where = client if client is not None else executor
        tops, rates, tasks = [], [], []
        try:
            pk.sensitivity(target, bounds, samples=16, seed=1, executor=where,
                           progress=False)  # workers warm, objective sent
            for _ in range(args.rounds):
                tops.append(ceiling(target, x, cores, 2.0))
                r = pk.sensitivity(target, bounds, samples=N, seed=1, executor=where,
                                   progress=False)
                rates.append(r.nfev / r.seconds)
                tasks.append(r.tasks)
        finally:
            if client is not None:
                client.close()
        results[label] = r
        shares = [a / b for a, b in zip(rates, tops)]
        print(f"   {label:12} {statistics.median(tops):8.0f} {statistics.median(rates):8.0f}"
              f" {statistics.median(shares):6.0%} {statistics.median(tasks):6.0f}"
              f"  ({', '.join(f'{v:.0%}' for v in shares)})", flush=True)
    if len(results) == 2:
        same = np.array_equal(results["pool"].values, results["Dask"].values)
        print(f"   the same values on both: {same}")

    W = args.walkers or max(32, 8 * cores)
    W += W % 2
    print(f"\n2. Posterior sampling from the values that made the table: {W} walkers,"
          f" {args.steps} steps, {cores} cores (the pool)")
    top = ceiling(target, x, cores, 2.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", RuntimeWarning)
        r = pk.sample_posterior(target, bounds, walkers=W, steps=args.steps, seed=1, start=x,
                                executor=cores, progress=False)
    rate = r.nfev / r.seconds
    print(f"   {rate:.0f} evaluations/s of a ceiling of {top:.0f} ({rate / top:.0%}):"
          f" {W // 2} walkers evaluated at once, twice a step; {r.seconds:.1f} s")
    print(f"   acceptance {np.mean(r.acceptance_fraction):.2f}; {r.message}")
    print(f"   {'parameter':26} {'tau (steps)':>11} {'mean':>10} {'std':>9} {'truth':>8}")
    for p in bounds:
        print(f"   {p:26} {r.autocorr_time[p]:11.1f} {r.mean[p]:10.4g} {r.std[p]:9.2g}"
              f" {truth[p]:8.4g}")
    if caught:
        print(f"   ({len(caught)} warning(s): see the message above)")
    pk.close_default_pool()


if __name__ == "__main__":
    main()
