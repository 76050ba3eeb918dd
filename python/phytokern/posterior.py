"""How sure a fit is: samples of the parameters' posterior by emcee's
affine-invariant ensemble sampler, with the log-probability evaluated on
the executors of calibrate.

The walkers' first positions come from the seed, and emcee's moves from a
generator seeded from it whose state every checkpoint keeps: the same seed
gives the same chain, bit for bit, on every executor, and a chain resumed
from a checkpoint is the chain that was never interrupted.
"""

from __future__ import annotations

import hashlib
import io
import json
import math
import numbers
import os
import secrets
import time
import warnings
import zipfile
from typing import Any, Callable, Optional

import numpy as np

from . import _progress
from . import calibration as _calibration
from .objective import PlantObjective

__all__ = ["sample_posterior", "PosteriorResult", "CHECKPOINT_FORMAT"]

#: Checkpoint files say which layout they have.
CHECKPOINT_FORMAT = "phytokern-posterior-1"
#: A chain shorter than this many autocorrelation times is warned of.
AUTOCORRELATION_TIMES = 50
#: A ball around a given start, as a share of each parameter's range.
START_SPREAD = 1e-3
#: Draws of the first positions for walkers whose log-probability is -inf.
START_DRAWS = 20
#: Seconds between checkpoints (and always after the last step).
CHECKPOINT_SECONDS = 1.0


class _LogPosterior:
    """The log-probability at a position: the log prior (0 in the bounds and
    -inf outside, or the prior callable's) plus the log-likelihood,
    -scale x the objective's misfit (or the objective's own value, given
    log_prob). Picklable when its parts are, so that workers run it."""

    def __init__(self, objective, lower, upper, scale, prior, log_prob):
        self.objective, self.lower, self.upper = objective, lower, upper
        self.scale, self.prior, self.log_prob = scale, prior, log_prob

    def __call__(self, x):
        x = np.asarray(x, dtype=np.float64)
        if self.prior is None:
            if np.any(x < self.lower) or np.any(x > self.upper):
                return -math.inf
            lp = 0.0
        else:
            lp = float(self.prior(x))
            if lp == -math.inf:
                return lp  # the objective is not evaluated where the prior rules it out
        value = float(self.objective(x))
        return lp + value if self.log_prob else lp - self.scale * value


class _ExecutorPool:
    """emcee's pool: map evaluates the log-probability at the walkers'
    positions on the executor, in their order; a refused or non-finite
    value is -inf, and counted."""

    def __init__(self, backend, function, batch, counts):
        self.backend, self.function, self.batch, self.counts = backend, function, batch, counts
        self.timing = []  # seconds per evaluation, kept from one step to the next

    def map(self, fn, positions):
        if getattr(fn, "f", fn) is not self.function:
            raise TypeError("the posterior's pool evaluates its own log-probability only")
        P = np.array([np.asarray(p, dtype=np.float64) for p in positions])
        values, refused, _ = _calibration._evaluate_positions(
            self.backend, np.asfortranarray(P.T), batch=self.batch,
            where=lambda j: f"walker position {j} of a step", timing=self.timing)
        counts = self.counts
        for j, text in refused:
            counts["nrefused"] += 1
            if counts["refusal"] is None:
                counts["refusal"] = f"{text} (at x = {_calibration._position_text(P[j])})"
            values[j] = -math.inf
        bad = np.isnan(values) | (values == math.inf)
        counts["nonfinite"] += int(np.count_nonzero(bad))
        values[bad] = -math.inf
        counts["nfev"] += len(values)
        return values.tolist()


class PosteriorResult:
    """Samples of a posterior.

    Attributes
    ----------
    names : list
        The parameters' keys: paths (a PlantObjective's, or dict bounds'
        keys), or positions 0, 1, ... for a plain callable with a list.
    chain : ndarray, [steps, walkers, D]
        Every walker's position after every step.
    log_prob : ndarray, [steps, walkers]
        Their log-probabilities.
    initial, initial_log_prob : ndarray
        The walkers' first positions [walkers, D] and log-probabilities.
    acceptance_fraction : ndarray, [walkers]
        The share of each walker's proposals accepted.
    burn : int
        The first steps left out of `samples` and every statistic.
    autocorr_time : dict
        The integrated autocorrelation time of each parameter, in steps,
        of the chain after the burn (Goodman and Weare 2010; emcee's
        estimator); NaN where the chain is too short to estimate it.
    mean, std : dict
        The posterior means and standard deviations after the burn.
    message : str
        What happened, with a warning's text when the chain after the burn
        is shorter than 50 autocorrelation times.
    nfev, nrefused, nonfinite : int
        Evaluations (the first positions' too), those the model refused and
        those not finite, all counted as log-probability -inf.
    refusal : str or None
        The first refusal's message, with its position.
    seed, seconds, executor, workers :
        The seed (drawn when none was given), the wall time and where it ran.
    objective, lower, upper, options :
        What was sampled within which bounds, with which settings (what
        `save` keeps and `rerun` runs again).
    """

    def __init__(self, **fields):
        self.refusal = None
        self.__dict__.update(fields)

    def samples(self, flat: bool = True, burn: Optional[int] = None) -> np.ndarray:
        """The chain after the burn (`burn` steps, the result's by default):
        [n, D] flat, or [steps, walkers, D]."""
        burn = self.burn if burn is None else int(burn)
        kept = self.chain[burn:]
        return kept.reshape(-1, kept.shape[-1]) if flat else kept

    def interval(self, q: float = 0.9) -> dict:
        """The central interval holding a share q of the posterior after the
        burn, per parameter: {key: (lower, upper)}."""
        if isinstance(q, bool) or not isinstance(q, numbers.Real) or not 0 < q < 1:
            raise ValueError(f"interval: a share q in (0, 1) expected, got {q!r}")
        flat = self.samples()
        low, high = np.quantile(flat, [(1 - q) / 2, (1 + q) / 2], axis=0)
        return {k: (float(a), float(b)) for k, a, b in zip(self.names, low, high)}

    def plot(self, title: Optional[str] = None, walkers: int = 32, marks: Optional[dict] = None):
        """A Matplotlib Figure (no backend is chosen or changed): each
        parameter's trace (up to `walkers` walkers; the burn shaded) on the
        left, the pairwise marginals after the burn on the right (histograms
        on the diagonal, 2-D histograms below it). marks, {key: value},
        draws values (the truth of a synthetic fit) as lines."""
        marks = marks or {}
        from matplotlib.figure import Figure
        D = len(self.names)
        labels = [str(k) for k in self.names]
        fig = Figure(figsize=(6 + 2.4 * D, max(4.0, 2.2 * D)), layout="constrained")
        traces, pairs = fig.subfigures(1, 2, width_ratios=[1, max(1.0, D / 2)])
        axes = np.atleast_1d(traces.subplots(D, 1, sharex=True))
        steps = np.arange(1, self.chain.shape[0] + 1)
        shown = self.chain[:, :walkers]
        for i, ax in enumerate(axes):
            ax.plot(steps, shown[:, :, i], color="tab:blue", alpha=0.25, linewidth=0.6)
            if self.burn:
                ax.axvspan(0, self.burn, color="0.85", zorder=0)
            if self.names[i] in marks:
                ax.axhline(marks[self.names[i]], color="tab:red", linewidth=1)
            ax.set_ylabel(labels[i], fontsize="small")
        axes[-1].set_xlabel("step")
        flat = self.samples()
        grid = np.atleast_2d(pairs.subplots(D, D, squeeze=False))
        for i in range(D):
            for j in range(D):
                ax = grid[i, j]
                if j > i:
                    ax.set_axis_off()
                    continue
                if i == j:
                    ax.hist(flat[:, i], bins=40, color="tab:blue", histtype="stepfilled", alpha=0.7)
                    ax.set_yticks([])
                else:
                    ax.hist2d(flat[:, j], flat[:, i], bins=40, cmap="Blues")
                    if self.names[i] in marks:
                        ax.axhline(marks[self.names[i]], color="tab:red", linewidth=1)
                if self.names[j] in marks:
                    ax.axvline(marks[self.names[j]], color="tab:red", linewidth=1)
                if i == D - 1:
                    ax.set_xlabel(labels[j], fontsize="small")
                if j == 0 and i > 0:
                    ax.set_ylabel(labels[i], fontsize="small")
        fig.suptitle(title or f"Posterior: {self.chain.shape[1]} walkers, {self.chain.shape[0]}"
                     f" steps, burn {self.burn}")
        return fig

    def save(self, path) -> None:
        """Writes the study (see `phytokern.study.save`); `phytokern.load`
        reads it back."""
        from . import study
        study.save(self, path)

    def rerun(self, objective=None, executor=None, **options) -> "PosteriorResult":
        """The same sampling again with the saved settings (see
        `phytokern.study.rerun`): the same seed gives the same bits."""
        from . import study
        return study.rerun(self, objective=objective, executor=executor, **options)

    def __repr__(self):
        parts = ", ".join(f"{k}: {self.mean[k]:.4g} ± {self.std[k]:.2g}" for k in self.names)
        return (f"PosteriorResult({self.chain.shape[1]} walkers, {self.chain.shape[0]} steps,"
                f" burn {self.burn}; {parts}; acceptance"
                f" {float(np.mean(self.acceptance_fraction)):.2f})")


# -- checkpoints --------------------------------------------------------------

def _write_checkpoint(path, settings, done, chain, log_prob, initial, initial_lp, accepted,
                      random_state, counts):
    name, keys, pos, has_gauss, cached = random_state
    state = dict(settings, done=done, counts=counts,
                 random_state={"name": name, "pos": int(pos), "has_gauss": int(has_gauss),
                               "cached_gaussian": float(cached).hex()})
    arrays = {"settings": np.array(json.dumps(state)), "chain": chain[:done],
              "log_prob": log_prob[:done], "initial": initial, "initial_log_prob": initial_lp,
              "accepted": np.rint(accepted).astype(np.int64),  # whole counts, kept as such
              "random_keys": np.asarray(keys, dtype=np.uint32)}
    arrays["checksum"] = np.array(_checksum(arrays))
    buffer = io.BytesIO()
    np.savez(buffer, **arrays)
    from .study import write_whole
    write_whole(path, buffer.getbuffer())


def _checksum(arrays):
    """SHA-256 of the members, by name, type, shape and bytes."""
    h = hashlib.sha256()
    for name in sorted(arrays):
        if name != "checksum":
            a = np.ascontiguousarray(arrays[name])
            h.update(f"{name}\0{a.dtype.str}\0{a.shape}\0".encode())
            h.update(a.tobytes())
    return h.hexdigest()


def _read_checkpoint(path):
    """(settings, arrays, generator state) of a checkpoint, every array's
    type and shape checked against its settings."""
    try:
        data = np.load(path, allow_pickle=False)
        if not isinstance(data, np.lib.npyio.NpzFile):
            raise ValueError("one array, not an archive")
        with data:
            arrays = {k: data[k] for k in ("settings", "chain", "log_prob", "initial",
                                           "initial_log_prob", "accepted", "random_keys")}
            if str(data["checksum"]) != _checksum(arrays):
                raise ValueError("it is damaged: its checksum differs")
        state = json.loads(str(arrays.pop("settings")))
        if state.get("format") != CHECKPOINT_FORMAT:
            raise ValueError(f"resume: {path} is not a posterior checkpoint of this version")
        done, W, D = int(state["done"]), int(state["walkers"]), int(state["dimensions"])
        shapes = {"chain": ((done, W, D), "f"), "log_prob": ((done, W), "f"),
                  "initial": ((W, D), "f"), "initial_log_prob": ((W,), "f"),
                  "accepted": ((W,), "i"), "random_keys": ((624,), "u")}
        for name, (shape, kind) in shapes.items():
            if arrays[name].shape != shape or arrays[name].dtype.kind != kind:
                raise ValueError(f"{name} has shape {arrays[name].shape} of"
                                 f" {arrays[name].dtype}, not {shape}")
        if done < 1 or not np.all(np.isfinite(arrays["chain"])):
            raise ValueError("no whole step, or positions that are not finite")
        rs = state["random_state"]
        random_state = (str(rs["name"]), arrays.pop("random_keys").astype(np.uint32),
                        int(rs["pos"]), int(rs["has_gauss"]),
                        float.fromhex(rs["cached_gaussian"]))
        np.random.RandomState().set_state(random_state)  # emcee would ignore a bad one
        counts = state["counts"]
        if set(counts) != {"nfev", "nrefused", "nonfinite", "refusal"} \
                or not all(isinstance(counts[k], int) for k in ("nfev", "nrefused", "nonfinite")):
            raise ValueError("its counts are not a run's")
    except OSError as e:
        raise ValueError(f"resume: cannot read {path} ({e.strerror or e})") from None
    except (KeyError, ValueError, TypeError, AttributeError, EOFError,
            zipfile.BadZipFile) as e:
        if str(e).startswith("resume: "):
            raise
        raise ValueError(f"resume: {path} is not a posterior checkpoint ({e})") from None
    return state, arrays, random_state


# -- sampling -----------------------------------------------------------------

def _scale(objective, sigma, log_prob):
    """The factor of the misfit in -log L: 1/2 when it is already a chi-square
    (a table that weighs its rows), 1/(2 sigma^2) given sigma."""
    if log_prob:
        if sigma is not None:
            raise ValueError("sigma: not with log_prob=True (the objective gives the"
                             " log-probability itself)")
        return None
    if sigma is not None:
        if isinstance(sigma, bool) or not isinstance(sigma, numbers.Real) \
                or not 0 < sigma < math.inf:
            raise ValueError(f"sigma: a standard deviation above 0 expected, got {sigma!r}")
        return 1.0 / (2.0 * float(sigma) ** 2)
    if isinstance(objective, PlantObjective):
        if np.all(objective.observations.rows["weight"] == 1.0):
            raise ValueError("sigma: the observation table weighs no row (no sigma or weight"
                             " column), so its misfit is no chi-square: give the observations'"
                             " standard deviation")
        return 0.5
    raise ValueError("sigma: the standard deviation of the observations expected for an"
                     " objective that is not a PlantObjective (log L = -misfit / (2 sigma^2)),"
                     " or log_prob=True for one that returns a log-probability")


def _start_centre(start, lower, upper, names):
    """The position a given start names, checked inside the bounds."""
    if hasattr(start, "x") and not isinstance(start, np.ndarray):
        start = start.x  # a CalibrationResult
    if isinstance(start, dict):
        if names is None or set(start) != set(names):
            raise ValueError("start: a value for every parameter expected, by its key")
        start = [start[k] for k in names]
    x = np.asarray(start, dtype=np.float64).ravel()
    if x.shape != lower.shape:
        raise ValueError(f"start: {lower.size} values expected, got {x.size}")
    if not (np.all(x >= lower) and np.all(x <= upper)):
        raise ValueError("start: a position within the bounds expected")
    return x


@_calibration._taking_turns
def sample_posterior(objective: Any, bounds: Any, *, walkers: Optional[int] = None,
                     steps: int = 1000, seed: Optional[int] = None, executor: Any = None,
                     sigma: Optional[float] = None, prior: Optional[Callable] = None,
                     log_prob: bool = False, start: Any = None, burn: Optional[int] = None,
                     checkpoint: Optional[str] = None, resume: Optional[str] = None,
                     progress: Any = None, batch: Optional[int] = None) -> PosteriorResult:
    """Samples the posterior of an objective's parameters with emcee.

    The log-probability is the log prior plus a Gaussian log-likelihood:
    log L = -chi^2 / 2, where a PlantObjective's misfit over a table that
    weighs its rows by 1/sigma^2 is the chi-square; given `sigma` (for any
    objective), log L = -misfit / (2 sigma^2).

    Parameters
    ----------
    objective : PlantObjective or callable
        Its misfit (a sum of squares), or with log_prob=True a callable
        returning a log-likelihood, added to the log prior. A model refusal
        gives log-probability -inf and is counted; any other exception
        stops the run (ObjectiveError).
    bounds : as calibrate's
        The uniform prior's box, where the walkers start.
    walkers : int, optional
        An even number of at least 2 D; max(32, 4 D) by default. A step
        evaluates half of them at once, then the other half: use at least
        twice as many as the executor has workers.
    steps : int
        Steps of every walker.
    seed : int, optional
        0 to 2**64 - 1; None draws one (given in the result).
    executor : optional
        As calibrate's; emcee's pool is backed by it.
    sigma : float, optional
        The observations' standard deviation.
    prior : callable, optional
        log prior(x), replacing the uniform one (the walkers still start in
        the bounds); -inf where it rules a position out.
    log_prob : bool
        The objective returns a log-likelihood.
    start : array_like, dict or CalibrationResult, optional
        The walkers start in a small ball (1e-3 of each range) around this
        position (a fit's x); uniformly in the bounds by default. Walkers
        starting at -inf are drawn again.
    burn : int, optional
        The first steps left out of the statistics; steps // 4 by default.
    checkpoint : path, optional
        Written (a new file renamed over the old) after a step at most every
        second, after the last one, and when the run stops on an error or
        an interrupt: the chain so far and the generator's state.
    resume : path, optional
        A checkpoint to go on from, to the chain of one uninterrupted run of
        `steps` steps; walkers, seed, bounds, sigma, prior and objective
        must be those of the run that wrote it.
    progress : bool or callable, optional
        As calibrate's: progress(step, steps, best log-probability).
    batch : int, optional
        Evaluations per task; by default chosen as calibrate chooses them.

    Returns
    -------
    PosteriorResult

    Raises
    ------
    ValueError, TypeError
        For an argument out of range, named, before any work.
    ObjectiveError
        When the objective raises anything but a model refusal.
    """
    import emcee
    started = time.perf_counter()
    if not callable(objective):
        raise TypeError(f"objective: a callable expected, not {type(objective).__name__}")
    lower, upper, names = _calibration._bounds(objective, bounds, None)
    D = lower.size
    keys = names if names is not None else list(range(D))
    whole = _calibration._whole
    W = max(32, 4 * D) if walkers is None else whole(walkers, "walkers", 2)
    if W % 2 or W < 2 * D:
        raise ValueError(f"walkers: an even number of at least 2 D = {2 * D} expected (the"
                         f" ensemble moves half of them against the other), got {W}")
    steps = whole(steps, "steps", 1)
    burn = steps // 4 if burn is None else whole(burn, "burn", 0, steps - 1)
    if prior is not None and not callable(prior):
        raise TypeError(f"prior: a callable of a position expected, not {type(prior).__name__}")
    if not isinstance(log_prob, (bool, np.bool_)):
        raise TypeError(f"log_prob: True or False expected, not {log_prob!r}")
    scale = _scale(objective, sigma, bool(log_prob))
    if seed is not None:
        seed = whole(seed, "seed", 0, 2**64 - 1)
    if batch is not None:
        batch = whole(batch, "batch", 1)
    _progress.check(progress, "sample_posterior")
    from .sensitivity import _check_room
    # The chain and its log-probabilities, and emcee's copy of them.
    _check_room(2 * steps * W * (D + 1) * 8, f"steps, walkers: {steps} steps of {W} walkers")
    centre = None if start is None else _start_centre(start, lower, upper, names)
    if checkpoint is not None:
        checkpoint = os.fspath(checkpoint)
        folder = os.path.dirname(os.path.abspath(checkpoint))
        if not os.path.isdir(folder) or not os.access(folder, os.W_OK):
            raise ValueError(f"checkpoint: {folder} is not a folder this process can write to")
    resumed = None
    if resume is not None:
        resumed = _read_checkpoint(os.fspath(resume))
        if seed is None:
            seed = int(resumed[0]["seed"])
    if seed is None:
        seed = secrets.randbits(64)

    function = _LogPosterior(objective, lower, upper, scale, prior, bool(log_prob))
    backend, owned, token = _calibration._prepare(function, executor)
    settings = {"format": CHECKPOINT_FORMAT, "dimensions": D, "walkers": W, "seed": str(seed),
                "lower": [float(v).hex() for v in lower], "upper": [float(v).hex() for v in upper],
                "scale": None if scale is None else float(scale).hex(),
                "log_prob": bool(log_prob), "prior": prior is not None, "objective": token}
    counts = {"nfev": 0, "nrefused": 0, "nonfinite": 0, "refusal": None}
    pool = _ExecutorPool(backend, function, batch, counts)
    chain = np.empty((steps, W, D))
    lp = np.empty((steps, W))
    start_draws, move_draws = np.random.SeedSequence(seed).spawn(2)
    if resumed is not None:
        theirs, arrays, random_state = resumed
        for key in ("dimensions", "walkers", "seed", "lower", "upper", "scale", "log_prob",
                    "prior", "objective"):
            if theirs.get(key) != settings[key]:
                label = {"dimensions": "bounds", "lower": "bounds", "upper": "bounds",
                         "scale": "sigma", "log_prob": "log_prob"}.get(key, key)
                raise ValueError(f"resume: the checkpoint was written by a run of another {label}"
                                 f" ({key} differs); resume with that run's arguments")
        done = int(theirs["done"])
        if done > steps:
            raise ValueError(f"steps: at least the checkpoint's {done} expected, got {steps}")
        chain[:done], lp[:done] = arrays["chain"], arrays["log_prob"]
        initial, initial_lp = arrays["initial"], arrays["initial_log_prob"]
        accepted_before = arrays["accepted"].astype(np.int64)
        counts.update(theirs["counts"])
    else:
        done = 0
        accepted_before = np.zeros(W, dtype=np.int64)
        random_state = np.random.RandomState(np.random.MT19937(move_draws)).get_state()
    reporter = _progress.Reporter(progress if done < steps else False, steps * W,
                                  "posterior", initial=done * W)
    last_write = [time.monotonic()]

    def write(done_now, accepted, state):
        if checkpoint is not None and done_now > 0:
            _write_checkpoint(checkpoint, settings, done_now, chain, lp, initial, initial_lp,
                              accepted, state, counts)
            last_write[0] = time.monotonic()

    sampler = None
    step = done
    with _calibration._stopping_on_error(backend, owned), reporter:
        if resumed is None:
            initial, initial_lp = _first_positions(pool, W, lower, upper, centre, start_draws)
        if done < steps:
            sampler = emcee.EnsembleSampler(W, D, function, pool=pool)
            state = emcee.State(chain[done - 1] if done else initial,
                                log_prob=lp[done - 1] if done else initial_lp,
                                random_state=random_state)
            whole_step = None  # (steps, accepted, generator state) after the last whole step
            try:
                for state in sampler.sample(state, iterations=steps - done, store=True):
                    chain[step], lp[step] = state.coords, state.log_prob
                    whole_step = (step + 1, accepted_before + sampler.backend.accepted,
                                  state.random_state)
                    step += 1
                    if step == steps or time.monotonic() - last_write[0] >= CHECKPOINT_SECONDS:
                        write(*whole_step)
                    reporter.update(step, steps, counts["nfev"], float(np.max(lp[:step])))
            except BaseException:
                # The last whole step stays, to resume from.
                if whole_step is not None:
                    write(*whole_step)
                raise
    accepted = accepted_before + (sampler.backend.accepted if sampler is not None else 0)
    return _result(keys, chain, lp, initial, initial_lp, accepted, burn, counts, seed, started,
                   backend, objective, lower, upper,
                   {"walkers": W, "steps": steps, "burn": burn, "sigma": sigma,
                    "log_prob": bool(log_prob),
                    "start": None if centre is None else [float(v) for v in centre]},
                   prior)


def _first_positions(pool, W, lower, upper, centre, seed_sequence):
    """The walkers' first positions and log-probabilities: uniform in the
    bounds, or a ball around centre; walkers at -inf drawn again."""
    rng = np.random.default_rng(seed_sequence)
    span = upper - lower

    def draw(n):
        if centre is None:
            return lower + rng.random((n, lower.size)) * span
        return np.clip(centre + START_SPREAD * span * rng.standard_normal((n, lower.size)),
                       lower, upper)

    X = draw(W)
    values = np.array(pool.map(pool.function, X))
    for _ in range(START_DRAWS):
        out = np.flatnonzero(values == -math.inf)
        if out.size == 0:
            return X, values
        X[out] = draw(out.size)
        values[out] = pool.map(pool.function, X[out])
    out = np.count_nonzero(values == -math.inf)
    if out:
        why = f"; the first refusal: {pool.counts['refusal']}" if pool.counts["refusal"] else ""
        raise ValueError(f"start: {out} of {W} walkers have log-probability -inf after"
                         f" {START_DRAWS + 1} draws of their first position{why}")
    return X, values


def _result(keys, chain, lp, initial, initial_lp, accepted, burn, counts, seed, started,
            backend, objective, lower, upper, options, prior):
    import emcee
    steps, W, D = chain.shape
    kept = chain[burn:]
    try:
        with np.errstate(invalid="ignore", divide="ignore"):  # a walker that never moved
            tau = emcee.autocorr.integrated_time(kept, c=5, tol=0, quiet=True)
    except Exception:  # too short to estimate
        tau = np.full(D, np.nan)
    flat = kept.reshape(-1, D)
    messages = [f"{W} walkers, {steps} steps ({burn} burnt), acceptance"
                f" {float(np.mean(accepted / steps)):.2f}"]
    longest = float(np.nanmax(tau)) if np.any(np.isfinite(tau)) else math.nan
    if not math.isfinite(longest) or kept.shape[0] < AUTOCORRELATION_TIMES * longest:
        why = (f"the chain after the burn ({kept.shape[0]} steps) is shorter than"
               f" {AUTOCORRELATION_TIMES} autocorrelation times"
               + (f" ({AUTOCORRELATION_TIMES * longest:.0f} steps)" if math.isfinite(longest)
                  else "") + ": its statistics are rough; run more steps")
        messages.append(why)
        warnings.warn(f"sample_posterior: {why}", RuntimeWarning, stacklevel=3)
    if counts["nrefused"]:
        messages.append(f"{counts['nrefused']} evaluation(s) refused by the model"
                        f" (log-probability -inf), the first: {counts['refusal']}")
    if counts["nonfinite"]:
        messages.append(f"{counts['nonfinite']} evaluation(s) not finite (log-probability -inf)")
    return PosteriorResult(
        names=keys, chain=chain, log_prob=lp, initial=initial, initial_log_prob=initial_lp,
        acceptance_fraction=accepted / steps, burn=burn,
        autocorr_time=dict(zip(keys, (float(t) for t in tau))),
        mean=dict(zip(keys, (float(v) for v in flat.mean(axis=0)))),
        std=dict(zip(keys, (float(v) for v in flat.std(axis=0, ddof=1)))),
        message="; ".join(messages), nfev=counts["nfev"], nrefused=counts["nrefused"],
        refusal=counts["refusal"], nonfinite=counts["nonfinite"], seed=seed,
        seconds=time.perf_counter() - started, executor=backend.kind, workers=backend.workers,
        objective=objective, prior=prior, lower=lower, upper=upper, options=options)
