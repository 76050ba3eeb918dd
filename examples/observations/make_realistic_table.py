"""Makes the example observation table of the realistic plant.

The table is synthetic, made here, and says so: the realistic plant with
five of its amount and size parameters changed (the "truth", written to
realistic-truth.json) is simulated, its values are read at the rows a
modeller would measure at four harvests, and each value gets 5 % Gaussian
noise (counts are then rounded), a sigma of 5 % of what was measured, and a
10 % chance of being a gap.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/observations/make_realistic_table.py

writes realistic-organs.csv and realistic-truth.json beside this script; the
same seed gives the same files.
"""

import csv
import json
import os
import sys

import numpy as np

import phytokern as pk

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 20270104
NOISE = 0.05
GAP_SHARE = 0.10
HARVESTS = (5, 10, 15, 20)

#: The perturbed parameters and their values in the plant that made the table.
TRUTH = {
    "amounts.strength[1][0]": 0.36,   # blades of the main stem (0.3 in the realistic plant)
    "amounts.strength[2][0]": 0.51,   # internodes of the main stem (0.6)
    "amounts.lambda": 0.24,           # share of the kind-5 total spread by the leaf key (0.3)
    "sizes.c1[0]": 4.6,               # blade shape coefficient, main stem (4)
    "sizes.e2[0]": 0.42,              # internode allometric exponent, main stem (0.5)
}


def rows():
    """What a modeller measures at each harvest: on the main stem (age 0),
    every other blade and internode by rank, their masses and sizes; the
    plant's blade and internode totals; the number of blades."""
    for cycle in HARVESTS:
        for rank in range(0, cycle, 2):
            yield dict(cycle=cycle, kind="leaf", age=0, rank=rank, variable="amount")
            for size in ("Y1", "Z1"):
                yield dict(cycle=cycle, kind="leaf", age=0, rank=rank, variable=size)
            for size in ("Y2", "Z2"):
                yield dict(cycle=cycle, kind="internode", age=0, rank=rank, variable=size)
        for kind in ("leaf", "internode"):
            yield dict(cycle=cycle, kind=kind, age="", rank="", variable="amount")
        yield dict(cycle=cycle, kind="leaf", age="", rank="", variable="count")


def main(out_dir=HERE):
    plant = pk.Plant.load(os.path.join(HERE, "..", "simulation", "realistic-plant.json"))
    truth_plant = plant.with_values(TRUTH)
    template = [dict(r, value=1.0) for r in rows()]
    import pandas as pd
    table = pk.Observations.from_dataframe(pd.DataFrame(template))
    model = pk.PlantObjective(truth_plant, list(TRUTH), table).predicted(pk.simulate(truth_plant))
    rng = np.random.default_rng(SEED)
    written = []
    for row, m in zip(template, model):
        if m == 0:
            continue  # nothing to measure there
        value = m * (1 + NOISE * rng.standard_normal())
        if row["variable"] == "count":
            value = round(value)  # organs are counted whole
        sigma = NOISE * abs(value)
        gap = rng.random() < GAP_SHARE
        written.append(dict(row, value="" if gap else f"{value:.6g}",
                            sigma="" if gap else f"{sigma:.3g}"))
    with open(os.path.join(out_dir, "realistic-organs.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, ["cycle", "kind", "age", "rank", "variable", "value", "sigma"],
                           lineterminator="\n")
        w.writeheader()
        w.writerows(written)
    with open(os.path.join(out_dir, "realistic-truth.json"), "w") as f:
        json.dump({"plant": "../simulation/realistic-plant.json", "truth": TRUTH,
                   "seed": SEED, "noise": NOISE, "gaps": GAP_SHARE}, f, indent=2)
        f.write("\n")
    gaps = sum(1 for r in written if r["value"] == "")
    print(f"{len(written)} rows, {gaps} gaps, written to {out_dir}")


if __name__ == "__main__":
    main(*sys.argv[1:])
