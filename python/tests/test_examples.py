"""The example organ table and the fits that use it: the table is what its
script makes, and the fit recovers the parameters that made it within the
error the examples state."""

import json
import os
import subprocess
import sys

import pytest

import phytokern as pk
from conftest import load_script, source_path

DATA = source_path("examples", "observations")


def test_the_shipped_table_is_what_its_script_makes(tmp_path):
    maker = load_script(os.path.join(DATA, "make_realistic_table.py"), "make_realistic_table")
    maker.main(str(tmp_path))
    for name in ("realistic-organs.csv", "realistic-truth.json"):
        with open(os.path.join(DATA, name), "rb") as shipped, open(tmp_path / name, "rb") as made:
            assert shipped.read() == made.read(), name
    table = pk.Observations.read_csv(os.path.join(DATA, "realistic-organs.csv"))
    assert len(table) > 100 and 0 < table.gaps < len(table) // 5


def test_the_example_fit_recovers_the_parameters_that_made_the_table():
    fit_organs = load_script(source_path("python", "examples", "fit_organs.py"), "fit_organs")
    table, result, truth, errors = fit_organs.fit(executor=2)
    assert result.success, result.message
    assert result.insensitive == []
    # 5 % noise on the table: every parameter within 7 % (the README says so).
    assert max(errors.values()) < 0.07, errors
    assert set(truth) == set(fit_organs.BOUNDS)


@pytest.mark.parametrize("change, message", [
    ({"observations": "no-such-table.csv"}, "no-such-table.csv cannot be opened"),
    ({"observed": [[0.0] * 7] * 20}, "\"observations\" or \"observed\", not both"),
    ({"observations": 3}, "observations: the path of an observation table expected"),
])
def test_a_calibration_file_names_its_table(tmp_path, change, message):
    with open(source_path("python", "examples", "calibration-organs.json")) as f:
        example = json.load(f)
    example["plant"] = source_path("examples", "simulation", "realistic-plant.json")
    example["observations"] = os.path.join(DATA, "realistic-organs.csv")
    example.update(change)
    if isinstance(example["observations"], str) and not os.path.isabs(example["observations"]):
        example["observations"] = str(tmp_path / example["observations"])
    path = tmp_path / "fit.json"
    path.write_text(json.dumps(example))
    done = subprocess.run([sys.executable, "-m", "phytokern", "calibrate", str(path)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert message in done.stderr, done.stderr


def test_a_calibration_file_with_a_table_gives_its_objective():
    from phytokern.__main__ import load_example
    objective, lower, upper, settings, truth = load_example(
        source_path("python", "examples", "calibration-organs.json"))
    table = pk.Observations.read_csv(os.path.join(DATA, "realistic-organs.csv"))
    assert objective.observations == table
    assert list(objective.paths) == list(truth) and len(lower) == 5


def test_the_calibration_file_knows_the_values_that_made_the_table():
    with open(source_path("python", "examples", "calibration-organs.json")) as f:
        example = json.load(f)
    with open(os.path.join(DATA, "realistic-truth.json")) as f:
        made = json.load(f)
    assert example["truth"] == made["truth"]
    assert set(example["fit"]) == set(made["truth"])
