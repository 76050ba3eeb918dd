"""Where a calibration stops and what its result says: converged (by the
tolerance or the target) at the first iteration where the rule holds on the
best values of the run that never stops, the iteration limit otherwise, the
same stop after a resume; runs extended from a checkpoint of a longer
horizon to the bits of a longer run; defaults that scale with the
parameters; names whatever the form of the bounds; and the screen that
names the parameters the objective does not see."""

import warnings

import numpy as np
import pytest
from scipy.optimize import Bounds

import phytokern as pk
from conftest import assert_bits_equal, source_path

BOX = [(0.0, 1.0)] * 3
SETTINGS = dict(particles=8, seed=21, executor=2, screen=False)
SMALL = source_path("examples", "simulation", "small-plant.json")
PATHS = ["amounts.strength[0][0]", "amounts.strength[2][1]"]


def sphere(x):
    """Least value 1 at 0.3 in every dimension: the tolerance is relative."""
    return float(np.sum((x - 0.3) ** 2) + 1.0)


def flat_in_second(x):
    return float((x[0] - 0.5) ** 2)


def same_bits(a, b, upto=None):
    """a's iterations bit for bit those of b (its first `upto` ones)."""
    upto = a.nit if upto is None else upto
    assert a.nit == upto and a.nfev == upto * b.nfev // b.nit
    for x, y in zip(a.starts + [a], b.starts + [b]):
        assert_bits_equal(np.asarray(x.history), np.asarray(y.history)[:upto], "history")
    assert_bits_equal(a.x, b.best_positions[upto - 1], "x")


@pytest.fixture(scope="module")
def endless():
    """The run that never stops on its own: every rule is read off its bests."""
    return pk.calibrate(sphere, BOX, iterations=60, tol=0, **SETTINGS)


def first(history, rule):
    return next((c for c in range(1, len(history) + 1) if rule(history, c)), None)


@pytest.mark.parametrize("options, status, rule", [
    ({"tol": 1e-6, "patience": 5}, 0,
     lambda h, c: c > 5 and h[c - 6] - h[c - 1] < 1e-6 * h[c - 1]),
    ({"tol": 1e-3, "patience": 2}, 0,
     lambda h, c: c > 2 and h[c - 3] - h[c - 1] < 1e-3 * h[c - 1]),
    ({"fun_target": 1.001, "tol": 0}, 3, lambda h, c: h[c - 1] <= 1.001),
    # The target is met before the tolerance would be.
    ({"fun_target": 1.001, "tol": 1e-6, "patience": 5}, 3, lambda h, c: h[c - 1] <= 1.001),
])
def test_a_run_that_converges_stops_at_the_first_iteration_its_rule_holds(endless, tmp_path,
                                                                          options, status, rule):
    at = first(endless.history, rule)
    assert at is not None and 3 < at < 60
    result = pk.calibrate(sphere, BOX, iterations=60, **SETTINGS, **options)
    same_bits(result, endless, at)
    assert (result.success, result.status) == (True, status)
    assert result.message.startswith(f"converged at iteration {at}: the best value fell by less"
                                     if status == 0 else f"the target 1.001 reached at iteration"
                                     f" {at}")
    # Stopped by the callback before it, then resumed on another executor:
    # the same stop, the same bits.
    path = tmp_path / "run.ckpt"
    part = pk.calibrate(sphere, BOX, iterations=60, checkpoint=path,
                        callback=lambda r: r.nit == at - 2, **SETTINGS, **options)
    assert (part.nit, part.status) == (at - 2, 1)
    resumed = pk.calibrate(sphere, BOX, iterations=60, resume=path,
                           **{**SETTINGS, "executor": 3}, **options)
    same_bits(resumed, endless, at)
    assert (resumed.status, resumed.message) == (result.status, result.message)
    # A checkpoint written past the stop (by a run without it) gives the stop.
    past = tmp_path / "past.ckpt"
    pk.calibrate(sphere, BOX, iterations=60, tol=0, checkpoint=past, **SETTINGS)
    again = pk.calibrate(sphere, BOX, iterations=60, resume=past, **SETTINGS, **options)
    same_bits(again, endless, at)
    assert again.message == result.message


def test_the_iteration_limit_before_the_best_value_settles_is_no_success(endless):
    h = endless.history
    assert first(h[:30], lambda h, c: c > 5 and h[c - 6] - h[c - 1] < 1e-6 * h[c - 1]) is None
    # The first 30 iterations of the endless run: its horizon.
    result = pk.calibrate(sphere, BOX, iterations=30, horizon=60, tol=1e-6, patience=5,
                          **SETTINGS)
    same_bits(result, endless, 30)
    assert (result.success, result.status) == (False, 4)
    assert result.message == (
        "the iteration limit (30) ended the run before the best value settled: it fell from"
        f" {h[24]:.6g} to {h[29]:.6g} over the last 5 iterations, not less than tol = 1e-06 of"
        " itself")
    unlimited = pk.calibrate(sphere, BOX, iterations=8, tol=0, **SETTINGS)
    assert (unlimited.success, unlimited.status) == (False, 4)
    assert unlimited.message == "the iteration limit (8) ended the run (tol = 0: no tolerance)"


def test_a_checkpoint_of_a_longer_horizon_extends_to_the_bits_of_the_longer_run(tmp_path):
    whole = pk.calibrate(sphere, BOX, iterations=40, tol=0, **SETTINGS)
    path = tmp_path / "run.ckpt"
    part = pk.calibrate(sphere, BOX, iterations=20, horizon=40, tol=0, checkpoint=path,
                        **SETTINGS)
    same_bits(part, whole, 20)
    assert part.horizon == 40
    # The inertia schedule is what changes with the horizon.
    short = pk.calibrate(sphere, BOX, iterations=20, tol=0, **SETTINGS)
    assert not np.array_equal(short.history, part.history)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning: these are the longer run's bits
        extended = pk.calibrate(sphere, BOX, iterations=40, tol=0, resume=path,
                                **{**SETTINGS, "executor": 3})
    same_bits(extended, whole)
    assert "uninterrupted" not in extended.message and extended.horizon == 40
    with pytest.raises(ValueError, match=r"resume: the checkpoint was written by a run of another"
                                         r" horizon \(40, not 50\)"):
        pk.calibrate(sphere, BOX, iterations=40, horizon=50, tol=0, resume=path, **SETTINGS)


def test_a_checkpoint_of_a_shorter_horizon_extends_and_says_so(tmp_path):
    path, on = tmp_path / "run.ckpt", tmp_path / "on.ckpt"
    short = pk.calibrate(sphere, BOX, iterations=10, tol=0, checkpoint=path, **SETTINGS)
    with pytest.warns(RuntimeWarning, match="extended from a checkpoint whose inertia schedule"
                                            " was 10 iterations long with one of 20 from"
                                            " iteration 10 on: not the bits of one"
                                            " uninterrupted run"):
        extended = pk.calibrate(sphere, BOX, iterations=20, tol=0, resume=path, checkpoint=on,
                                **SETTINGS)
    assert extended.nit == 20 and extended.horizon == 20
    assert_bits_equal(extended.history[:10], short.history, "history")
    assert "not the bits of one uninterrupted run" in extended.message
    # A run resumed from the extension says so too.
    again = pk.calibrate(sphere, BOX, iterations=20, tol=0, resume=on, **SETTINGS)
    assert_bits_equal(again.history, extended.history, "history")
    assert "resumed from an extended run: not the bits of one uninterrupted run" in again.message


@pytest.mark.parametrize("D, particles, iterations, patience", [
    (1, 20, 150, 30), (2, 20, 150, 30), (4, 40, 200, 40),
])
def test_defaults_scale_with_the_parameters(D, particles, iterations, patience):
    totals = []
    result = pk.calibrate(sphere, [(0.0, 1.0)] * D, seed=1, executor=2, screen=False,
                          progress=lambda it, total, best: totals.append(total),
                          callback=lambda r: True)
    assert (result.nit, result.nfev, totals) == (1, particles, [iterations])
    short = pk.calibrate(sphere, [(0.0, 1.0)] * D, iterations=2, seed=1, executor=2,
                         screen=False)
    assert short.message.endswith(f"too short for the patience ({patience} iterations)")


@pytest.fixture(scope="module")
def plant_objective():
    plant = pk.Plant.load(SMALL)
    observed = pk.simulate(plant.with_values(dict(zip(PATHS, [1.3, 0.45])))).kind_totals
    return pk.PlantObjective(plant, PATHS, observed)


@pytest.mark.parametrize("bounds, upper", [
    ({PATHS[1]: (0.05, 2.0), PATHS[0]: (0.1, 3.0)}, None),
    ([(0.1, 3.0), (0.05, 2.0)], None),
    (Bounds([0.1, 0.05], [3.0, 2.0]), None),
    ([0.1, 0.05], [3.0, 2.0]),
])
def test_a_plant_objective_names_the_result_whatever_the_bounds(plant_objective, bounds, upper):
    result = pk.calibrate(plant_objective, bounds, upper, particles=3, iterations=2, seed=2,
                          executor=1, screen=False)
    assert result.names == PATHS
    assert result.parameters == dict(zip(PATHS, result.x)) and list(result.parameters) == PATHS


def test_without_paths_only_dict_bounds_name_the_parameters():
    named = pk.calibrate(sphere, {"a": (0, 1), "b": (0, 1)}, particles=3, iterations=2, seed=2,
                         executor=1, screen=False)
    unnamed = pk.calibrate(sphere, [(0, 1), (0, 1)], particles=3, iterations=2, seed=2,
                           executor=1, screen=False)
    assert (named.names, list(named.parameters)) == (["a", "b"], ["a", "b"])
    assert (unnamed.names, unnamed.parameters) == (None, {})


def test_the_screen_names_what_the_observations_do_not_see():
    plant = pk.Plant()  # the realistic plant: its kind totals do not depend on lambda
    observed = pk.simulate(plant).kind_totals
    alone = pk.PlantObjective(plant, ["amounts.lambda"], observed)
    with pytest.warns(RuntimeWarning, match=r"calibrate: the objective takes the same value at 5"
                                            r" points across the bounds of amounts\.lambda"
                                            r" .*do not identify it$"):
        result = pk.calibrate(alone, {"amounts.lambda": (0.1, 0.9)}, particles=4, iterations=3,
                              seed=3, executor=2)
    assert (result.insensitive, result.nscreen, result.nfev) == (["amounts.lambda"], 5, 12)
    assert "do not identify it" in result.message
    # Three iterations do not let the best value settle: no success.
    assert (result.success, result.status) == (False, 4)
    both = pk.PlantObjective(plant, ["amounts.strength[0][0]", "amounts.lambda"], observed)
    bounds = {"amounts.strength[0][0]": (0.5, 2.0), "amounts.lambda": (0.1, 0.9)}
    with pytest.warns(RuntimeWarning, match="bounds of amounts.lambda "):
        screened = pk.calibrate(both, bounds, particles=4, iterations=3, seed=3, executor=2)
    assert (screened.insensitive, screened.nscreen) == (["amounts.lambda"], 9)
    # The screen changes nothing of the swarm.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = pk.calibrate(both, bounds, particles=4, iterations=3, seed=3, executor=3,
                             screen=False)
    assert (plain.insensitive, plain.nscreen) == (None, 0)
    same_bits(screened, plain)


def test_the_screen_names_an_unnamed_dimension_and_runs_on_the_executor():
    with pytest.warns(RuntimeWarning, match=r"bounds of x\[1\] \(the others"):
        result = pk.calibrate(flat_in_second, [(0.0, 1.0), (-2.0, 5.0)], particles=4,
                              iterations=2, seed=3, executor=2, batch=2, trace=True)
    assert result.insensitive == ["x[1]"] and result.nscreen == 9
    # Its 9 evaluations went as tasks of 2, before the swarm's 2 iterations of 4.
    assert sum(count for _, _, count in result.timeline) == 9 + 8
    assert sorted(count for _, _, count in result.timeline[:5]) == [1, 2, 2, 2, 2]
