"""Studies that reload: calibrations, sensitivity analyses and posteriors
saved with their provenance, read back to the same bits, and run again to
the same bits; files that hold a pickle refused unread; the progress bar;
and the command line's sensitivity and posterior."""

import io
import os
import pickle
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import phytokern as pk
from conftest import SOURCE_DIR, assert_bits_equal, source_path

SMALL = source_path("examples", "simulation", "small-plant.json")
EXAMPLE = source_path("python", "examples", "calibration.json")
PATHS = ["amounts.strength[0][0]", "amounts.strength[2][1]"]
BOUNDS = {PATHS[1]: (0.05, 2.0), PATHS[0]: (0.5, 2.5)}


@pytest.fixture(scope="module")
def objective():
    """The small plant against an organ table with sigma (made here)."""
    plant = pk.Plant.load(SMALL)
    made = pk.simulate(plant.with_values({PATHS[0]: 1.3, PATHS[1]: 0.45}))
    rng = np.random.default_rng(4)
    lines = ["cycle,kind,age,rank,variable,value,sigma"]
    for n in (3, 4, 6):
        for k in (0, 2):
            value = made.kind_totals[n - 1, k] * (1 + 0.05 * rng.standard_normal())
            lines.append(f"{n},{k},,,amount,{value!r},{0.05 * value!r}")
    lines.append("5,1,,,amount,,0.1")  # a gap
    return pk.PlantObjective(plant, PATHS, pk.Observations.from_text("\n".join(lines) + "\n"))


def quiet_posterior(*args, **kwargs):
    with pytest.warns(RuntimeWarning, match="autocorrelation times"):
        return pk.sample_posterior(*args, **kwargs)


RUNS = {
    "calibration": lambda target, executor: pk.calibrate(
        target, BOUNDS, particles=6, iterations=4, starts=2, seed=3, executor=executor,
        progress=False),
    "sensitivity": lambda target, executor: pk.sensitivity(
        target, BOUNDS, "sobol", samples=8, second_order=True, seed=3, executor=executor,
        progress=False),
    "morris": lambda target, executor: pk.sensitivity(
        target, BOUNDS, "morris", samples=3, seed=3, executor=executor, progress=False),
    "posterior": lambda target, executor: quiet_posterior(
        target, BOUNDS, walkers=6, steps=8, seed=3, executor=executor, progress=False),
}

#: What each kind's result holds, compared bit for bit.
ARRAYS = {"calibration": ("x", "history", "best_positions"),
          "sensitivity": ("positions", "values"), "morris": ("positions", "values"),
          "posterior": ("chain", "log_prob", "initial", "initial_log_prob",
                        "acceptance_fraction")}
DICTS = {"calibration": ("parameters",), "sensitivity": ("S1", "S1_conf", "ST", "ST_conf", "S2"),
         "morris": ("mu_star", "mu_star_conf", "mu", "sigma"),
         "posterior": ("mean", "std", "autocorr_time")}


def field(result, name):
    return result[name] if isinstance(result, dict) else getattr(result, name)


def same_bits(a, b, kind):
    for name in ARRAYS[kind]:
        assert_bits_equal(np.asarray(field(a, name), dtype=np.float64),
                          np.asarray(field(b, name), dtype=np.float64), name)
    for name in DICTS[kind]:
        x, y = field(a, name), field(b, name)
        assert list(x) == list(y), name
        assert_bits_equal(np.array(list(x.values())), np.array(list(y.values())), name)


def git_head():
    try:
        done = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"],
                              capture_output=True, text=True, timeout=10)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


@pytest.mark.parametrize("kind", list(RUNS))
def test_a_saved_study_reloads_and_runs_again_to_its_bits(tmp_path, objective, kind):
    result = RUNS[kind](objective, 2)
    path = tmp_path / f"{kind}.npz"
    result.save(path)
    loaded = pk.load(path)
    assert type(loaded) is type(result)
    same_bits(loaded, result, kind)
    seed = field(result, "seed")
    assert field(loaded, "seed") == seed and field(loaded, "names") == PATHS
    assert field(loaded, "options") == field(result, "options")
    # Its provenance: this package, the plant's parameter file, the table, the settings.
    study = field(loaded, "provenance")
    assert study["kind"] == ("sensitivity" if kind == "morris" else kind)
    assert study["provenance"]["version"] == pk.__version__
    assert set(study["provenance"]["build"]["plugins"]) == {"linux", "windows"}
    package = os.path.abspath(os.path.dirname(pk.__file__))
    if git_head() and package.startswith(os.path.abspath(SOURCE_DIR) + os.sep):
        assert study["provenance"]["revision"]["commit"] == git_head()
    target = study["target"]
    assert target["type"] == "PlantObjective" and target["paths"] == PATHS
    assert target["plant"] == objective.plant.to_json()
    assert target["observations"] == objective.observations.text()
    assert study["bounds"] == {"lower": [0.5, 0.05], "upper": [2.5, 2.0]}
    assert study["executor"] == "local pool" and study["workers"] == 2
    assert 0 < study["seconds"] == field(result, "seconds")
    # The objective comes back as one, and the same settings give the same bits.
    rebuilt = field(loaded, "target" if kind in ("sensitivity", "morris") else "objective")
    assert isinstance(rebuilt, pk.PlantObjective) and rebuilt.observations == objective.observations
    assert rebuilt.plant == objective.plant and rebuilt([1.1, 0.4]) == objective([1.1, 0.4])
    if kind == "posterior":
        with pytest.warns(RuntimeWarning):
            again = loaded.rerun(executor=3, progress=False)
    else:
        again = loaded.rerun(executor=3, progress=False)
    same_bits(again, result, kind)


def line(x):
    return float((x[0] - 0.3) ** 2 + 0.1 * x[1])


def test_a_study_of_a_plain_callable_needs_it_to_run_again(tmp_path):
    result = pk.sensitivity(line, [(0.0, 1.0)] * 2, "morris", samples=4, seed=1, executor=2,
                            progress=False)
    result.save(tmp_path / "line.npz")
    loaded = pk.load(tmp_path / "line.npz")
    assert loaded.target is None and loaded.names == [0, 1]
    assert "line" in loaded.provenance["target"]["description"]
    with pytest.raises(ValueError, match="rerun: the study's objective was a callable, whose code"
                                         " a file does not keep .*: give it as objective="):
        loaded.rerun()
    same_bits(loaded.rerun(line, executor=1, progress=False), result, "morris")


class Trap:
    """Unpickled, it would write a file."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (open, (self.path, "w"))


def test_files_that_hold_a_pickle_are_refused_unread(tmp_path, objective):
    trap = tmp_path / "ran"
    result = RUNS["morris"](objective, 2)
    good = tmp_path / "good.npz"
    result.save(good)
    # A study with one member more: a pickled object.
    with zipfile.ZipFile(good) as z:
        members = {n: z.read(n) for n in z.namelist()}
    buffer = io.BytesIO()
    np.save(buffer, np.array([Trap(str(trap))], dtype=object), allow_pickle=True)
    members["values.npy"] = buffer.getvalue()
    bad = tmp_path / "bad.npz"
    with zipfile.ZipFile(bad, "w") as z:
        for n, data in members.items():
            z.writestr(n, data)
    raw = tmp_path / "raw.pickle"
    raw.write_bytes(pickle.dumps(Trap(str(trap))))
    for path in (bad, raw):
        with pytest.raises(ValueError, match="holds a pickled object, which a study never holds:"
                                             " refused unread"):
            pk.load(path)
    assert not trap.exists()
    # Other files that are no study.
    text = tmp_path / "text.npz"
    text.write_text("cycle,kind\n")
    lone = tmp_path / "lone.npy"
    np.save(lone, np.zeros(3))
    other = tmp_path / "other.npz"
    np.savez(other, study=np.array('{"format": "something-else"}'))
    torn = tmp_path / "torn.npz"
    torn.write_bytes(good.read_bytes()[:200])
    for path, message in ((text, "is not a phytokern study (a .npz archive)"),
                          (lone, "is not a phytokern study (a .npz archive)"),
                          (other, "is not a phytokern study of this version"),
                          (torn, "is not a phytokern study"),
                          (tmp_path / "none.npz", "cannot read")):
        with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
            pk.load(path)
    with pytest.raises(TypeError, match="save: a CalibrationResult, SensitivityResult or"
                                        " PosteriorResult expected"):
        pk.study.save({"x": 1}, tmp_path / "dict.npz")
    with pytest.raises(ValueError, match="save: cannot write"):
        result.save(tmp_path / "no" / "such" / "folder.npz")


@pytest.mark.parametrize("run", [
    lambda progress: pk.calibrate(line, [(0.0, 1.0)] * 2, particles=4, iterations=3, seed=1,
                                  executor=1, progress=progress, screen=False),
    lambda progress: pk.sensitivity(line, [(0.0, 1.0)] * 2, samples=8, seed=1, executor=1,
                                    progress=progress),
    lambda progress: pk.sample_posterior(line, [(0.0, 1.0)] * 2, walkers=4, steps=3, seed=1,
                                         sigma=1.0, executor=1, progress=progress),
])
def test_a_bar_shows_the_evaluations_when_asked_and_none_when_not_interactive(run, capfd):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        run(None)  # stderr is no terminal here
        assert capfd.readouterr().err == ""
        run(True)
    err = capfd.readouterr().err
    assert "eval" in err and "best" in err and "eval/s" in err, err
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        run(False)
    assert capfd.readouterr().err == ""


def cli(*args):
    return subprocess.run([sys.executable, "-m", "phytokern", *args], capture_output=True,
                          text=True, timeout=120)


def test_the_command_line_screens_and_samples(tmp_path):
    saved = tmp_path / "screen.npz"
    done = cli("sensitivity", EXAMPLE, "--method", "morris", "--samples", "4", "--workers", "2",
               "--save", str(saved), "--plot", str(tmp_path / "screen.png"))
    assert done.returncode == 0, done.stderr
    assert "morris indices from 4 trajectories, 16 evaluations" in done.stdout
    screen = pk.load(saved)
    assert screen.seed == 20240611  # the file's
    rows = {line.split()[0]: float(line.split()[1]) for line in done.stdout.splitlines()
            if line.startswith("amounts.")}
    assert rows == pytest.approx(screen.mu_star, rel=1e-6)
    assert (tmp_path / "screen.png").read_bytes()[:4] == b"\x89PNG"
    output = cli("sensitivity", EXAMPLE, "--samples", "4", "--workers", "2", "--output",
                 "kind_totals[5, 1]")
    assert output.returncode == 0 and "of the output kind_totals[5, 1]" in output.stderr
    chain = tmp_path / "chain.ckpt"
    done = cli("posterior", EXAMPLE, "--steps", "6", "--walkers", "8", "--sigma", "0.05",
               "--workers", "2", "--checkpoint", str(chain), "--save", str(tmp_path / "p.npz"))
    assert done.returncode == 0, done.stderr
    assert "8 walkers, 6 steps (1 burnt)" in done.stdout and "true" in done.stdout
    assert "Traceback" not in done.stderr and "RuntimeWarning" not in done.stderr
    longer = cli("posterior", EXAMPLE, "--steps", "9", "--walkers", "8", "--sigma", "0.05",
                 "--workers", "1", "--resume", str(chain), "--save", str(tmp_path / "q.npz"))
    assert longer.returncode == 0, longer.stderr
    assert_bits_equal(pk.load(tmp_path / "q.npz").chain[:6], pk.load(tmp_path / "p.npz").chain,
                      "resumed")
    for args, message in [
        (["sensitivity", EXAMPLE, "--samples", "3"], "samples: a power of 2 expected"),
        (["sensitivity", EXAMPLE, "--output", "leaves[0]"], "--output: Output: 'leaves[0]'"),
        (["sensitivity", EXAMPLE, "--method", "fast"], "invalid choice: 'fast'"),
        (["posterior", EXAMPLE, "--steps", "4"], "sigma: the observation table weighs no row"),
        (["posterior", EXAMPLE, "--walkers", "3", "--sigma", "1"], "walkers: an even number"),
        (["posterior", EXAMPLE, "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
         "one or the other"),
    ]:
        out = cli(*args)
        assert out.returncode == 2 and message in out.stderr, (args, out.stderr)
        assert "Traceback" not in out.stderr
