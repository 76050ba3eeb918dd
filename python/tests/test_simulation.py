"""The modeller's layer: Plant read, written and checked; simulate against
plant-simulation; the growth plot and the command line."""

import json
import re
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
    # The per-cycle views are the host's arrays rearranged; the host's
    # symbols name the same arrays as the client's names.
    n, kind, age = 3, 2, 1
    assert result.T is result.totals and result.Q is result.amounts and result.R is result.spread
    assert result.by_cycle("totals")[n, kind, age] == result.totals[kind, age, n]
    assert np.array_equal(result.kind_totals, result.totals.sum(axis=1).T)
    assert result.size("Y0")[n, age, 2] == result.sizes["Y0"][age, 2, n] == result.Y0[age, 2, n]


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
    (lambda p: setattr(p.topo, "N", 0), "topo.N = 0: a whole number from 1 to 60 expected"),
    (lambda p: setattr(p.topo, "P", 2.5), "topo.P = 2.5: a whole number from 1 to 6 expected"),
    (lambda p: setattr(p.topo, "S", 101), "topo.S = 101: a whole number from 1 to 100 expected"),
    (lambda p: setattr(p.topo, "T", [1, 2, 3]), "topo.T: 2 expected (P = 2), got 3"),
    (lambda p: setattr(p.topo, "E", np.ones((2, 5))), "topo.E: 2 x 6 expected (P = 2), got 2 x 5"),
    (lambda p: p.topo.R.__setitem__((0, 0, 0), np.nan), "topo.R[0][0][0] = nan: a finite number"),
    (lambda p: p.sizes.r0.__setitem__(1, 0.0), "sizes.r0[1] = 0: a divisor above 0 expected"),
    (lambda p: setattr(p.amounts, "lam", 1.5), "amounts.lambda = 1.5: a share from 0 to 1 expected"),
    (lambda p: setattr(p.amounts, "q", [1.0] * 5), "amounts.q: 6 expected (N = 6), got 5"),
    (lambda p: setattr(p.amounts, "strength", np.ones((6, 2))),
     "amounts.weights.strength: 7 x 2 expected (P = 2), got 6 x 2"),
    (lambda p: setattr(p.amounts, "expansion", [1, 2, 3, 4, 5, 6, -1]),
     "amounts.weights.expansion[6] = -1: a whole number of cycles"),
    (lambda p: setattr(p.sizes, "c1", [1.0, np.inf]), "sizes.c1[1] = inf: a finite number expected"),
    (lambda p: setattr(p.sizes, "theta", [1, 2]), "sizes.theta: a number expected, got 2"),
    (lambda p: setattr(p, "build", "macos"), "build: \"linux\" or \"windows\" expected"),
    (lambda p: setattr(p, "build", b"linux"), "build: \"linux\" or \"windows\" expected"),
    (lambda p: p.set("topo.rho[1]", 9.0), "topo.rho[1] = 9"),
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
        (lambda: plant.set("sizes.c2[5]", 1.0), '"sizes.c2[5]": index outside 2'),
        (lambda: plant.set("sizes.c2[0]", "big"), "sizes.c2[0]: a number expected"),
        (lambda: plant.set("sizes.c2[0]", float("nan")), "sizes.c2[0] = nan: a finite number expected"),
        (lambda: plant.get("sizes.theta[0]"), '"sizes.theta[0]": index outside a number'),
        (lambda: plant.get("sizes.c2[x]"), '"sizes.c2[x]": indices in brackets expected'),
        (lambda: plant.get("leaves.c2"), '"leaves.c2": no such parameter'),
        (lambda: plant.get("c2"), "a path starts with topo., amounts. or sizes."),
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
    with pytest.raises(pk.PlantError, match='"amounts.z": no such parameter'):
        pk.Plant.load(SMALL).get("amounts.z")
    with pytest.raises(AttributeError, match="amounts has no parameter 'z'"):
        pk.Plant.load(SMALL).amounts.z = 1.0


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


def test_with_cycles_extends_or_cuts_the_per_cycle_biomass():
    plant = pk.Plant()
    q = plant.amounts.q.copy()
    longer, shorter = plant.with_cycles(24), plant.with_cycles(12)
    assert (longer.N, shorter.N, plant.N) == (24, 12, 20)
    assert np.array_equal(longer.amounts.q, np.concatenate([q, [q[-1]] * 4]))
    assert np.array_equal(shorter.amounts.q, q[:12])
    assert np.array_equal(plant.amounts.q, q)
    assert longer.topo == plant.topo.__class__(longer) and longer.sizes == plant.sizes
    result = pk.simulate(shorter)
    assert result.totals.shape == (7, 6, 12)
    # The first cycles do not depend on the later ones.
    full = pk.simulate(plant)
    assert_bits_equal(result.totals, full.totals[:, :, :12], "the first 12 cycles")
    with pytest.raises(pk.PlantError, match="N = 61: a whole number from 1 to 60"):
        plant.with_cycles(61)
    with pytest.raises(TypeError, match="N: an int expected"):
        plant.with_cycles(20.0)


def test_results_by_name():
    plant = pk.Plant.load(SMALL)
    everything = pk.simulate(plant, results="all")
    assert everything.names == tuple(name for name, _, _ in pk.simulation.RESULTS)
    topo = pk.topology(plant)
    for name, array in zip(("units", "kind0_sums", "kind0_totals", "organs"), topo):
        assert_bits_equal(getattr(everything, name), array, name)
        assert getattr(topo, name) is array
    state = pk.simulate(plant, results=["T", "Y0"])
    assert state.names == ("totals", "Y0")
    assert_bits_equal(state["T"], everything.totals, "totals")
    with pytest.raises(AttributeError, match="results=\\['organs'"):
        state.organs
    with pytest.raises(ValueError, match="results: no result 'leaves'"):
        pk.simulate(plant, results=["leaves"])
    with pytest.raises(TypeError, match="results"):
        pk.simulate(plant, results="totals")


def test_results_say_their_dimensions():
    plant = pk.Plant.load(SMALL)
    result = pk.simulate(plant)
    text = repr(result)
    assert "object at 0x" not in text
    assert text.startswith("SimulationResult(Plant(build='linux', N=6, P=2, S=1), totals[7, 2, 6],")
    assert "amounts[7, 2, 6, 6]" in text and "Z2[2, 6, 6, 6]" in text
    assert repr(pk.topology(plant)) == ("TopologyResult(U[2, 6, 6, 6, 2, 1], V[2, 6, 6, 6, 1],"
                                        " W[2, 6, 6, 1], O[8, 2, 6, 6, 6, 2, 1])")
    assert repr(plant.topo).startswith("Topology(N=6.0, P=2.0, S=1.0, T=[2],")


@pytest.mark.parametrize("call", [pk.simulate, pk.topology])
def test_a_plant_of_the_wrong_type_is_named(call):
    with pytest.raises(TypeError, match="plant must be a phytokern.Plant, not str"
                                        " \\(read a parameter file with Plant.load"):
        call("x.json")
    with pytest.raises(TypeError, match="not dict"):
        call({"topo": {}})
    with pytest.raises(TypeError, match="path: a path \\(str or os.PathLike\\) expected, not int"):
        pk.Plant.load(3)


def test_version():
    with open(source_path("CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)
    assert pk.__version__ == version
    done = subprocess.run([sys.executable, "-m", "phytokern", "--version"], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0 and done.stdout == f"phytokern {version}\n", done


def test_command_line_into_a_closed_pipe():
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run([sys.executable, "-m", "phytokern", "simulate", REALISTIC],
                              stdout=writer, stderr=subprocess.PIPE, text=True, timeout=120)
    finally:
        os.close(writer)
    assert "Traceback" not in done.stderr and "BrokenPipeError" not in done.stderr, done.stderr
    assert done.returncode == 1
