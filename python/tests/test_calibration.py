"""Calibration: known parameters recovered from synthetic observations, the
first step set up as PSO_fit expects, and the same result from the same seed
on a local process pool and on a Dask cluster."""

import concurrent.futures
import subprocess
import sys

import numpy as np
import pytest

import phytokern as pk
import phytokern.__main__ as cli
from conftest import source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
EXAMPLE = source_path("python", "examples", "calibration.json")
PATHS = ["amounts.strength[0][0]", "amounts.strength[2][1]"]
TRUTH = [1.3, 0.45]
LOWER, UPPER = [0.1, 0.05], [3.0, 2.0]


@pytest.fixture(scope="module")
def objective():
    plant = pk.Plant.load(SMALL)
    observed = pk.simulate(plant.with_values(dict(zip(PATHS, TRUTH)))).kind_totals
    return pk.PlantObjective(plant, PATHS, observed)


@pytest.fixture(scope="module")
def pool():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as executor:
        yield executor


def run(objective, executor, seed=11, particles=12, iterations=30):
    return pk.calibrate(objective, LOWER, UPPER, particles=particles, iterations=iterations,
                        seed=seed, executor=executor)


def test_recovers_known_parameters(objective, pool):
    result = run(objective, pool)
    assert np.allclose(result.position, TRUTH, rtol=0.02), result
    assert result.value == objective(result.position)
    assert result.evaluations == 12 * 30
    assert result.history.shape == (30,) and np.all(np.diff(result.history) <= 0)
    assert result.best_positions.shape == (30, 2)
    assert np.array_equal(result.best_positions[-1], result.position)
    assert objective(TRUTH) == 0.0
    assert repr(result).endswith("evaluations=360, history[30], best_positions[30, 2])")


def test_same_seed_same_run_and_another_seed_another(objective, pool):
    a = run(objective, pool, iterations=8)
    b = run(objective, pool, iterations=8)
    c = run(objective, pool, seed=12, iterations=8)
    assert np.array_equal(a.history, b.history) and np.array_equal(a.position, b.position)
    assert not np.array_equal(a.history, c.history)


def test_first_iteration_takes_the_best_initial_particle(objective):
    seen = []

    class Recording:
        def __call__(self, x):
            seen.append(x.copy())
            return objective(x)

    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as executor:
        result = pk.calibrate(Recording(), LOWER, UPPER, particles=5, iterations=1, seed=3,
                              executor=executor)
    values = [objective(x) for x in seen]
    assert len(seen) == 5
    assert result.value == min(values)
    assert np.array_equal(result.position, seen[int(np.argmin(values))])
    for x in seen:
        assert np.all(x >= LOWER) and np.all(x <= UPPER)


def test_an_objective_of_a_path_is_refused_by_type():
    with pytest.raises(TypeError, match="plant must be a phytokern.Plant, not str"):
        pk.PlantObjective(SMALL, PATHS, np.zeros((6, 7)))


@pytest.mark.parametrize("kwargs, match", [
    ({"lower": [1.0], "upper": [1.0]}, "lower < upper"),
    ({"lower": [0.0, 0.0], "upper": [1.0]}, "the same number of bounds"),
    ({"lower": [0.0], "upper": [np.inf]}, "finite bounds"),
    ({"particles": 0}, "particles"),
    ({"iterations": 2.5}, "iterations"),
    ({"seed": 1.5}, "seed"),
])
def test_bad_settings_are_refused(kwargs, match):
    settings = {"lower": [0.0], "upper": [1.0], "particles": 2, "iterations": 2}
    settings.update(kwargs)
    with pytest.raises(ValueError, match=match):
        pk.calibrate(abs, settings.pop("lower"), settings.pop("upper"), **settings)


def test_dask_cluster_gives_the_local_pool_result(objective, pool):
    distributed = pytest.importorskip("distributed")
    local = run(objective, pool, iterations=10)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        remote = run(objective, client, iterations=10)
        assert np.array_equal(remote.history, local.history)
        assert np.array_equal(remote.position, local.position)
        # Another run on the same client, with the same objective sent again.
        again = run(objective, client, iterations=10)
        assert np.array_equal(again.history, local.history)
        # The command line on the same scheduler.
        done = subprocess.run([sys.executable, "-m", "phytokern", "calibrate", EXAMPLE,
                               "--scheduler", cluster.scheduler_address],
                              capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "40/40" in done.stderr and "Dask cluster" in done.stderr
    # The same file on two local processes prints the same fit.
    local_run = subprocess.run([sys.executable, "-m", "phytokern", "calibrate", EXAMPLE,
                                "--workers", "2"], capture_output=True, text=True, timeout=120)
    assert local_run.returncode == 0, local_run.stderr
    fit_lines = lambda out: [line for line in out.splitlines() if " = " in line or "Best" in line]
    strip_time = lambda lines: [line.split(" in ")[0] for line in lines]
    assert strip_time(fit_lines(local_run.stdout)) == strip_time(fit_lines(done.stdout))
    fitted = {line.split(" = ")[0].strip(): float(line.split(" = ")[1].split()[0])
              for line in done.stdout.splitlines() if " = " in line}
    assert fitted.keys() == {"amounts.strength[0][0]", "amounts.strength[2][1]",
                             "amounts.strength[5][0]"}
    assert abs(fitted["amounts.strength[0][0]"] - 1.3) < 0.05


@pytest.mark.parametrize("example, message", [
    ("{", "not JSON"),
    ('{"plant": 3}', "plant: a path or a parameter object expected"),
    ('{"plant": "PLANT", "fit": {}}', "fit: an object of parameter paths"),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, "1"]}}', "fit.amounts.lambda: [lower, upper]"),
    ('{"plant": "PLANT", "fit": {"amounts.nothing": [0, 1]}}', '"amounts.nothing": no such parameter'),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, 1]}}', "\"observed\" or \"truth\" expected"),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, 1]}, "truth": {}}',
     "truth: no value for amounts.lambda"),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, 1]}, "observed": [[1, 2]]}',
     "observed: shape (6, 7) expected"),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, 1]}, "truth": {"amounts.lambda": 0.5},'
     ' "particles": 2.5}', "particles: a whole number expected"),
])
def test_calibration_files_that_cannot_run(example, message, tmp_path, capsys):
    path = tmp_path / "example.json"
    path.write_text(example.replace("PLANT", SMALL))
    assert cli.main(["calibrate", str(path)]) == 2
    err = capsys.readouterr().err
    assert message in err and str(path) in err, err
