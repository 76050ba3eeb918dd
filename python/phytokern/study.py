"""Studies that reload: a calibration's, a sensitivity analysis's or a
posterior's result written with what made it, and read back.

A study file is a NumPy .npz archive: one member "study" holds JSON (the
kind, the provenance, the target, the bounds, the seed, the options, the
executor and the wall time, and the result's scalars), the others the
result's arrays. It never holds a pickle: `load` reads it with
``allow_pickle=False`` and refuses one that holds a pickled object, so
loading a file runs no code of it. A PlantObjective or an Output is kept
as its plant's parameter file, its paths and its observation table's text,
and comes back as one; another callable is kept as its description, and
`rerun` needs it given again.
"""

from __future__ import annotations

import datetime
import hashlib
import io
import json
import os
import platform
import subprocess
import tempfile
import zipfile
from typing import Any

import numpy as np

from . import _core

__all__ = ["save", "load", "rerun", "provenance", "FORMAT"]

#: Study files say which layout they have.
FORMAT = "phytokern-study-1"

_provenance_cache = None


def _digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def _revision(folder):
    """{"commit", "modified"} of the git checkout that holds folder; None
    when it is in none (or git is not there). Reads only: no lock, no index
    refresh."""
    env = dict(os.environ, GIT_OPTIONAL_LOCKS="0", LC_ALL="C")

    def git(*args):
        return subprocess.run(["git", "-C", folder, *args], capture_output=True, text=True,
                              timeout=10, env=env, stdin=subprocess.DEVNULL)
    try:
        head = git("rev-parse", "HEAD")
        if head.returncode != 0:
            return None
        status = git("status", "--porcelain", "--untracked-files=no")
    except (OSError, subprocess.SubprocessError):
        return None
    return {"commit": head.stdout.strip(),
            "modified": bool(status.stdout.strip()) if status.returncode == 0 else None}


def provenance() -> dict:
    """What this process runs: the package's version, its build (digests of
    the extension and of both plug-in builds), the source revision when the
    package sits in a git checkout, and the versions of Python, NumPy,
    SciPy and emcee."""
    global _provenance_cache
    if _provenance_cache is None:
        import scipy
        try:
            import emcee
            emcee_version = emcee.__version__
        except ImportError:
            emcee_version = None
        folder = os.path.dirname(os.path.abspath(_core.__file__))
        plugins = {}
        for build in ("linux", "windows"):
            try:
                plugins[build] = _digest(_core.build_path(build))
            except Exception:
                plugins[build] = None
        _provenance_cache = {
            "version": _core.__version__,
            "build": {"extension": _digest(_core.__file__), "plugins": plugins},
            "revision": _revision(folder),
            "python": platform.python_version(), "numpy": np.__version__,
            "scipy": scipy.__version__, "emcee": emcee_version,
            "platform": platform.platform(),
        }
    return json.loads(json.dumps(_provenance_cache))


def write_whole(path, data) -> None:
    """Writes data to a new file beside path, then renames it over path: the
    old file stays whole until the new one is (an interrupt or a full disk
    loses nothing)."""
    folder, name = os.path.split(os.path.abspath(os.fspath(path)))
    fd, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _umask():
    """The process's umask, read without setting it (other threads would see that)."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022


# -- targets ------------------------------------------------------------------

def _describe(target):
    """The JSON form of what a study evaluated."""
    from .objective import PlantObjective
    from .sensitivity import Output
    if isinstance(target, PlantObjective):
        return {"type": "PlantObjective", "plant": target.plant.to_json(),
                "paths": list(target.paths), "observations": target.observations.text(),
                "form": target.form, "reuse_topology": target.reuse_topology}
    if isinstance(target, Output):
        model = _describe(target.model) if isinstance(target.model, PlantObjective) else None
        return {"type": "Output", "plant": target.plant.to_json(), "paths": list(target.paths),
                "expression": target.expression, "objective": model}
    if target is None:
        return None
    return {"type": "callable", "description": repr(target)[:500]}


def _rebuild(description):
    """The PlantObjective or Output a description names; None for another
    callable (its code is not kept)."""
    if description is None or description.get("type") == "callable":
        return None
    from .objective import PlantObjective
    from .observations import Observations
    from .plant import Plant
    from .sensitivity import Output
    plant = Plant.from_json(description["plant"])
    if description["type"] == "PlantObjective":
        return PlantObjective(plant, description["paths"],
                              Observations.from_text(description["observations"]),
                              form=description["form"],
                              reuse_topology=description["reuse_topology"])
    if description["type"] == "Output":
        model = _rebuild(description["objective"]) if description.get("objective") else plant
        return Output(model, description["expression"], description["paths"])
    raise ValueError(f"a target of type {description['type']!r}")


# -- what each kind keeps -----------------------------------------------------

def _kind(result):
    from .calibration import CalibrationResult
    from .posterior import PosteriorResult
    from .sensitivity import SensitivityResult
    for kind, cls in (("calibration", CalibrationResult), ("sensitivity", SensitivityResult),
                      ("posterior", PosteriorResult)):
        if isinstance(result, cls):
            return kind
    raise TypeError(f"save: a CalibrationResult, SensitivityResult or PosteriorResult expected,"
                    f" not {type(result).__name__}")


_CALIBRATION_SCALARS = ("fun", "nfev", "nit", "success", "status", "message", "insensitive",
                        "nscreen", "horizon", "nrefused", "refusal", "nonfinite", "batch",
                        "task_cost", "task_latency", "evaluation_time", "busy")


def _plain(value):
    """A JSON value of a NumPy scalar."""
    if isinstance(value, np.generic):
        return value.item()
    return value


def _calibration_parts(r):
    meta = {k: _plain(r.get(k)) for k in _CALIBRATION_SCALARS}
    meta["start_seeds"] = [int(s.seed) for s in r.starts]
    meta["start_funs"] = [float(s.fun) for s in r.starts]
    arrays = {"x": r.x, "history": r.history, "best_positions": r.best_positions,
              "start_x": np.array([s.x for s in r.starts]).reshape(len(r.starts), r.x.size),
              "start_history": np.array([s.history for s in r.starts]).reshape(
                  len(r.starts), -1)}
    return r.get("objective"), meta, arrays


def _sensitivity_parts(r):
    meta = {k: getattr(r, k)
            for k in ("method", "samples", "nfev", "nrefused", "refusal", "nonfinite", "batch",
                      "tasks")}
    meta["used"] = [r.used[k] for k in r.names]
    columns = r.COLUMNS[r.method]
    arrays = {c: np.array([getattr(r, c)[k] for k in r.names], dtype=np.float64)
              for c in columns}
    if r.S2 is not None:
        meta["pairs"] = [[i, j] for i in range(len(r.names)) for j in range(i + 1, len(r.names))]
        arrays["S2"] = np.array(list(r.S2.values()), dtype=np.float64)
        arrays["S2_conf"] = np.array(list(r.S2_conf.values()), dtype=np.float64)
    arrays["positions"], arrays["values"] = r.positions, r.values
    return r.target, meta, arrays


def _posterior_parts(r):
    meta = {k: getattr(r, k)
            for k in ("burn", "message", "nfev", "nrefused", "refusal", "nonfinite")}
    meta["prior"] = None if r.prior is None else repr(r.prior)[:500]
    arrays = {"chain": r.chain, "log_prob": r.log_prob, "initial": r.initial,
              "initial_log_prob": r.initial_log_prob,
              "acceptance_fraction": r.acceptance_fraction,
              "autocorr_time": np.array([r.autocorr_time[k] for k in r.names])}
    return r.objective, meta, arrays


def save(result, path) -> None:
    """Writes a result with its provenance as a study file (.npz).

    It holds the package's version, build and source revision
    (`provenance`), the plant's parameter file and the observation table's
    text (of a PlantObjective or an Output), the bounds, the seed, the
    options, the executor's kind and workers, the wall time, and the
    result. Written to a new file, then renamed over `path`.

    Raises
    ------
    TypeError
        For another kind of result.
    ValueError
        When the file cannot be written (naming it).
    """
    kind = _kind(result)
    parts = {"calibration": _calibration_parts, "sensitivity": _sensitivity_parts,
             "posterior": _posterior_parts}[kind]
    target, meta, arrays = parts(result)
    get = result.get if kind == "calibration" else lambda k: getattr(result, k, None)
    study = {"format": FORMAT, "kind": kind, "provenance": provenance(),
             "created": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
             "target": _describe(target), "names": list(get("names") or []) or None,
             "bounds": {"lower": [float(v) for v in get("lower")],
                        "upper": [float(v) for v in get("upper")]},
             "seed": str(get("seed")), "options": get("options"), "executor": get("executor"),
             "workers": get("workers"), "seconds": get("seconds"), "result": meta}
    if kind != "calibration":
        study["names"] = list(result.names)
    buffer = io.BytesIO()
    np.savez(buffer, study=np.array(json.dumps(study)),
             **{k: np.asarray(v) for k, v in arrays.items()})
    path = os.fspath(path)
    try:
        write_whole(path, buffer.getbuffer())
    except OSError as e:
        raise ValueError(f"save: cannot write {path} ({e.strerror or e})") from None


def load(path):
    """Reads a study file back: the CalibrationResult, SensitivityResult or
    PosteriorResult it holds, with its `provenance` (the file's JSON, less
    the arrays) and its target rebuilt (a PlantObjective or an Output; None
    for another callable, which `rerun` then needs).

    Raises
    ------
    ValueError
        For a file that cannot be read, is no study of this version, or
        holds a pickled object (refused unread: loading it could run code).
    """
    path = os.fspath(path)
    pickled = ValueError(f"load: {path} holds a pickled object, which a study never holds:"
                         " refused unread (loading it could run code)")
    try:
        with open(path, "rb") as f:
            head = f.read(4)
        if head[:1] == b"\x80":  # a pickle's protocol mark
            raise pickled
        if head != b"PK\x03\x04":
            raise ValueError(f"load: {path} is not a phytokern study (a .npz archive)")
        data = np.load(path, allow_pickle=False)
        if not isinstance(data, np.lib.npyio.NpzFile):
            raise ValueError("one array, not a study")
        with data:
            study = json.loads(str(data["study"]))
            arrays = {k: data[k] for k in data.files if k != "study"}
    except OSError as e:
        raise ValueError(f"load: cannot read {path} ({e.strerror or e})") from None
    except ValueError as e:
        if str(e).startswith("load: "):
            raise
        if "pickle" in str(e).lower():
            raise pickled from None
        raise ValueError(f"load: {path} is not a phytokern study ({e})") from None
    except (KeyError, zipfile.BadZipFile, EOFError, json.JSONDecodeError) as e:
        raise ValueError(f"load: {path} is not a phytokern study ({e})") from None
    if not isinstance(study, dict) or study.get("format") != FORMAT:
        raise ValueError(f"load: {path} is not a phytokern study of this version")
    try:
        build = {"calibration": _load_calibration, "sensitivity": _load_sensitivity,
                 "posterior": _load_posterior}[study["kind"]]
        result = build(study, arrays)
    except (KeyError, IndexError, TypeError, ValueError) as e:
        raise ValueError(f"load: {path} is not a whole {study.get('kind')} study ({e!r})") from None
    result_fields = {"provenance": study}
    if study["kind"] == "calibration":
        result.update(result_fields)
    else:
        result.__dict__.update(result_fields)
    return result


def _common(study):
    names = study["names"]
    lower = np.array(study["bounds"]["lower"], dtype=np.float64)
    upper = np.array(study["bounds"]["upper"], dtype=np.float64)
    return names, lower, upper, int(study["seed"]), _rebuild(study["target"])


def _load_calibration(study, a):
    from scipy.optimize import OptimizeResult
    from .calibration import CalibrationResult
    names, lower, upper, seed, target = _common(study)
    m = study["result"]
    starts = [OptimizeResult(x=a["start_x"][k].copy(), fun=m["start_funs"][k],
                             history=a["start_history"][k].copy(), seed=m["start_seeds"][k])
              for k in range(len(m["start_seeds"]))]
    fields = {k: m[k] for k in _CALIBRATION_SCALARS}
    return CalibrationResult(
        x=a["x"], history=a["history"], best_positions=a["best_positions"], starts=starts,
        names=names, parameters=dict(zip(names, (float(v) for v in a["x"]))) if names else {},
        seed=seed, seconds=study["seconds"], executor=study["executor"],
        workers=study["workers"], objective=target, lower=lower, upper=upper,
        options=study["options"], **fields)


def _load_sensitivity(study, a):
    from .sensitivity import SensitivityResult
    names, lower, upper, seed, target = _common(study)
    m = study["result"]
    fields = dict(names=names, seed=seed, seconds=study["seconds"], executor=study["executor"],
                  workers=study["workers"], target=target, lower=lower, upper=upper,
                  options=study["options"], positions=a["positions"], values=a["values"],
                  used=dict(zip(names, m["used"])),
                  **{k: m[k] for k in ("method", "samples", "nfev", "nrefused", "refusal",
                                       "nonfinite", "batch", "tasks")})
    for c in SensitivityResult.COLUMNS[m["method"]]:
        fields[c] = dict(zip(names, (float(v) for v in a[c])))
    if "pairs" in m:
        pairs = [(names[i], names[j]) for i, j in m["pairs"]]
        fields["S2"] = dict(zip(pairs, (float(v) for v in a["S2"])))
        fields["S2_conf"] = dict(zip(pairs, (float(v) for v in a["S2_conf"])))
    return SensitivityResult(**fields)


def _load_posterior(study, a):
    from .posterior import PosteriorResult
    names, lower, upper, seed, target = _common(study)
    m = study["result"]
    burn = int(m["burn"])
    flat = a["chain"][burn:].reshape(-1, len(names))
    return PosteriorResult(
        names=names, chain=a["chain"], log_prob=a["log_prob"], initial=a["initial"],
        initial_log_prob=a["initial_log_prob"], acceptance_fraction=a["acceptance_fraction"],
        burn=burn, autocorr_time=dict(zip(names, (float(v) for v in a["autocorr_time"]))),
        mean=dict(zip(names, (float(v) for v in flat.mean(axis=0)))),
        std=dict(zip(names, (float(v) for v in flat.std(axis=0, ddof=1)))),
        message=m["message"], nfev=m["nfev"], nrefused=m["nrefused"], refusal=m["refusal"],
        nonfinite=m["nonfinite"], seed=seed, seconds=study["seconds"],
        executor=study["executor"], workers=study["workers"], objective=target, prior=None,
        prior_description=m["prior"], lower=lower, upper=upper, options=study["options"])


# -- running again ------------------------------------------------------------

def rerun(result, objective: Any = None, executor: Any = None, **options):
    """Runs a result's study again with its saved seed and settings (those
    given here replace them): a calibration, an analysis or a sampling of
    the same bits.

    Parameters
    ----------
    result : CalibrationResult, SensitivityResult or PosteriorResult
        Loaded or not.
    objective : callable, optional
        What was evaluated; needed when the study's was a plain callable,
        whose code a file does not keep.
    executor : optional
        Where to run (as calibrate's); the package's pool by default.
    **options
        Settings that replace the saved ones (prior= for a posterior that
        had one).
    """
    from .calibration import calibrate
    from .posterior import sample_posterior
    from .sensitivity import sensitivity
    kind = _kind(result)
    get = result.get if kind == "calibration" else lambda k: getattr(result, k, None)
    target = objective
    if target is None:
        target = get("target") if kind == "sensitivity" else get("objective")
    if target is None:
        description = (get("provenance") or {}).get("target") or {}
        raise ValueError("rerun: the study's objective was a callable, whose code a file does"
                         f" not keep ({description.get('description', 'unknown')}): give it"
                         " as objective=")
    names, lower, upper = get("names"), get("lower"), get("upper")
    pairs = [(float(a), float(b)) for a, b in zip(lower, upper)]
    bounds = dict(zip(names, pairs)) if names and all(isinstance(n, str) for n in names) \
        else pairs
    seed = int(get("seed"))
    settings = dict(get("options") or {})
    if kind == "calibration":
        settings.update(options)
        return calibrate(target, bounds, seed=seed, executor=executor, **settings)
    if kind == "sensitivity":
        method = settings.pop("method")
        settings.update(options)
        return sensitivity(target, bounds, method, seed=seed, executor=executor, **settings)
    prior = options.pop("prior", result.prior)
    if prior is None and getattr(result, "prior_description", None):
        raise ValueError(f"rerun: the study's prior was a callable"
                         f" ({result.prior_description}), whose code a file does not keep:"
                         " give it as prior=")
    settings.update(options)
    return sample_posterior(target, bounds, seed=seed, executor=executor, prior=prior,
                            **settings)
