"""Posterior sampling: synthetic fits with known sigma whose posterior is
known (a straight line's, Gaussians'), a plant fitted to an observation
table with a sigma column, chains resumed to the bits of uninterrupted ones
(also after an interrupt), refusals at -inf and counted, the warning of a
short chain, the figure, and bad arguments."""

import concurrent.futures
import io
import json
import math
import threading
import warnings
import zipfile

import matplotlib
import numpy as np
import pytest

import phytokern as pk
from conftest import assert_bits_equal, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
SIGMA = 0.1
T = np.linspace(0.0, 1.0, 20)
TRUTH = np.array([1.0, 2.0])
LINE_BOX = [(0.0, 3.0), (0.0, 4.0)]


class Line:
    """The sum of squares of a straight line against points with noise SIGMA."""

    def __init__(self):
        rng = np.random.default_rng(3)
        self.y = TRUTH[0] + TRUTH[1] * T + SIGMA * rng.standard_normal(T.size)

    def __call__(self, x):
        return float(np.sum((x[0] + x[1] * T - self.y) ** 2))


def quiet(**kwargs):
    """sample_posterior without the short chain's warning (tested apart)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return pk.sample_posterior(**kwargs)


@pytest.fixture(scope="module")
def line():
    objective = Line()
    return objective, quiet(objective=objective, bounds=LINE_BOX, walkers=16, steps=600, seed=5,
                            executor=2, sigma=SIGMA, progress=False)


def test_the_posterior_of_a_straight_line_is_the_least_squares_one(line):
    objective, r = line
    assert r.chain.shape == (600, 16, 2) and r.log_prob.shape == (600, 16) and r.burn == 150
    assert r.names == [0, 1] and r.nrefused == 0 and r.nfev == 16 + 600 * 16
    # With a flat prior the posterior is Gaussian about the least-squares
    # fit, of covariance sigma^2 (X'X)^-1.
    X = np.c_[np.ones_like(T), T]
    fit = np.linalg.lstsq(X, objective.y, rcond=None)[0]
    sd = SIGMA * np.sqrt(np.diag(np.linalg.inv(X.T @ X)))
    for k in (0, 1):
        assert abs(r.mean[k] - TRUTH[k]) < 2 * r.std[k]
        assert abs(r.mean[k] - fit[k]) < 0.25 * sd[k], (k, r.mean[k], fit[k])
        assert r.std[k] == pytest.approx(sd[k], rel=0.2)
        low, high = r.interval(0.9)[k]
        assert low < fit[k] < high and (high - low) == pytest.approx(2 * 1.645 * sd[k], rel=0.25)
    # The log-probability is -chi^2 / 2 at every walker's position.
    assert r.log_prob[-1, 3] == pytest.approx(-objective(r.chain[-1, 3]) / (2 * SIGMA ** 2),
                                              rel=1e-14)
    assert np.all((r.acceptance_fraction > 0.3) & (r.acceptance_fraction < 0.9))
    assert all(1.0 < r.autocorr_time[k] < 100.0 for k in (0, 1))


def test_a_plant_fitted_to_a_table_with_sigma(tmp_path):
    plant = pk.Plant.load(SMALL)
    paths = ["amounts.strength[0][0]", "amounts.strength[2][1]"]
    truth = {paths[0]: 1.3, paths[1]: 0.45}
    made = pk.simulate(plant.with_values(truth)).kind_totals
    rng = np.random.default_rng(11)
    lines = ["cycle,kind,variable,value,sigma"]
    for n in range(1, plant.N + 1):
        for k in (0, 1, 2):
            value = made[n - 1, k]
            if value > 0:
                lines.append(f"{n},{k},amount,{value * (1 + 0.05 * rng.standard_normal())!r},"
                             f"{0.05 * value!r}")
    table = pk.Observations.from_text("\n".join(lines) + "\n")
    objective = pk.PlantObjective(plant, paths, table)
    bounds = {paths[0]: (0.5, 2.5), paths[1]: (0.1, 1.0)}
    r = quiet(objective=objective, bounds=bounds, walkers=12, steps=250, seed=2, executor=2,
              start=truth, progress=False)
    assert r.names == paths
    # The table's sigma makes the misfit the chi-square: log L = -misfit / 2.
    assert r.log_prob[-1, 0] == -objective(r.chain[-1, 0]) / 2
    for p in paths:
        assert abs(r.mean[p] - truth[p]) < 2 * r.std[p], (p, r.mean[p], r.std[p])


def gaussian_log_likelihood(x):
    return -0.5 * float(np.sum(((x - 1.0) / 0.5) ** 2))


def gaussian_log_prior(x):
    return -0.5 * float(np.sum(((x + 1.0) / 0.5) ** 2))


def test_a_log_probability_with_a_prior_gives_their_product():
    # Two Gaussians of sd 0.5 at 1 and -1: their product is at 0, sd 0.5 / sqrt(2).
    with concurrent.futures.ThreadPoolExecutor(2) as threads:
        r = quiet(objective=gaussian_log_likelihood, bounds=[(-3.0, 3.0)] * 2, log_prob=True,
                  prior=gaussian_log_prior, walkers=8, steps=1500, seed=1, executor=threads,
                  progress=False)
    for k in (0, 1):
        assert abs(r.mean[k]) < 0.1 and r.std[k] == pytest.approx(0.5 / math.sqrt(2), rel=0.1)


def test_a_resumed_chain_is_the_uninterrupted_one(tmp_path, line):
    objective, _ = line
    settings = dict(objective=objective, bounds=LINE_BOX, walkers=8, sigma=SIGMA, seed=17,
                    progress=False)
    whole = quiet(steps=40, executor=2, **settings)
    path = tmp_path / "chain.ckpt"
    part = quiet(steps=15, executor=2, checkpoint=path, **settings)
    assert_bits_equal(part.chain, whole.chain[:15], "the first steps")
    # Resumed on other executors, in two goes.
    middle = quiet(steps=27, executor=concurrent.futures.ThreadPoolExecutor(3), resume=path,
                   checkpoint=path, **settings)
    done = quiet(steps=40, executor=1, resume=path, **settings)
    for r in (done,):
        assert_bits_equal(r.chain, whole.chain, "chain")
        assert_bits_equal(r.log_prob, whole.log_prob, "log_prob")
        assert_bits_equal(r.acceptance_fraction, whole.acceptance_fraction, "acceptance")
        assert r.nfev == whole.nfev and r.mean == whole.mean
    assert_bits_equal(middle.chain, whole.chain[:27], "the middle")

    # Interrupted in the middle of a step: the checkpoint holds the last whole one.
    class Interrupting:  # holds a lock: a thread pool runs it as it is
        def __init__(self):
            self.lock, self.calls, self.armed = threading.Lock(), 0, True

        def __call__(self, x):
            with self.lock:
                self.calls += 1
                if self.armed and self.calls == 150:
                    raise KeyboardInterrupt
            return objective(x)
    interrupting = Interrupting()
    stopped = tmp_path / "stopped.ckpt"
    steps_done = []
    with concurrent.futures.ThreadPoolExecutor(2) as threads:
        with pytest.raises(KeyboardInterrupt):
            pk.sample_posterior(steps=40, executor=threads, checkpoint=stopped,
                                **{**settings, "objective": interrupting,
                                   "progress": lambda step, steps, best: steps_done.append(step)})
        with np.load(stopped) as saved:
            assert json.loads(str(saved["settings"]))["done"] == steps_done[-1] > 10
        interrupting.armed = False
        again = quiet(steps=40, executor=threads, resume=stopped,
                      **{**settings, "objective": interrupting})
    assert_bits_equal(again.chain, whole.chain, "chain after an interrupt")
    assert again.nfev == whole.nfev


@pytest.mark.parametrize("change, message", [
    ({"seed": 18}, "another seed"),
    ({"walkers": 10}, "another walkers"),
    ({"sigma": 0.2}, "another sigma"),
    ({"bounds": [(0.0, 3.0), (0.0, 5.0)]}, "another bounds"),
    ({"objective": lambda x: 0.0}, "another objective"),
    ({"steps": 10}, "steps: at least the checkpoint's 15 expected, got 10"),
])
def test_a_checkpoint_resumes_only_its_own_run(tmp_path, line, change, message):
    objective, _ = line
    settings = dict(objective=objective, bounds=LINE_BOX, walkers=8, sigma=SIGMA, seed=17,
                    steps=15, executor=2, progress=False)
    path = tmp_path / "chain.ckpt"
    quiet(checkpoint=path, **settings)
    with pytest.raises(ValueError, match=message):
        pk.sample_posterior(resume=path, **{**settings, **change})


def test_a_damaged_checkpoint_is_refused_saying_why(tmp_path, line):
    objective, _ = line
    settings = dict(objective=objective, bounds=LINE_BOX, walkers=8, sigma=SIGMA, seed=17,
                    steps=15, executor=2, progress=False)
    path = tmp_path / "chain.ckpt"
    quiet(checkpoint=path, **settings)
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}

    def variant(name, **replaced):
        out = tmp_path / name
        with zipfile.ZipFile(out, "w") as z:
            for n, data in {**members, **replaced}.items():
                buffer = io.BytesIO()
                if isinstance(data, np.ndarray):
                    np.save(buffer, data, allow_pickle=True)
                    data = buffer.getvalue()
                z.writestr(n, data)
        return out
    torn = tmp_path / "torn.ckpt"
    torn.write_bytes(path.read_bytes()[:300])
    for damaged, message in [
        (torn, "is not a posterior checkpoint"),
        (variant("short.ckpt", **{"chain.npy": np.zeros((14, 8, 2))}),
         "is not a posterior checkpoint .it is damaged: its checksum differs"),
        (variant("keys.ckpt", **{"random_keys.npy": np.zeros(624, dtype=np.uint32)}),
         "it is damaged: its checksum differs"),
        (variant("pickled.ckpt", **{"accepted.npy": np.array([object()] * 8, dtype=object)}),
         "Object arrays cannot be loaded"),
    ]:
        with pytest.raises(ValueError, match=message):
            pk.sample_posterior(resume=damaged, **{**settings, "steps": 20})


def refusing_line(x):
    if x[1] > 2.1:
        raise pk.PlantError("no such plant")
    return Line()(x)


def test_refused_plants_have_log_probability_minus_infinity_and_are_counted():
    r = quiet(objective=refusing_line, bounds=LINE_BOX, walkers=8, steps=100, seed=3, executor=2,
              sigma=SIGMA, progress=False)
    assert r.nrefused > 0 and "no such plant" in r.refusal and "refused" in r.message
    # The walkers never stand where the model refuses.
    assert np.all(r.chain[:, :, 1] <= 2.1) and np.all(np.isfinite(r.log_prob))


def test_a_chain_shorter_than_fifty_autocorrelation_times_is_warned_of(line):
    with pytest.warns(RuntimeWarning, match="shorter than 50 autocorrelation times"):
        r = pk.sample_posterior(Line(), LINE_BOX, walkers=8, steps=30, seed=1, executor=2,
                                sigma=SIGMA, progress=False)
    assert "shorter than 50 autocorrelation times" in r.message
    _, long = line  # 450 steps after the burn, of about 18 steps' autocorrelation
    assert long.chain.shape[0] - long.burn < 50 * max(long.autocorr_time.values())
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with concurrent.futures.ThreadPoolExecutor(1) as thread:
            r = pk.sample_posterior(gaussian_log_likelihood, [(-3.0, 3.0)], log_prob=True,
                                    walkers=8, steps=3000, seed=1, executor=thread,
                                    progress=False)
    assert 50 * max(r.autocorr_time.values()) <= 3000 - r.burn


def test_the_figure_shows_traces_and_pairs(line):
    _, r = line
    backend = matplotlib.get_backend()
    fig = r.plot()
    assert matplotlib.get_backend() == backend
    axes = [ax for ax in fig.get_axes() if ax.get_visible() and ax.axison]
    # Two traces, two histograms and one pair.
    assert len(axes) == 5
    trace = axes[0].get_lines()
    assert len(trace) == 16 and np.array_equal(trace[3].get_ydata(), r.chain[:, 3, 0])
    marked = r.plot(marks={0: 1.0}).get_axes()[0].get_lines()
    assert len(marked) == 17 and list(marked[-1].get_ydata()) == [1.0, 1.0]


@pytest.mark.parametrize("arguments, message", [
    ({"walkers": 7}, "walkers: an even number of at least 2 D = 4 expected"),
    ({"walkers": 2}, "walkers: an even number of at least 2 D = 4 expected"),
    ({"sigma": None}, "sigma: the standard deviation of the observations expected"),
    ({"sigma": -1.0}, "sigma: a standard deviation above 0 expected"),
    ({"log_prob": True}, "sigma: not with log_prob=True"),
    ({"start": [5.0, 1.0]}, "start: a position within the bounds expected"),
    ({"start": [1.0]}, "start: 2 values expected, got 1"),
    ({"burn": 30}, "burn: a whole number from 0 to 29 expected"),
    ({"steps": 0}, "steps: a whole number of 1 or more expected"),
    ({"steps": 10**12}, "steps, walkers: 1000000000000 steps of 8 walkers need .* MB, more than"
                        " half the free memory"),
    ({"prior": 3}, "prior: a callable of a position expected"),
    ({"progress": 2}, "progress: None"),
    ({"checkpoint": "/no/such/folder/x.ckpt"}, "checkpoint: /no/such/folder is not a folder"),
    ({"resume": "/no/such/file"}, "resume: cannot read /no/such/file"),
])
def test_bad_arguments_are_refused_before_any_work(arguments, message):
    calls = []
    settings = dict(walkers=8, steps=30, sigma=SIGMA, seed=1,
                    executor=concurrent.futures.ThreadPoolExecutor(1))
    settings.update(arguments)
    with pytest.raises((ValueError, TypeError), match=message):
        pk.sample_posterior(lambda x: calls.append(x) or 0.0, LINE_BOX, **settings)
    assert calls == []


def test_a_table_without_sigma_needs_one():
    plant = pk.Plant.load(SMALL)
    objective = pk.PlantObjective(plant, ["amounts.lambda"], pk.simulate(plant).kind_totals)
    with pytest.raises(ValueError, match="the observation table weighs no row"):
        pk.sample_posterior(objective, {"amounts.lambda": (0.0, 1.0)}, walkers=4, steps=2)
