"""Global sensitivity: Sobol' indices of the Ishigami function against their
closed forms, Morris's ranking of the Sobol' G-function's parameters by
their known importance, the same bits on every executor, refusals counted
and left out, outputs of a plant that are what simulate gives, the result's
table and figure, bad arguments, and the README's example."""

import concurrent.futures
import math

import matplotlib
import numpy as np
import pytest

import phytokern as pk
from phytokern.sensitivity import morris_effects, sobol_indices
from conftest import assert_bits_equal, load_script, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
PI_BOX = [(-math.pi, math.pi)] * 3
#: The Ishigami function's indices for a = 7, b = 0.1 (closed forms).
ISHIGAMI_S1 = {0: 0.3139, 1: 0.4424, 2: 0.0}
ISHIGAMI_ST = {0: 0.5576, 1: 0.4424, 2: 0.2437}
ISHIGAMI_S2 = {(0, 1): 0.0, (0, 2): 0.2437, (1, 2): 0.0}
#: The G-function's a_i: the lower, the more x_i matters; 99 hardly at all.
G_A = np.array([0.0, 1.0, 4.5, 9.0, 99.0, 99.0, 99.0, 99.0])


def ishigami(x, a=7.0, b=0.1):
    return float(math.sin(x[0]) + a * math.sin(x[1]) ** 2 + b * x[2] ** 4 * math.sin(x[0]))


def g_function(x):
    return float(np.prod((np.abs(4.0 * x - 2.0) + G_A) / (1.0 + G_A)))


@pytest.fixture(scope="module")
def ishigami_sobol():
    return pk.sensitivity(ishigami, PI_BOX, samples=2**12, seed=1, executor=2,
                          second_order=True, progress=False)


def test_sobol_indices_of_the_ishigami_function_are_its_closed_forms(ishigami_sobol):
    r = ishigami_sobol
    assert (r.method, r.samples, r.nfev, r.nrefused, r.names) == ("sobol", 4096, 4096 * 8, 0,
                                                                  [0, 1, 2])
    for estimate, conf, exact in ((r.S1, r.S1_conf, ISHIGAMI_S1), (r.ST, r.ST_conf, ISHIGAMI_ST),
                                  (r.S2, r.S2_conf, ISHIGAMI_S2)):
        assert set(estimate) == set(exact)
        for k, value in exact.items():
            assert abs(estimate[k] - value) < 0.02, (k, estimate[k], value)
            # The bootstrap's 95 % interval holds the exact value, and is no wider than needed.
            assert abs(estimate[k] - value) <= conf[k] < 0.1, (k, estimate[k], conf[k])
    assert r.used == {0: 4096, 1: 4096, 2: 4096}
    # The values are the function's at the positions, in Saltelli's blocks.
    assert r.positions.shape == (4096 * 8, 3) and np.all(np.abs(r.positions) <= math.pi)
    assert r.values[17] == ishigami(r.positions[17])
    A, B, AB1 = (r.positions[k * 4096:(k + 1) * 4096] for k in (0, 1, 3))
    assert np.array_equal(AB1[:, [0, 2]], A[:, [0, 2]]) and np.array_equal(AB1[:, 1], B[:, 1])


def test_the_indices_do_not_change_when_the_output_is_shifted(ishigami_sobol):
    # A large mean (a misfit far from 0) would swamp an estimator that does
    # not take it out first.
    v = ishigami_sobol.values.reshape(8, 4096)
    for shift in (1e6, -1e9):
        for i in range(3):
            plain = sobol_indices(v[0], v[1], v[2 + i], v[2 + (i + 1) % 3], v[5 + i])
            shifted = sobol_indices(*(v[[0, 1, 2 + i, 2 + (i + 1) % 3, 5 + i]] + shift))
            assert np.allclose(plain, shifted, rtol=0, atol=1e-6), (shift, i)
    mu_star, mu, sigma = morris_effects([1.0, -3.0, 2.0])
    assert (mu_star, mu, sigma) == (2.0, 0.0, pytest.approx(math.sqrt(7.0)))


def test_morris_ranks_the_g_functions_parameters_by_their_importance():
    r = pk.sensitivity(g_function, [(0.0, 1.0)] * 8, "morris", samples=30, seed=4, executor=2,
                       progress=False)
    assert (r.nfev, r.used[0]) == (30 * 9, 30)
    mu = [r.mu_star[i] for i in range(8)]
    assert mu[0] > mu[1] > mu[2] > mu[3] > max(mu[4:]), mu
    # The trajectories: each step moves one parameter by delta = 2/3 on the 4 levels.
    points = r.positions.reshape(30, 9, 8)
    moves = np.diff(points, axis=1)
    assert np.all(np.count_nonzero(moves, axis=2) == 1)
    assert np.allclose(np.abs(moves).sum(axis=2), 2.0 / 3.0)
    assert np.all(np.count_nonzero(moves, axis=1) == 1)  # every parameter once
    assert set(np.round(points.ravel() * 3, 9)) <= {0.0, 1.0, 2.0, 3.0}


@pytest.mark.parametrize("method, options", [("sobol", {"samples": 64, "second_order": True}),
                                             ("morris", {"samples": 12})])
def test_the_same_seed_gives_the_same_bits_on_every_executor(method, options):
    settings = dict(method=method, seed=2**64 - 1, progress=False, **options)
    reference = pk.sensitivity(ishigami, PI_BOX, executor=1, **settings)
    executors = [3]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as threads, \
            concurrent.futures.ProcessPoolExecutor(max_workers=2) as processes:
        results = [pk.sensitivity(ishigami, PI_BOX, executor=e, **settings)
                   for e in executors + [threads, processes]]
        results.append(pk.sensitivity(ishigami, PI_BOX, executor=2, batch=5, **settings))
    for r in results:
        assert_bits_equal(r.values, reference.values, "values")
        for c in pk.SensitivityResult.COLUMNS[method]:
            got, want = getattr(r, c), getattr(reference, c)
            assert_bits_equal(np.array(list(got.values())), np.array(list(want.values())), c)
    other = pk.sensitivity(ishigami, PI_BOX, executor=1, **{**settings, "seed": 3})
    assert not np.array_equal(other.values, reference.values)


def test_dask_gives_the_same_bits():
    pytest.importorskip("distributed")
    settings = dict(samples=32, seed=9, progress=False)
    reference = pk.sensitivity(ishigami, PI_BOX, executor=2, **settings)
    with pk.dask_client(2) as client:
        r = pk.sensitivity(ishigami, PI_BOX, executor=client, **settings)
    assert r.executor == "Dask"
    assert_bits_equal(r.values, reference.values, "values")
    assert r.S1 == reference.S1 and r.ST_conf == reference.ST_conf


def refusing_ishigami(x):
    """Refused where x0 > 2 (a plant the model would not grow)."""
    if x[0] > 2.0:
        raise pk.RefusedError("a plant the host refuses")
    return ishigami(x)


@pytest.mark.parametrize("method", ["sobol", "morris"])
def test_refused_samples_are_counted_and_left_out_of_the_indices_they_enter(method):
    r = pk.sensitivity(refusing_ishigami, PI_BOX, method, samples=256, seed=5, executor=2,
                       progress=False)
    refused = r.positions[:, 0] > 2.0
    assert r.nrefused == np.count_nonzero(refused) > 0 and r.nonfinite == 0
    assert np.all(np.isnan(r.values[refused])) and np.all(np.isfinite(r.values[~refused]))
    assert r.refusal.startswith("RefusedError: a plant the host refuses (at x = [")
    if method == "sobol":
        fA, fB, *fAB = np.isfinite(r.values.reshape(5, 256))
        for i in range(3):
            rows = fA & fB & fAB[i]
            assert r.used[i] == np.count_nonzero(rows) < 256
            # The index is the estimator's over those rows alone.
            v = r.values.reshape(5, 256)
            assert r.S1[i] == float(sobol_indices(v[0, rows], v[1, rows], v[2 + i, rows])[0])
    else:
        # A trajectory loses the effects of the steps at a refused point.
        assert all(0 < r.used[i] < 256 for i in range(3))
    assert np.isfinite(list(r.S1.values() if method == "sobol" else r.mu_star.values())).all()


def test_an_objective_that_raises_stops_the_analysis_at_its_position():
    def broken(x):
        if x[1] > 3.0:
            raise ZeroDivisionError("no")
        return 0.0
    with pytest.raises(pk.ObjectiveError, match=r"objective raised ZeroDivisionError at x = "
                                                r"\[.*\] \(sample \d+\): no"):
        pk.sensitivity(broken, PI_BOX, samples=64, seed=1, executor=2, progress=False)


@pytest.fixture(scope="module")
def plant():
    return pk.Plant.load(SMALL)


def test_an_output_of_a_plant_is_what_simulate_gives(plant):
    bounds = {"amounts.strength[2][1]": (0.05, 2.0), "amounts.strength[0][0]": (0.1, 3.0)}
    r = pk.sensitivity((plant, "kind_totals[5, 1]"), bounds, "morris", samples=3, seed=2,
                       executor=2, progress=False)
    assert r.names == list(bounds) and isinstance(r.target, pk.Output)
    for k in (0, 4, 8):
        x = dict(zip(bounds, r.positions[k]))
        assert r.values[k] == pk.simulate(plant.with_values(x)).kind_totals[5, 1]
    # A row of an observation table, through a PlantObjective.
    table = pk.Observations.from_text("cycle,kind,variable,value\n6,1,amount,1\n4,0,amount,1\n")
    objective = pk.PlantObjective(plant, list(bounds), table)
    output = pk.Output(objective, "predicted[-1]")
    x = [0.7, 1.1]
    assert output(x) == objective.predicted(x)[1] == \
        pk.simulate(objective.plant_at(x)).kind_totals[3, 0]


@pytest.mark.parametrize("model, expression, message", [
    ("plant", "kind_totals[6, 1]", "kind_totals has shape [6, 7]; an index within it expected"),
    ("plant", "totals[1, 0]", "totals has shape [7, 2, 6]"),
    ("plant", "leaves[1]", "'leaves' is no result of a simulation"),
    ("plant", "kind_totals(5, 1)", "a result and its indices expected"),
    ("plant", "predicted[0]", "predicted values are a PlantObjective's"),
    ("objective", "predicted[2]", "one row of the table's 2 expected"),
    ("plant", 3, "expression: a str expected"),
    ("table", "kind_totals[0, 0]", "a Plant or a PlantObjective expected"),
])
def test_outputs_that_cannot_be_made(plant, model, expression, message):
    table = pk.Observations.from_text("cycle,kind,variable,value\n6,1,amount,1\n4,0,amount,1\n")
    models = {"plant": plant, "table": table,
              "objective": pk.PlantObjective(plant, ["amounts.lambda"], table)}
    with pytest.raises((ValueError, TypeError), match=message.replace("[", r"\[").replace(
            "(", r"\(")):
        pk.Output(models[model], expression, ["amounts.lambda"])


@pytest.mark.parametrize("arguments, message", [
    ({"method": "fast"}, "method: \"sobol\" or \"morris\" expected, not 'fast'"),
    ({"samples": 100}, "samples: a power of 2 expected"),
    ({"samples": 1}, "samples: a whole number of 2 or more expected"),
    ({"samples": 2**40}, "samples: 4398046511104 evaluations of 2 parameters need"),
    ({"method": "morris", "levels": 5}, "levels: an even number expected"),
    ({"method": "morris", "second_order": True}, "second_order: Sobol' indices only"),
    ({"confidence": 1.0}, "confidence: a level in (0, 1) expected"),
    ({"bootstrap": -1}, "bootstrap: a whole number of 0 or more expected"),
    ({"seed": -2}, "seed: a whole number from 0 to"),
    ({"progress": "yes"}, "progress: None (a bar when interactive), True, False or a callable"),
    ({"executor": "cluster"}, "executor: None (every core)"),
    ({"bounds": [(0.0, 1.0, 2.0)]}, "bounds: a sequence of (lower, upper) pairs expected"),
    ({"target": ("plant", "kind_totals[0, 0]"), "bounds": [(0.1, 3.0)]},
     "bounds: {path: (lower, upper)} expected for an output of a plant"),
    ({"target": 3}, "target: a PlantObjective, an Output"),
])
def test_bad_arguments_are_refused_before_any_work(plant, arguments, message):
    calls = []
    arguments = dict(arguments)
    target = arguments.pop("target", lambda x: calls.append(x) or 0.0)
    if isinstance(target, tuple):
        target = (plant, target[1])
    bounds = arguments.pop("bounds", [(0.0, 1.0)] * 2)
    with pytest.raises((ValueError, TypeError), match=message.replace("(", r"\(").replace(
            ")", r"\)").replace("[", r"\[")):
        pk.sensitivity(target, bounds, executor=concurrent.futures.ThreadPoolExecutor(1)
                       if "executor" not in arguments else arguments.pop("executor"),
                       **arguments)
    assert calls == []


def test_the_table_and_the_figure(ishigami_sobol):
    r = ishigami_sobol
    df = r.to_dataframe()
    assert list(df.columns) == ["S1", "S1_conf", "ST", "ST_conf", "used"]
    assert list(df.index) == ["0", "1", "2"] and df.loc["1", "ST"] == r.ST[1]
    pairs = r.to_dataframe(order=2)
    assert [tuple(p) for p in pairs[["i", "j"]].values] == list(ISHIGAMI_S2)
    backend = matplotlib.get_backend()
    fig = r.plot()
    assert matplotlib.get_backend() == backend
    bars = fig.axes[0].patches
    assert len(bars) == 6 and [b.get_width() for b in bars[:3]] == list(r.S1.values())
    morris = pk.sensitivity(g_function, [(0.0, 1.0)] * 8, "morris", samples=4, seed=1,
                            executor=2, progress=False)
    fig = morris.plot()
    assert len(fig.axes) == 2 and len(fig.axes[0].patches) == 8
    assert list(morris.to_dataframe().columns) == ["mu_star", "mu_star_conf", "mu", "sigma",
                                                   "used"]
    with pytest.raises(ValueError, match="no second-order indices"):
        morris.to_dataframe(order=2)


def test_the_readme_example_makes_its_figures(tmp_path):
    example = load_script(source_path("python", "examples", "screen_organs.py"), "screen_organs")
    morris, sobol, posterior = example.main(["--small", "--workers", "2", "--out",
                                             str(tmp_path)])
    for name in ("morris.png", "sobol.png", "posterior.png"):
        with open(tmp_path / name, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", name
    # What the screen picks is what Sobol' and the posterior then take.
    assert set(sobol.names) <= set(morris.names)
    assert posterior.names == list(example.fit_organs.BOUNDS) and posterior.chain.shape[:2] == \
        (12, 10)
    assert len(sobol.names) == example.KEPT
    top = sorted(morris.names, key=lambda k: -morris.mu_star[k])[:example.KEPT]
    assert set(sobol.names) == set(top)
