"""Calibration: known parameters recovered from synthetic observations, the
same bits from the same seed on every executor and number of workers,
stopped runs (by the callback, by SIGINT) resumed to the uninterrupted
result, refusals counted, bad values and bad arguments reported, topology
reuse bit for bit, and the command line."""

import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from scipy.optimize import OptimizeResult

import phytokern as pk
import phytokern.__main__ as cli
from conftest import assert_bits_equal, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
EXAMPLE = source_path("python", "examples", "calibration.json")
PATHS = ["amounts.strength[0][0]", "amounts.strength[2][1]"]
TRUTH = [1.3, 0.45]
LOWER, UPPER = [0.1, 0.05], [3.0, 2.0]
BOUNDS = {"amounts.strength[2][1]": (0.05, 2.0), "amounts.strength[0][0]": (0.1, 3.0)}
HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def objective():
    plant = pk.Plant.load(SMALL)
    observed = pk.simulate(plant.with_values(dict(zip(PATHS, TRUTH)))).kind_totals
    return pk.PlantObjective(plant, PATHS, observed)


def run(objective, executor=2, seed=11, particles=12, iterations=30, **kwargs):
    return pk.calibrate(objective, BOUNDS, particles=particles, iterations=iterations,
                        seed=seed, executor=executor, **kwargs)


def same_bits(a, b):
    """Every start's best and history, and the result's, bit for bit."""
    assert a.nit == b.nit and a.nfev == b.nfev and len(a.starts) == len(b.starts)
    for x, y in zip(a.starts + [a], b.starts + [b]):
        assert_bits_equal(np.asarray(x.x), np.asarray(y.x), "x")
        assert_bits_equal(np.array([x.fun]), np.array([y.fun]), "fun")
        assert_bits_equal(np.asarray(x.history), np.asarray(y.history), "history")


def test_recovers_known_parameters_as_an_optimize_result(objective):
    result = run(objective)
    assert isinstance(result, OptimizeResult)
    assert np.allclose(result.x, TRUTH, rtol=0.02), result
    assert result.fun == objective(result.x)
    assert (result.nfev, result.nit, result.nrefused) == (360, 30, 0)
    # The default patience needs more than 30 iterations to see it settle.
    assert (result.success, result.status) == (False, 4)
    assert result.message == ("the iteration limit (30) ended the run before the best value"
                              " settled: the run was too short for the patience (30 iterations)")
    # Both parameters change the objective; the screen's evaluations are apart.
    assert (result.insensitive, result.nscreen, result.horizon) == ([], 9, 30)
    assert result.names == PATHS  # the objective's order, not the dict's
    assert result.parameters == dict(zip(PATHS, result.x))
    assert result.history.shape == (30,) and np.all(np.diff(result.history) <= 0)
    assert np.array_equal(result.best_positions[-1], result.x)
    assert result.batch >= 1 and result.task_cost > 0 and result.evaluation_time > 0
    assert objective(TRUTH) == 0.0
    # The same run from arrays of bounds.
    same_bits(result, pk.calibrate(objective, LOWER, UPPER, particles=12, iterations=30,
                                   seed=11, executor=2))


def test_first_iteration_takes_the_best_initial_particle(objective):
    seen = []

    class Recording:  # not picklable: a thread pool runs it as it is
        def __call__(self, x):
            seen.append(x.copy())
            return objective(x)

    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as executor:
        result = pk.calibrate(Recording(), [(0.1, 3.0), (0.05, 2.0)], particles=5,
                              iterations=1, seed=3, executor=executor, screen=False)
    values = [objective(x) for x in seen]
    assert len(seen) == 5
    assert result.fun == min(values)
    assert np.array_equal(result.x, seen[int(np.argmin(values))])
    for x in seen:
        assert np.all(x >= LOWER) and np.all(x <= UPPER)


def test_the_same_seed_gives_the_same_bits_on_every_executor(objective):
    settings = dict(particles=10, iterations=8, starts=3, seed=2**64 - 1)
    reference = run(objective, executor=1, **settings)
    assert len({s.fun for s in reference.starts}) == 3  # independent starts
    for executor in (4, None):
        same_bits(reference, run(objective, executor=executor, **settings))
    # The default pool is started once and reused.
    pids = pk.calibration._default_pool.pids()
    same_bits(reference, run(objective, executor=None, batch=3, **settings))
    assert pk.calibration._default_pool.pids() == pids
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        same_bits(reference, run(objective, executor=pool, **settings))
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as threads:
        same_bits(reference, run(objective, executor=threads, **settings))
    assert not np.array_equal(reference.x, run(objective, executor=2, **{**settings, "seed": 5}).x)
    distributed = pytest.importorskip("distributed")
    for workers in (2, 4):
        with pk.dask_client(workers) as client:
            assert sum(client.nthreads().values()) == workers
            same_bits(reference, run(objective, executor=client, **settings))
            # Again on the same client: the objective is scattered once.
            same_bits(reference, run(objective, executor=client, **settings))
            assert len([k for k in pk.calibration._pool._scattered if k[0] == client.id]) == 1
            if workers == 2:
                done = subprocess.run([sys.executable, "-m", "phytokern", "calibrate", EXAMPLE,
                                       "--scheduler", client.cluster.scheduler_address],
                                      capture_output=True, text=True, timeout=120)
                assert done.returncode == 3, done.stderr  # ran to the limit: no success
                assert "40/40" in done.stderr and "Dask cluster" in done.stderr
                assert "Throughput:" in done.stdout and "on 2 workers (Dask)" in done.stdout
    assert isinstance(distributed.Client, type)


@pytest.mark.parametrize("stop_after", [3, 7])
def test_a_run_stopped_by_its_callback_resumes_to_the_uninterrupted_result(objective, tmp_path,
                                                                           stop_after):
    settings = dict(particles=10, iterations=10, starts=2, seed=99)
    whole = run(objective, **settings)
    path = tmp_path / "run.ckpt"
    seen = []

    def stop(intermediate):
        seen.append(intermediate.nit)
        assert isinstance(intermediate, OptimizeResult) and intermediate.fun == whole.history[
            intermediate.nit - 1]
        return intermediate.nit == stop_after

    part = run(objective, callback=stop, checkpoint=path, **settings)
    assert seen == list(range(1, stop_after + 1))
    assert (part.nit, part.success, part.status) == (stop_after, False, 1)
    assert "stopped by the callback" in part.message
    assert part.fun == whole.history[stop_after - 1]
    # Resumed on another number of workers, writing the checkpoint on.
    resumed = run(objective, executor=3, resume=path, checkpoint=path, **settings)
    same_bits(whole, resumed)
    assert (resumed.status, resumed.message) == (whole.status, whole.message)
    # A finished checkpoint gives the result again; other settings are refused.
    same_bits(whole, run(objective, resume=path, **settings))
    with pytest.raises(ValueError, match="resume: the checkpoint was written by a run of"
                                         " another particles"):
        run(objective, resume=path, **{**settings, "particles": 11})


SIGINT_SCRIPT = textwrap.dedent("""
    import json, os, signal, sys, time
    sys.path.insert(0, {here!r})
    import numpy as np, phytokern as pk
    from test_calibration import BOUNDS, PATHS, TRUTH, SMALL
    plant = pk.Plant.load(SMALL)
    observed = pk.simulate(plant.with_values(dict(zip(PATHS, TRUTH)))).kind_totals
    objective = pk.PlantObjective(plant, PATHS, observed)
    stop_after, path = int(sys.argv[1]), sys.argv[2]
    def interrupt(intermediate):
        if intermediate.nit == stop_after:
            print(json.dumps({{"pids": pk.calibration._default_pool.pids(),
                               "at": time.monotonic()}}), flush=True)
            os.killpg(os.getpgrp(), signal.SIGINT)  # Ctrl-C: the whole group
            time.sleep(0.05)
    try:
        pk.calibrate(objective, BOUNDS, particles=10, iterations=10, starts=2, seed=99,
                     executor=3, callback=interrupt, checkpoint=path)
    except KeyboardInterrupt:
        print(json.dumps({{"interrupted": time.monotonic()}}), flush=True)
""")


@pytest.mark.parametrize("stop_after", [2, 6])
def test_sigint_ends_every_worker_and_the_checkpoint_resumes(objective, tmp_path, stop_after):
    path = tmp_path / "run.ckpt"
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", SIGINT_SCRIPT.format(here=HERE),
                           str(stop_after), str(path)], capture_output=True, text=True,
                          timeout=120, start_new_session=True)
    ended = time.monotonic()
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 2 and "interrupted" in lines[1], done.stdout
    assert lines[1]["interrupted"] - lines[0]["at"] < 1.0
    assert ended - started < 60
    for pid in lines[0]["pids"]:
        assert not os.path.exists(f"/proc/{pid}") or \
            open(f"/proc/{pid}/stat").read().split()[2] == "Z", f"worker {pid} still runs"
    whole = run(objective, particles=10, iterations=10, starts=2, seed=99)
    resumed = run(objective, particles=10, iterations=10, starts=2, seed=99, resume=path)
    same_bits(whole, resumed)


class FailsAbove:
    """Raises ZeroDivisionError where x[0] > limit."""

    def __init__(self, limit):
        self.limit = limit

    def __call__(self, x):
        if x[0] > self.limit:
            raise ZeroDivisionError("too far")
        return float(np.sum(x ** 2))


def always_nan(x):
    return float("nan")


def test_refused_plants_are_counted_and_other_errors_stop_with_the_position():
    plant = pk.Plant.load(SMALL)
    paths = ["topo.rho[1]", "amounts.strength[0][0]"]
    observed = pk.simulate(plant.with_values({"topo.rho[1]": 1.0,
                                              "amounts.strength[0][0]": 1.3})).kind_totals
    objective = pk.PlantObjective(plant, paths, observed)
    result = pk.calibrate(objective, {"topo.rho[1]": (0.5, 3.0),
                                      "amounts.strength[0][0]": (0.1, 3.0)},
                          particles=10, iterations=6, seed=4, executor=2)
    assert result.status == 4 and result.nit == 6 and np.isfinite(result.fun)
    assert 0 < result.nrefused < result.nfev
    assert result.refusal.startswith("PlantError: topo.rho[1] = ") and "at x = [" in result.refusal
    assert f"{result.nrefused} evaluation(s) refused by the model" in result.message
    # The same count and first message on another executor.
    again = pk.calibrate(objective, {"topo.rho[1]": (0.5, 3.0),
                                     "amounts.strength[0][0]": (0.1, 3.0)},
                         particles=10, iterations=6, seed=4, executor=1, batch=4)
    assert (again.nrefused, again.refusal) == (result.nrefused, result.refusal)
    with pytest.raises(pk.ObjectiveError, match=r"objective raised ZeroDivisionError at x = \[") as e:
        pk.calibrate(FailsAbove(0.5), [(0.0, 1.0)] * 2, particles=8, iterations=3, seed=1,
                     executor=2)
    assert e.value.position[0] > 0.5 and "too far" in str(e.value)


class WithGaps:
    """A misfit that left 3 observations out as gaps."""
    gaps = 3

    def __call__(self, x):
        return float(np.sum(x ** 2))


def test_nan_objectives_are_reported_and_gaps_are_not_fatal():
    with pytest.warns(RuntimeWarning, match="no evaluation gave a finite value"):
        result = pk.calibrate(always_nan, [(0.0, 1.0)], particles=4, iterations=2, seed=1,
                              executor=1)
    assert not result.success and result.status == 2 and result.nonfinite == result.nfev == 8
    assert result.insensitive == []  # NaN everywhere says nothing of the parameter
    result = pk.calibrate(WithGaps(), [(0.0, 1.0)], particles=4, iterations=40, seed=1,
                          executor=1, fun_target=1.0)
    assert (result.success, result.status) == (True, 3) and result.fun <= 1.0
    assert "3 observation(s) were gaps, left out of the misfit" in result.message


@pytest.mark.parametrize("kwargs, error, match", [
    ({"bounds": [(1.0, 1.0)]}, ValueError, "lower < upper"),
    ({"bounds": [0.0, 0.0], "upper": [1.0]}, ValueError, "the same number of bounds"),
    ({"bounds": [(0.0, np.inf)]}, ValueError, "finite bounds"),
    ({"particles": 0}, ValueError, "particles"),
    ({"particles": 10**9}, ValueError, r"particles: 1000000000 particles .* at most \d+ particles"),
    ({"iterations": 2.5}, ValueError, "iterations"),
    ({"starts": 0}, ValueError, "starts"),
    ({"seed": 1.5}, ValueError, "seed"),
    ({"seed": 2**64}, ValueError, "seed: a whole number from 0 to 18446744073709551615"),
    ({"seed": -1}, ValueError, "seed"),
    ({"executor": "dask"}, TypeError, "executor: None .* not str 'dask'"),
    ({"executor": 0}, ValueError, "executor: a number of worker processes of 1 or more"),
    ({"callback": 3}, TypeError, "callback"),
    ({"velocity": 0}, ValueError, "velocity"),
    ({"tol": -1e-9}, ValueError, "tol: a finite number of 0 or more expected"),
    ({"tol": np.inf}, ValueError, "tol: a finite number"),
    ({"patience": 0}, ValueError, "patience: a whole number of 1 or more"),
    ({"fun_target": np.nan}, ValueError, "fun_target: a number expected, got nan"),
    ({"horizon": 1}, ValueError, r"horizon: the inertia schedule's length, at least iterations"
                                 r" \(2\), expected, got 1"),
    ({"screen": "no"}, TypeError, "screen: True or False expected, not 'no'"),
    ({"checkpoint": "/nonexistent/folder/run.ckpt"}, ValueError, "checkpoint: /nonexistent/folder"),
    ({"resume": "/nonexistent/run.ckpt"}, ValueError, "resume: cannot read"),
])
def test_bad_arguments_are_refused_before_any_work(kwargs, error, match):
    calls = []
    settings = {"bounds": [(0.0, 1.0)], "particles": 2, "iterations": 2}
    settings.update(kwargs)
    with concurrent.futures.ThreadPoolExecutor(1) as threads:
        settings.setdefault("executor", threads)
        with pytest.raises(error, match=match):
            pk.calibrate(lambda x: calls.append(x) or 0.0, settings.pop("bounds"), **settings)
    assert calls == []


def test_named_bounds_must_name_the_objectives_parameters(objective):
    with pytest.raises(ValueError, match="'amounts.lambda' is not one"):
        pk.calibrate(objective, {**BOUNDS, "amounts.lambda": (0, 1)}, executor=1)
    with pytest.raises(ValueError, match="'amounts.strength\\[0\\]\\[0\\]' has no bounds"):
        pk.calibrate(objective, {"amounts.strength[2][1]": (0, 1)}, executor=1)
    with pytest.raises(TypeError, match="plant must be a phytokern.Plant, not str"):
        pk.PlantObjective(SMALL, PATHS, np.zeros((6, 7)))


def test_topology_reuse_gives_the_bits_of_a_whole_simulation():
    plant = pk.Plant()  # the realistic plant, N = 20
    pk.topology_cache(clear=True)
    changed = [plant.with_values({"amounts.lambda": 0.31, "sizes.e1[2]": 0.4, "sizes.r0[1]": 1.7}),
               plant.with_values({"amounts.strength[1][0]": 0.9})]
    for p in changed:
        whole = pk.simulate(p, results="all")
        reused = pk.simulate(p, results="all", reuse_topology=True)
        for name in whole.names:
            assert_bits_equal(reused[name], whole[name], name)
    info = pk.topology_cache()
    assert (info.kept, info.hits, info.misses) == (1, 1, 1)
    # Another topology is computed, kept beside the first; capacity 0 keeps none.
    other = plant.with_values({"topo.rho[5]": 0.5})
    assert_bits_equal(pk.simulate(other, reuse_topology=True).totals, pk.simulate(other).totals,
                      "totals")
    assert pk.topology_cache()[:4] == (2, 4, 1, 2)
    assert pk.topology_cache(capacity=0).kept == 0
    pk.simulate(other, reuse_topology=True)
    assert pk.topology_cache(capacity=4, clear=True) == (0, 4, 0, 0)
    # A plant kept beside a topology is still validated.
    pk.simulate(plant, reuse_topology=True)
    with pytest.raises(pk.PlantError, match="amounts.lambda = inf"):
        pk.simulate(plant.with_values({"amounts.lambda": np.inf}), reuse_topology=True)
    pk.topology_cache(clear=True)


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "phytokern", "calibrate", *args],
                          capture_output=True, text=True, timeout=120)


def test_the_command_line_runs_resumes_and_refuses_bad_options(tmp_path):
    path = tmp_path / "run.ckpt"
    done = run_cli(EXAMPLE, "--workers", "2", "--starts", "2", "--checkpoint", str(path))
    assert done.returncode == 3, done.stderr  # ran to the limit: no success
    assert "2 start(s) of 24 particles" in done.stderr and "40/40" in done.stderr
    fitted = {line.split(" = ")[0].strip(): float(line.split(" = ")[1].split()[0])
              for line in done.stdout.splitlines() if line.startswith("  ")}
    assert abs(fitted["amounts.strength[0][0]"] - 1.3) < 0.05
    assert "Throughput:" in done.stdout and "on 2 workers (local pool)" in done.stdout
    assert "\nSuccess: no (the iteration limit (40) ended the run before the best value" \
        " settled" in done.stdout
    again = run_cli(EXAMPLE, "--workers", "1", "--starts", "2", "--resume", str(path))
    assert again.returncode == 3, again.stderr
    best = lambda out: [line for line in out.splitlines()
                        if line.startswith(("  ", "Success:"))]
    assert best(again.stdout) == best(done.stdout)
    # Stopped early by the tolerance: the progress bar's line still ends.
    early = run_cli(EXAMPLE, "--workers", "2", "--patience", "3", "--tol", "1e-3")
    assert early.returncode == 0, early.stderr
    assert "Success: yes (converged at iteration " in early.stdout
    nit = int(early.stdout.split("converged at iteration ")[1].split(":")[0])
    assert nit < 40 and f" {nit}/40  best " in early.stderr and early.stderr.endswith("\n")
    bad_bounds = tmp_path / "bad.json"
    example = json.load(open(EXAMPLE))
    example["plant"] = SMALL
    example["fit"]["amounts.strength[0][0]"] = [3.0, 0.1]
    bad_bounds.write_text(json.dumps(example))
    for args, message in [
        (["--workers", "-3"], "argument --workers: 1 or more expected, got -3"),
        (["--starts", "x"], "argument --starts: a whole number expected, got 'x'"),
        (["--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], "one or the other"),
        (["--resume", str(tmp_path / "none")], "resume: cannot read"),
        (["--starts", "3", "--resume", str(path)], "another starts"),
        (["--tol", "-1"], "tol: a finite number of 0 or more expected, got -1.0"),
        (["--patience", "0"], "argument --patience: 1 or more expected, got 0"),
        (["--horizon", "39"], "horizon: the inertia schedule's length, at least iterations (40),"
                              " expected, got 39"),
        (["--horizon", "50", "--resume", str(path)], "another horizon (40, not 50)"),
    ]:
        out = run_cli(EXAMPLE, *args)
        assert out.returncode == 2 and message in out.stderr, (args, out.stderr)
        assert "Traceback" not in out.stderr
    out = run_cli(str(bad_bounds))
    assert out.returncode == 2 and "fit.amounts.strength[0][0]: lower < upper" in out.stderr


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
     "(6, 7)"),
    ('{"plant": "PLANT", "fit": {"amounts.lambda": [0, 1]}, "truth": {"amounts.lambda": 0.5},'
     ' "particles": 2.5}', "particles: a whole number expected"),
])
def test_calibration_files_that_cannot_run(example, message, tmp_path, capsys):
    path = tmp_path / "example.json"
    path.write_text(example.replace("PLANT", SMALL))
    assert cli.main(["calibrate", str(path)]) == 2
    err = capsys.readouterr().err
    assert message in err and str(path) in err, err
