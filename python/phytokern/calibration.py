"""Calibration by particle swarm: PSO_fit steps of the Windows build in this
process, the objective evaluated on worker processes (the package's own
pool over every core, any concurrent.futures executor, or a
dask.distributed Client).

Several independent swarms ("starts") run at once, each with its own draws
from the run's seed; their iterations interleave, so that while one swarm
waits for its slowest evaluation the workers evaluate the others'. Tasks
carry batches of particles, sized from the measured time of an evaluation
and the executor's measured cost of a task.

A swarm's draws come from the seed alone (its initial swarm from NumPy's
generator, every step's draws from the clock that PSO_fit seeds from, fixed
per swarm and iteration), and a swarm steps only once all its fitnesses are
in, in particle order: the same seed gives the same result, bit for bit,
whichever executor evaluates and however many workers it has.
"""

from __future__ import annotations

import atexit
import collections
import io
import json
import math
import numbers
import os
import pickle
import secrets
import time
import warnings
from typing import Any, Callable, Optional

import numpy as np
from scipy.optimize import OptimizeResult

from . import _core, _pool
from ._core import RefusedError
from .objective import PlantObjective

__all__ = ["calibrate", "CalibrationResult", "PlantObjective", "ObjectiveError",
           "dask_client", "close_default_pool"]

#: A task's cost is kept below this share of the evaluations it carries.
TASK_OVERHEAD = 0.05
#: Checkpoint files say which layout they have.
CHECKPOINT_FORMAT = "phytokern-calibration-1"


class CalibrationResult(OptimizeResult):
    """What a calibration found: a `scipy.optimize.OptimizeResult`.

    Attributes
    ----------
    x : ndarray, [D]
        The best position over every start.
    fun : float
        Its objective value.
    nfev, nit : int
        Evaluations of the objective and iterations completed by every start.
    success : bool
        Whether every iteration ran and the best value is finite.
    status : int
        0 done, 1 stopped by the callback, 2 no finite value.
    message : str
        What happened, with the refusals and non-finite values met.
    names : list of str or None
        The parameters' names, when the bounds named them.
    parameters : dict
        ``{name: value}`` of x, when the bounds named them.
    starts : list of OptimizeResult
        Per start: its best x and fun, its history and its seed.
    history : ndarray, [nit]
        The best value over every start after each iteration.
    best_positions : ndarray, [nit, D]
        The best position after each iteration.
    nrefused : int
        Evaluations the model refused (counted as +inf).
    refusal : str or None
        The first refusal's message, with the particle's position.
    nonfinite : int
        Evaluations that gave NaN or an infinity (counted as +inf).
    seed : int
        The run's seed (drawn when none was given).
    seconds : float
        Wall time of this call.
    executor, workers, batch, task_cost, task_latency, evaluation_time, busy :
        Where it ran, the batch size chosen, the executor's measured cost of
        a task (the time per empty task with many in flight) and round trip
        of one, the measured time of an evaluation (seconds), and the share
        of the workers' time spent evaluating.
    """

    def __repr__(self):
        return (f"CalibrationResult(x={self.x.tolist()}, fun={self.fun!r}, nfev={self.nfev},"
                f" nit={self.nit}, success={self.success}, message={self.message!r},"
                f" starts={len(self.starts)}, nrefused={self.nrefused})")

    __str__ = __repr__


class ObjectiveError(RuntimeError):
    """The objective raised something other than a model refusal; the
    message gives the particle's position, and the worker's traceback."""

    def __init__(self, message, position=None, error_type=None):
        super().__init__(message)
        self.position = position
        self.error_type = error_type


# -- the default pool ---------------------------------------------------------

_default_pool: Optional[_pool.Pool] = None


def _local_pool(workers: int) -> _pool.Pool:
    """The package's pool of that many workers, started once and reused."""
    global _default_pool
    if _default_pool is not None and (_default_pool.workers != workers or not _default_pool.alive):
        _default_pool.terminate()
        _default_pool = None
    if _default_pool is None:
        _default_pool = _pool.Pool(workers)
    return _default_pool


def close_default_pool() -> None:
    """Ends the worker processes that calibrations started (they start again
    when needed)."""
    global _default_pool
    if _default_pool is not None:
        _default_pool.close()
        _default_pool = None


atexit.register(close_default_pool)


def dask_client(workers: Optional[int] = None, scheduler: Optional[str] = None, **cluster):
    """A dask.distributed Client fit for calibrations.

    With scheduler, a client of that running cluster; otherwise a new
    LocalCluster of `workers` worker processes (every core by default) of
    one thread each: a process runs one host call at a time, so threads
    beside it would only wait. Closing the client closes that cluster.
    """
    from distributed import Client
    if scheduler is not None:
        return Client(scheduler)
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, numbers.Integral)
                                or workers < 1):
        raise ValueError(f"workers: a whole number of 1 or more expected, got {workers!r}")
    import dask
    options = dict(n_workers=int(workers or os.cpu_count() or 1), threads_per_worker=1,
                   processes=True, dashboard_address=":0")
    options.update(cluster)
    # Workers hold the tasks they will run next instead of asking the
    # scheduler for each one when the last ends.
    with dask.config.set({"distributed.scheduler.worker-saturation": float("inf")}):
        return Client(**options)


# -- checks -------------------------------------------------------------------

def _whole(value, name, low, high=None):
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, float, np.floating)) \
            or not float(value).is_integer():
        raise ValueError(f"{name}: a whole number expected, got {value!r}")
    value = int(value)
    if value < low or (high is not None and value > high):
        bound = f"from {low} to {high}" if high is not None else f"of {low} or more"
        raise ValueError(f"{name}: a whole number {bound} expected, got {value}")
    return value


def _bounds(objective, bounds, upper):
    """(lower, upper, names) from the forms calibrate takes."""
    names = None
    if upper is not None:
        lower = np.asarray(bounds, dtype=np.float64).ravel()
        upper = np.asarray(upper, dtype=np.float64).ravel()
        what = "lower and upper"
    elif isinstance(bounds, dict):
        what = "bounds"
        paths = getattr(objective, "paths", None)
        keys = list(bounds)
        if paths is not None and set(keys) != set(paths):
            extra = [k for k in keys if k not in paths]
            missing = [p for p in paths if p not in bounds]
            raise ValueError("bounds: the objective's parameters expected as keys"
                             + (f"; {extra[0]!r} is not one" if extra else "")
                             + (f"; {missing[0]!r} has no bounds" if missing else ""))
        names = list(paths) if paths is not None else keys
        pairs = []
        for n in names:
            pair = bounds[n]
            if np.shape(pair) != (2,):
                raise ValueError(f"bounds[{n!r}]: (lower, upper) expected")
            pairs.append(pair)
        pairs = np.asarray(pairs, dtype=np.float64).reshape(-1, 2)
        lower, upper = pairs[:, 0].copy(), pairs[:, 1].copy()
    elif hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds
        what = "bounds"
        lower = np.asarray(bounds.lb, dtype=np.float64).ravel()
        upper = np.asarray(bounds.ub, dtype=np.float64).ravel()
        if lower.shape != upper.shape:
            lower, upper = np.broadcast_arrays(lower, upper)
    else:
        what = "bounds"
        try:
            pairs = np.asarray(bounds, dtype=np.float64)
        except (TypeError, ValueError):
            raise ValueError("bounds: a dict of {name: (lower, upper)}, a sequence of"
                             " (lower, upper) pairs or scipy.optimize.Bounds expected") from None
        if pairs.ndim != 2 or pairs.shape[1] != 2:
            raise ValueError("bounds: a sequence of (lower, upper) pairs expected, got shape"
                             f" {pairs.shape}")
        lower, upper = pairs[:, 0].copy(), pairs[:, 1].copy()
    if lower.shape != upper.shape or lower.size == 0:
        raise ValueError(f"{what}: the same number of bounds, at least one, expected")
    if not (np.all(np.isfinite(lower)) and np.all(np.isfinite(upper))):
        raise ValueError(f"{what}: finite bounds expected")
    bad = np.flatnonzero(~(lower < upper))
    if bad.size:
        k = int(bad[0])
        label = names[k] if names else f"dimension {k}"
        raise ValueError(f"{what}: lower < upper expected; {label} has {lower[k]!r} and {upper[k]!r}")
    paths = getattr(objective, "paths", None)
    if paths is not None and len(paths) != lower.size:
        raise ValueError(f"{what}: {len(paths)} bounds expected, one per parameter of the"
                         f" objective, got {lower.size}")
    return lower, upper, names


def _backend(executor):
    """The executor's backend, checked."""
    if executor is None:
        return _local_pool(os.cpu_count() or 1), True
    if isinstance(executor, numbers.Integral) and not isinstance(executor, bool):
        if executor < 1:
            raise ValueError(f"executor: a number of worker processes of 1 or more expected,"
                             f" got {executor}")
        return _local_pool(int(executor)), True
    if all(hasattr(executor, a) for a in ("scatter", "gather", "submit", "nthreads")):
        return _pool.Dask(executor), False
    import concurrent.futures
    if isinstance(executor, concurrent.futures.Executor):
        return _pool.Futures(executor), False
    raise TypeError("executor: None (every core), a number of worker processes, a"
                    " concurrent.futures.Executor or a dask.distributed.Client expected, not"
                    f" {type(executor).__name__} {executor!r}"[:300])


def _check_memory(D, S, starts):
    """Refuses swarms whose arrays fit neither PSO_fit's stack nor memory."""
    capacity, top, _ = _core.stack_state()
    free = max(0, capacity - top)
    # PSO_fit's arguments X, V, B (D x S), f, fb (1 x S) and D-vectors, each
    # copied onto the host's stack, with room for the call.
    per_particle = (3 * D + 2) * 8 * 2
    most = max(0, (free - 4 * D * 8 * 2 - (64 << 10)) // per_particle)
    if S > most:
        raise ValueError(f"particles: {S} particles of {D} dimensions need"
                         f" {S * per_particle / 2**20:.0f} MB of the host's stack for a PSO_fit"
                         f" step, which has {free / 2**20:.0f} MB free: at most {most} particles")
    try:
        available = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        available = None
    # The driver keeps X, V, B, the fitnesses and the history of every start.
    need = starts * (4 * D + 3) * S * 8
    if available and need > available // 2:
        raise ValueError(f"particles, starts: {starts} starts of {S} particles of {D} dimensions"
                         f" need {need / 2**20:.0f} MB, more than half the free memory"
                         f" ({available / 2**20:.0f} MB)")


# -- the swarms ---------------------------------------------------------------

class _Start:
    """One swarm's state between iterations."""

    def __init__(self, seed_sequence, lower, upper, S, velocity):
        D = lower.size
        rng = np.random.default_rng(seed_sequence)
        span = upper - lower
        self.clock = int(seed_sequence.generate_state(1, np.uint32)[0] >> 2)
        self.X = np.asfortranarray(lower[:, None] + rng.random((D, S)) * span[:, None])
        vmax = velocity * span
        self.V = np.asfortranarray(rng.uniform(-1.0, 1.0, (D, S)) * vmax[:, None])
        # The step's first iteration takes the initial positions as every
        # particle's best, and the best of them as the swarm's.
        self.B = self.X.copy(order="F")
        self.fb = np.zeros((1, S), order="F")
        self.g = 0
        self.it = 0
        self.history = []         # best value after each iteration
        self.best_positions = []  # best position after each iteration
        self.f = None             # this iteration's fitnesses, as they arrive
        self.waiting = 0

    def state(self):
        return {"clock": self.clock, "X": self.X, "V": self.V, "B": self.B, "fb": self.fb,
                "g": self.g, "it": self.it, "history": np.array(self.history, dtype=np.float64),
                "best_positions": np.array(self.best_positions, dtype=np.float64).reshape(
                    len(self.best_positions), self.X.shape[0])}

    def restore(self, s):
        self.clock = int(s["clock"])
        self.X, self.V, self.B = (np.asfortranarray(s[k]) for k in ("X", "V", "B"))
        self.fb = np.asfortranarray(s["fb"])
        self.g, self.it = int(s["g"]), int(s["it"])
        self.history = [float(v) for v in s["history"]]
        self.best_positions = [row.copy() for row in s["best_positions"]]


def _write_checkpoint(path, settings, starts, counts):
    arrays = {"settings": np.array(json.dumps(settings)), "counts": np.array(json.dumps(counts))}
    for k, s in enumerate(starts):
        for name, value in s.state().items():
            arrays[f"start{k}.{name}"] = np.asarray(value)
    buffer = io.BytesIO()
    np.savez(buffer, **arrays)
    temporary = f"{path}.{os.getpid()}.tmp"
    try:
        with open(temporary, "wb") as f:
            f.write(buffer.getbuffer())
        os.replace(temporary, path)
    except BaseException:
        # Interrupted (or the disk is full): the last checkpoint stays.
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _read_checkpoint(path):
    try:
        with np.load(path, allow_pickle=False) as data:
            settings = json.loads(str(data["settings"]))
            counts = json.loads(str(data["counts"]))
            states = []
            for k in range(int(settings["starts"])):
                states.append({name: data[f"start{k}.{name}"] for name in
                               ("clock", "X", "V", "B", "fb", "g", "it", "history",
                                "best_positions")})
    except OSError as e:
        raise ValueError(f"resume: cannot read {path} ({e.strerror or e})") from None
    except (KeyError, ValueError, TypeError) as e:
        raise ValueError(f"resume: {path} is not a calibration checkpoint ({e})") from None
    if settings.get("format") != CHECKPOINT_FORMAT:
        raise ValueError(f"resume: {path} is not a calibration checkpoint of this version")
    return settings, counts, states


def _position_text(x):
    return "[" + ", ".join(f"{v:.17g}" for v in x) + "]"


def calibrate(objective: Callable[[np.ndarray], float], bounds: Any, upper: Any = None, *,
              particles: int = 20, iterations: int = 30, starts: int = 1,
              seed: Optional[int] = None, executor: Any = None,
              callback: Optional[Callable[[OptimizeResult], Any]] = None,
              checkpoint: Optional[str] = None, resume: Optional[str] = None,
              progress: Optional[Callable[[int, int, float], None]] = None,
              velocity: float = 0.2, batch: Optional[int] = None,
              trace: bool = False) -> CalibrationResult:
    """Minimises objective(x) over a box by particle swarm.

    Parameters
    ----------
    objective : callable
        A picklable callable of a position (a float64 array of D values)
        returning a number, lower is better (NaN and infinities count as
        +inf). A model refusal (RefusedError, PlantError) counts as +inf and
        is counted; any other exception stops the run (ObjectiveError).
    bounds : dict, sequence of pairs, scipy.optimize.Bounds, or lower bounds
        ``{name: (lower, upper)}`` (for a PlantObjective its paths, in any
        order; x follows the objective's order), ``[(lower, upper), ...]``,
        a Bounds, or the lower bounds when upper is given.
    upper : array_like, optional
        The upper bounds, when bounds gives the lower ones.
    particles, iterations : int
        Each start's swarm size and number of iterations.
    starts : int
        Independent swarms run at once, each seeded from the run's seed; the
        result is the best of them.
    seed : int, optional
        0 to 2**64 - 1: makes the whole run reproducible; None draws one
        (given in the result).
    executor : optional
        None for the package's pool over every core (started once, reused by
        later calls), a number of its worker processes, a concurrent.futures
        executor, or a dask.distributed Client (see `dask_client`).
    callback : callable, optional
        Called as callback(intermediate_result) after every iteration, with
        x, fun, nit and nfev so far; returning True (or raising
        StopIteration) stops the run.
    checkpoint : path, optional
        Written after every iteration with the run's whole state (a new file,
        then renamed over the old one, so that the last one stays whole).
    resume : path, optional
        A checkpoint to go on from: the run ends with exactly the result of
        one that was never interrupted. The other arguments must be those of
        the run that wrote it.
    progress : callable, optional
        Called as progress(iteration, iterations, best_value).
    velocity : float
        The largest step per iteration, as a share of each dimension's range.
    batch : int, optional
        Particles per task; by default chosen from the measured evaluation
        time and the executor's measured cost of a task.
    trace : bool
        Keep every task's (worker-side start, end, particles) in the result
        (``timeline``), times from time.perf_counter.

    Returns
    -------
    CalibrationResult
        A scipy.optimize.OptimizeResult.

    Raises
    ------
    ValueError, TypeError
        For an argument out of range, named in the message, before any work.
    ObjectiveError
        When the objective raises anything but a model refusal.
    RefusedError
        When the host refuses a PSO_fit step.
    """
    started = time.perf_counter()
    # Every argument is checked before any work.
    if not callable(objective):
        raise TypeError(f"objective: a callable expected, not {type(objective).__name__}")
    lower, upper_b, names = _bounds(objective, bounds, upper)
    S = _whole(particles, "particles", 1)
    itmax = _whole(iterations, "iterations", 1, 10**7)
    K = _whole(starts, "starts", 1, 10**4)
    if isinstance(velocity, bool) or not isinstance(velocity, numbers.Real) or not 0 < velocity <= 1:
        raise ValueError(f"velocity: a share of the range in (0, 1] expected, got {velocity!r}")
    if seed is not None:
        seed = _whole(seed, "seed", 0, 2**64 - 1)
    if batch is not None:
        batch = _whole(batch, "batch", 1)
    if callback is not None and not callable(callback):
        raise TypeError(f"callback: a callable expected, not {type(callback).__name__}")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress: a callable expected, not {type(progress).__name__}")
    if checkpoint is not None:
        checkpoint = os.fspath(checkpoint)
        folder = os.path.dirname(os.path.abspath(checkpoint))
        if not os.path.isdir(folder) or not os.access(folder, os.W_OK):
            raise ValueError(f"checkpoint: {folder} is not a folder this process can write to")
    D = lower.size
    _check_memory(D, S, K)
    import concurrent.futures
    if isinstance(executor, numbers.Integral) and not isinstance(executor, bool):
        if executor < 1:
            raise ValueError(f"executor: a number of worker processes of 1 or more expected,"
                             f" got {executor}")
    elif not (executor is None or isinstance(executor, concurrent.futures.Executor)
              or all(hasattr(executor, a) for a in ("scatter", "gather", "submit", "nthreads"))):
        _backend(executor)  # refuses it, naming it
    try:
        payload = pickle.dumps(objective, protocol=pickle.HIGHEST_PROTOCOL)
        token = _pool.token_of(payload)
    except Exception as e:
        if not isinstance(executor, concurrent.futures.ThreadPoolExecutor):
            raise TypeError(f"objective: cannot be sent to worker processes ({type(e).__name__}:"
                            f" {e}); a thread pool runs it as it is") from None
        # Threads call it as it is; a checkpoint cannot tell it from another.
        payload, token = None, "not picklable"

    observed_nan = int(getattr(objective, "observed_nan", 0) or 0)

    resumed = None
    if resume is not None:
        resumed = _read_checkpoint(os.fspath(resume))
    if seed is None:
        seed = int(resumed[0]["seed"]) if resumed else secrets.randbits(64)
    settings = {"format": CHECKPOINT_FORMAT, "dimensions": D, "particles": S,
                "iterations": itmax, "starts": K, "seed": str(seed),
                "velocity": float(velocity).hex(),
                "lower": [float(v).hex() for v in lower], "upper": [float(v).hex() for v in upper_b],
                "objective": token}
    swarm = [_Start(ss, lower, upper_b, S, float(velocity))
             for ss in np.random.SeedSequence(seed).spawn(K)]
    counts = {"nrefused": 0, "refusal": None, "refusal_key": None, "nonfinite": 0}
    if resumed is not None:
        theirs, counts, states = resumed
        for key in ("dimensions", "particles", "iterations", "starts", "seed", "velocity",
                    "lower", "upper", "objective"):
            if theirs.get(key) != settings[key]:
                label = {"dimensions": "bounds", "lower": "bounds", "upper": "bounds",
                         "objective": "objective"}.get(key, key)
                raise ValueError(f"resume: the checkpoint was written by a run of another {label}"
                                 f" ({key} differs); resume with that run's arguments")
        for s, state in zip(swarm, states):
            s.restore(state)

    backend, owned = _backend(executor)
    backend.prepare(payload, token, objective)
    latency, task_cost = backend.measure_task_cost()
    workers = backend.workers

    vmax = velocity * (upper_b - lower)
    column = lambda v: v.reshape(D, 1).copy(order="F")
    vmax_c, vmin_c, lower_c, upper_c = column(vmax), column(-vmax), column(lower), column(upper_b)
    fill = max(1, (S * K) // (2 * workers))  # at least two tasks per worker in flight
    eval_times = []  # worker-side seconds per evaluation, per task
    chosen = batch or fill
    tasks = {}  # task -> (start index, iteration, first particle, count)
    timeline = [] if trace else None
    busy = 0.0

    def batch_size():
        nonlocal chosen
        if batch is not None:
            chosen = batch
        elif eval_times:
            per_eval = float(np.median(eval_times[-64:]))
            # Tasks pass through the driver (and a scheduler) one at a time:
            # each costs the workers task_cost x workers of their time.
            want = math.ceil(task_cost * workers / (TASK_OVERHEAD * max(per_eval, 1e-9)))
            chosen = max(1, min(want, fill))
        else:
            chosen = fill  # until the first evaluations are timed
        return chosen

    pending = collections.deque()  # (start, first particle, count) waiting for a task
    waiting_count = 0

    def submit_iteration(k):
        nonlocal waiting_count
        s = swarm[k]
        s.f = np.empty(S)
        s.waiting = S
        pending.append((k, 0, S))
        waiting_count += S

    def flush():
        """Tasks of whole batches, from one start's particles or several;
        what is left goes too when the workers would run short."""
        nonlocal waiting_count
        size = batch_size()
        while waiting_count >= size or (waiting_count and len(tasks) < backend.depth * workers):
            take = left = min(size, waiting_count)
            segments = []
            while left:
                k, j0, count = pending.popleft()
                if count > left:
                    pending.appendleft((k, j0 + left, count - left))
                    count = left
                segments.append((k, swarm[k].it + 1, j0, count))
                left -= count
            waiting_count -= take
            X = np.hstack([swarm[k].X[:, j0:j0 + count] for k, _, j0, count in segments])
            tasks[backend.submit(np.ascontiguousarray(X))] = segments

    def step(k):
        s = swarm[k]
        f = s.f
        bad = ~np.isfinite(f)
        f[bad] = np.inf
        s.it += 1
        if s.it == 1:
            s.g = int(np.argmin(f))
        s.B, s.V, _, g_out, s.fb, s.X = _core.call(
            "PSO_fit", s.X, s.V, s.B, f.reshape(1, S), float(s.it), float(itmax), float(s.g),
            s.fb, vmax_c, vmin_c, lower_c, upper_c, build="windows", seed=s.clock + s.it)
        s.g = int(g_out.ravel()[0])
        s.history.append(float(s.fb[0, s.g]))
        s.best_positions.append(s.B[:, s.g].copy())
        s.f = None

    def at(k_iter):
        """The best over every start after iteration k_iter (1-based)."""
        values = [s.history[k_iter - 1] for s in swarm]
        best = int(np.argmin(values))
        return swarm[best].best_positions[k_iter - 1], values[best]

    done = min(s.it for s in swarm)
    stopped = False
    try:
        for k, s in enumerate(swarm):
            if s.it < itmax:
                submit_iteration(k)
        flush()
        while done < itmax and not stopped:
            for task, out, t0, t1 in backend.collect(0.1):
                segments = tasks.pop(task)
                values, refused, error, seconds = out
                offsets = np.cumsum([0] + [seg[3] for seg in segments])
                where = lambda j: (segments[int(np.searchsorted(offsets, j, "right")) - 1],
                                   j - offsets[int(np.searchsorted(offsets, j, "right")) - 1])
                if error is not None:
                    j, kind, text, trace_text = error
                    (k, it, j0, _), r = where(j)
                    x = swarm[k].X[:, j0 + r]
                    raise ObjectiveError(
                        f"objective raised {kind} at x = {_position_text(x)} (start {k},"
                        f" iteration {it}, particle {j0 + r}): {text}\n"
                        f"the worker's traceback:\n{trace_text}", x.copy(), kind)
                for j, text in refused:
                    counts["nrefused"] += 1
                    (k, it, j0, _), r = where(j)
                    key = [k, it, int(j0 + r)]
                    if counts["refusal_key"] is None or key < counts["refusal_key"]:
                        counts["refusal_key"] = key
                        x = swarm[k].X[:, j0 + r]
                        counts["refusal"] = f"{text} (at x = {_position_text(x)})"
                counts["nonfinite"] += int(np.count_nonzero(~np.isfinite(values))) - len(refused)
                total = int(offsets[-1])
                if total:
                    eval_times.append(seconds / total)
                busy += seconds
                if timeline is not None:
                    timeline.append((t0, t1, total))
                for (k, it, j0, count), at_ in zip(segments, offsets):
                    s = swarm[k]
                    s.f[j0:j0 + count] = values[at_:at_ + count]
                    s.waiting -= count
                    if s.waiting == 0:
                        step(k)
                        if s.it < itmax:
                            submit_iteration(k)
            flush()
            reached = min(s.it for s in swarm)
            while done < reached and not stopped:
                done += 1
                x, fun = at(done)
                if checkpoint is not None:
                    _write_checkpoint(checkpoint, settings, swarm, counts)
                if progress:
                    progress(done, itmax, fun)
                if callback is not None:
                    try:
                        stopped = callback(OptimizeResult(x=x.copy(), fun=fun, nit=done,
                                                          nfev=done * S * K)) is True
                    except StopIteration:
                        stopped = True
    except KeyboardInterrupt:
        if owned:
            _stop_pool(backend)
        else:
            backend.cancel()
        raise
    except BaseException:
        if owned:
            if not backend.cancel():
                _stop_pool(backend)
        else:
            backend.cancel()
        raise
    if stopped and not backend.cancel() and owned:
        _stop_pool(backend)

    history = np.array([at(k)[1] for k in range(1, done + 1)])
    best_positions = np.array([at(k)[0] for k in range(1, done + 1)]).reshape(done, D)
    x, fun = at(done)
    nfev = done * S * K
    messages = []
    status = 0
    if stopped:
        status = 1
        messages.append(f"stopped by the callback after iteration {done}")
    else:
        messages.append(f"{done} iterations of {K} start(s) done")
    if not math.isfinite(fun):
        status = 2 if not stopped else status
        why = "every evaluation was refused" if counts["nrefused"] == nfev else \
            "no evaluation gave a finite value"
        if observed_nan:
            why += f" (the observations hold {observed_nan} NaN)"
        messages.append(why)
        warnings.warn(f"calibrate: {why}", RuntimeWarning, stacklevel=2)
    elif observed_nan:
        messages.append(f"the observations hold {observed_nan} NaN")
    if counts["nrefused"]:
        messages.append(f"{counts['nrefused']} evaluation(s) refused by the model, the first:"
                        f" {counts['refusal']}")
    if counts["nonfinite"]:
        messages.append(f"{counts['nonfinite']} evaluation(s) not finite (counted as +inf)")
    per_start = [OptimizeResult(x=s.best_positions[done - 1].copy(), fun=s.history[done - 1],
                                history=np.array(s.history[:done]), seed=s.clock)
                 for s in swarm]
    result = CalibrationResult(
        x=x.copy(), fun=fun, nfev=nfev, nit=done,
        success=not stopped and math.isfinite(fun) and not observed_nan,
        status=status, message="; ".join(messages), names=names,
        parameters=dict(zip(names, (float(v) for v in x))) if names else {},
        starts=per_start, history=history, best_positions=best_positions,
        nrefused=counts["nrefused"], refusal=counts["refusal"], nonfinite=counts["nonfinite"],
        seed=seed, seconds=time.perf_counter() - started, executor=backend.kind,
        workers=workers, batch=chosen, task_cost=task_cost, task_latency=latency,
        evaluation_time=float(np.median(eval_times)) if eval_times else None,
        busy=None)
    wall = result.seconds
    result.busy = busy / (wall * workers) if wall > 0 else None
    if timeline is not None:
        result.timeline = timeline
    return result


def _stop_pool(pool):
    """Ends the default pool's workers at once; the next call starts new ones."""
    global _default_pool
    pool.terminate()
    if _default_pool is pool:
        _default_pool = None
