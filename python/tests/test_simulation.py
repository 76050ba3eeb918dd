"""The modeller's layer: Plant read, written and checked; simulate against
plant-simulation; the growth plot and the command line."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import phytokern as pk
from conftest import assert_bits_equal, decode_value, run_json, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
REALISTIC = source_path("examples", "simulation", "realistic-plant.json")


def windows_copy(path, tmp_path):
    plant = pk.Plant.load(path)
    plant.build = "windows"
    out = tmp_path / "plant-windows.json"
    plant.save(out)
    return str(out)


@pytest.mark.parametrize("which", ["small-linux", "small-windows", "realistic-linux"])
def test_simulate_matches_plant_simulation(which, tmp_path, plant_simulation):
    path = {"small-linux": SMALL, "realistic-linux": REALISTIC}.get(which) \
        or windows_copy(SMALL, tmp_path)
    status, out, err = run_json([plant_simulation, path, "--json"], "")
    assert status == 0, err
    expected = [decode_value(v) for v in json.loads(out)["results"]]
    result = pk.simulate(pk.Plant.load(path))
    state = result.state()
    assert len(state) == len(expected) == 11
    for k, (a, e) in enumerate(zip(state, expected)):
        assert_bits_equal(a, e, f"state {k}")
    # The per-cycle views are the host's arrays rearranged.
    n, kind, age = 3, 2, 1
    assert result.totals[n, kind, age] == result.T[kind, age, n]
    assert np.array_equal(result.kind_totals, result.T.sum(axis=1).T)
    assert result.size("Y0")[n, age, 2] == result.sizes["Y0"][age, 2, n]


def test_default_plant_is_the_realistic_plant():
    plant = pk.Plant()
    assert plant == pk.Plant.load(REALISTIC)
    assert (plant.N, plant.P, plant.S, plant.build) == (20, 6, 3, "linux")


def test_plant_written_and_read_back(tmp_path):
    for path in (SMALL, REALISTIC):
        plant = pk.Plant.load(path)
        plant.build = "windows"
        plant.set("amounts.strength[2][1]", 0.125)
        plant.topo.L[0, 1, 40:] = 0
        out = tmp_path / "plant.json"
        plant.save(out)
        again = pk.Plant.load(out)
        assert again == plant
        assert again.get("amounts.strength[2][1]") == 0.125
        # The file is the simulation example's format, named members only.
        data = json.loads(out.read_text())
        assert set(data) == {"build", "topo", "amounts", "sizes"}
        assert data["amounts"]["weights"]["strength"][2][1] == 0.125


def test_with_values_leaves_the_plant_unchanged():
    plant = pk.Plant.load(SMALL)
    other = plant.with_values({"amounts.lambda": 0.9, "sizes.c2[0]": 3})
    assert plant.amounts.lam == 0.3 and plant.sizes.c2[0] == 20
    assert other.amounts.lam == 0.9 and other.sizes.c2[0] == 3


@pytest.mark.parametrize("change, message", [
    (lambda p: setattr(p.topo, "N", 0), "topo.N: a whole number from 1 to 60 expected"),
    (lambda p: setattr(p.topo, "P", 2.5), "topo.P: a whole number from 1 to 6 expected"),
    (lambda p: setattr(p.topo, "S", 101), "topo.S: a whole number from 1 to 100 expected"),
    (lambda p: setattr(p.topo, "T", [1, 2, 3]), "topo.T: shape 2 expected (P = 2), got 3"),
    (lambda p: setattr(p.topo, "E", np.ones((2, 5))), "topo.E: shape 2 x 6 expected"),
    (lambda p: p.topo.R.__setitem__((0, 0, 0), np.nan), "topo.R: finite numbers expected"),
    (lambda p: p.topo.L.__setitem__((1, 2, 3), 0.5), "topo.L: presence values of 0 or 1"),
    (lambda p: setattr(p.amounts, "q", [1.0] * 5), "amounts.q: shape 6 expected (N = 6)"),
    (lambda p: setattr(p.amounts, "strength", np.ones((6, 2))), "amounts.strength: shape 7 x 2"),
    (lambda p: setattr(p.amounts, "expansion", [1, 2, 3, 4, 5, 6, -1]),
     "amounts.expansion: whole numbers"),
    (lambda p: setattr(p.sizes, "c1", [1.0, np.inf]), "sizes.c1: finite numbers expected"),
    (lambda p: setattr(p.sizes, "theta", [1, 2]), "sizes.theta: shape () expected"),
    (lambda p: setattr(p, "build", "macos"), "build: \"linux\" or \"windows\" expected"),
])
def test_validation_names_the_field(change, message):
    plant = pk.Plant.load(SMALL)
    change(plant)
    with pytest.raises(pk.PlantError) as error:
        plant.validate()
    assert message in str(error.value)
    with pytest.raises(pk.PlantError):
        pk.simulate(plant)


@pytest.mark.parametrize("text, message", [
    ("{", "not JSON"),
    ("[]", "parameters: an object expected"),
    ('{"topo": {}}', "topo: missing \"N\""),
    ('{"topo": {"request": 3}, "amounts": {}, "sizes": {}}', "topo.request: a path expected"),
    ('{"topo": {"request": "nowhere.json"}}', "topo.request: cannot read"),
])
def test_unreadable_parameter_files(text, message, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(pk.PlantError) as error:
        pk.Plant.load(path)
    assert message in str(error.value) and str(path) in str(error.value)


def test_bad_values_and_paths_name_the_field():
    plant = pk.Plant.load(SMALL)
    cases = [
        (lambda: setattr(plant.topo, "T", [[1, 2], [3]]), "topo.T: numbers in nested lists"),
        (lambda: plant.set("sizes.c2[5]", 1.0), "sizes.c2[5]: index outside 2"),
        (lambda: plant.set("sizes.c2[0]", "big"), "sizes.c2[0]: a number expected"),
        (lambda: plant.get("sizes.theta[0]"), "sizes.theta[0]: index outside ()"),
        (lambda: plant.get("sizes.c2[x]"), "sizes.c2[x]: indices in brackets expected"),
        (lambda: plant.get("leaves.c2"), "a path starts with topo., amounts. or sizes."),
    ]
    for action, message in cases:
        with pytest.raises(pk.PlantError) as error:
            action()
        assert message in str(error.value)
    assert plant == pk.Plant.load(SMALL)


def test_plant_fields_document_meaning_and_units():
    doc = pk.Topology.T.__doc__
    assert "duration of physiological age j" in doc and "[cycles]" in doc
    assert "[growth units per cycle]" in pk.Topology.rho.__doc__
    assert "lambda" in pk.Amounts.__doc__ or "lam" in pk.Amounts.__doc__
    with pytest.raises(pk.PlantError, match="amounts has no parameter 'z'"):
        pk.Plant.load(SMALL).get("amounts.z")


def test_plot_and_command_line(tmp_path):
    out = tmp_path / "growth.png"
    done = subprocess.run([sys.executable, "-m", "phytokern", "simulate", SMALL, "--plot",
                           str(out)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "Organ amounts per cycle" in done.stdout
    with open(out, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert os.path.getsize(out) > 10000
    # The numbers printed are the simulation's.
    result = pk.simulate(pk.Plant.load(SMALL))
    last = done.stdout.strip().splitlines()[-2].split()
    assert int(last[0]) == 6
    assert np.allclose([float(v) for v in last[1:]], result.kind_totals[-1], rtol=1e-4)
    bad = subprocess.run([sys.executable, "-m", "phytokern", "simulate", str(tmp_path / "no.json")],
                         capture_output=True, text=True, timeout=60)
    assert bad.returncode == 2 and "cannot read" in bad.stderr
