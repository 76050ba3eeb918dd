"""Compares the misfits that Scilab's pk_plant_misfit wrote (misfit_scilab.sce)
with phytokern.PlantObjective at the same positions: the same bits.

    python3 misfit_python.py PLANT TABLE SCILAB_OUTPUT
"""

import sys

import phytokern as pk


def main(plant_file, table_file, scilab_file):
    with open(scilab_file) as f:
        lines = [line.split() for line in f if line.strip()]
    paths, rows = lines[0], lines[1:]
    objective = pk.PlantObjective(pk.Plant.load(plant_file), paths, pk.Observations.read_csv(table_file))
    differ = 0
    for row in rows:
        # (%.17g reads back to the same double.)
        x, theirs = [float(v) for v in row[:-1]], float(row[-1])
        ours = objective(x)
        if ours.hex() != theirs.hex():
            differ += 1
            print(f"at x = {x}: Scilab {theirs!r} ({theirs.hex()}), Python {ours!r} ({ours.hex()})")
    if len(rows) != 20 or len(paths) != 4:
        print(f"{scilab_file}: 4 paths and 20 positions expected, got {len(paths)} and {len(rows)}")
        return 1
    if differ:
        print(f"{differ} of {len(rows)} misfits differ")
        return 1
    print(f"{len(rows)} misfits of {len(paths)} parameters, the same bits in Scilab and Python")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
