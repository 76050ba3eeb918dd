"""Calibrates the realistic plant against the example organ table.

The table (examples/observations/realistic-organs.csv) was made from the
realistic plant with five parameters changed (realistic-truth.json beside
it), with 5 % noise and 10 % gaps. This fit starts from the realistic plant,
screens the five parameters, fits them to the table (weighted by each row's
sigma) and prints how far each lands from the value that made the table.

    PYTHONPATH=build/release/python /usr/bin/python3 python/examples/fit_organs.py [--workers N]
"""

import argparse
import json
import os

import phytokern as pk

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "observations")

#: What is fitted, within which bounds: those of the calibration file that
#: `python3 -m phytokern calibrate` and the Scilab example run too.
with open(os.path.join(HERE, "calibration-organs.json")) as _f:
    BOUNDS = {path: tuple(pair) for path, pair in json.load(_f)["fit"].items()}


def fit(executor=None, seed=7, **options):
    plant = pk.Plant.load(os.path.join(DATA, "..", "simulation", "realistic-plant.json"))
    table = pk.Observations.read_csv(os.path.join(DATA, "realistic-organs.csv"))
    objective = pk.PlantObjective(plant, list(BOUNDS), table)
    result = pk.calibrate(objective, BOUNDS, seed=seed, executor=executor, **options)
    with open(os.path.join(DATA, "realistic-truth.json")) as f:
        truth = json.load(f)["truth"]
    errors = {p: abs(result.parameters[p] - truth[p]) / abs(truth[p]) for p in BOUNDS}
    return table, result, truth, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=None, help="worker processes (every core)")
    args = parser.parse_args()
    table, result, truth, errors = fit(args.workers)
    print(f"{len(table)} observations, {table.gaps} gaps")
    print(result.message)
    print(f"{'parameter':26} {'fitted':>10} {'truth':>10} {'error':>8}")
    for p in BOUNDS:
        print(f"{p:26} {result.parameters[p]:10.4g} {truth[p]:10.4g} {100 * errors[p]:7.2f}%")
    print(f"{result.nfev} evaluations, misfit {result.fun:.6g}, success {result.success}")


if __name__ == "__main__":
    main()
