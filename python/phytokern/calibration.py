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
whichever executor evaluates and however many workers it has. Where a run
stops (its best value settled, a target reached, the iteration limit) is a
rule on the best values alone, so a resumed run stops where an
uninterrupted one does.

Before the swarms, a screen evaluates the objective along each parameter
alone, from the box's centre: a parameter that changes nothing is one the
observations do not identify, and the result says so.
"""

from __future__ import annotations

import atexit
import collections
import concurrent.futures
import contextlib
import functools
import inspect
import math
import numbers
import os
import pickle
import secrets
import signal
import sys
import threading
import time
import warnings
from typing import Any, Callable, Optional

import numpy as np
from scipy.optimize import OptimizeResult

from . import _checkpoint, _core, _pool, _progress
from ._checkpoint import CheckpointError
from ._core import RefusedError
from .objective import PlantObjective

__all__ = ["calibrate", "CalibrationResult", "PlantObjective", "ObjectiveError", "CheckpointError",
           "dask_client", "close_default_pool", "defaults"]

#: A task's cost is kept below this share of the evaluations it carries.
TASK_OVERHEAD = 0.05
#: Checkpoint files say which layout they have.
CHECKPOINT_FORMAT = _checkpoint.FORMAT
#: The screen's points along each parameter, as shares of its range.
SCREEN_POINTS = (0.0, 0.25, 0.5, 0.75, 1.0)
#: A parameter whose screen values differ by no more than this share of
#: max(1, |value|) changes nothing: a few roundings at most.
SCREEN_TOLERANCE = 1e-12
#: The floor of |best| in the tolerance, so that a best of 0 can settle.
_TINY = np.finfo(np.float64).tiny

#: Status codes of a CalibrationResult.
CONVERGED, CALLBACK, NOT_FINITE, TARGET, LIMIT = 0, 1, 2, 3, 4


def defaults(dimensions: int) -> dict:
    """The defaults of calibrate that scale with the number of parameters D.

    particles = max(20, 10·D): the swarm's cover of each dimension stays the
    same as D grows, and one or two parameters are still sampled densely.
    iterations = max(150, 50·D): the swarm contracts as PSO_fit's inertia
    falls over the run and settles late in it; with fewer, most fits end at
    the limit. patience = max(30, 10·D): a swarm's best value can wait 20
    iterations and more before it improves again, and a shorter window
    takes such a stall for convergence. (Fitting 1 to 3 amount parameters
    of the small plant to noisy observations, 72 runs with these defaults
    all settled before the limit, 70 of them within 1e-4 of the best value
    known.)
    """
    D = int(dimensions)
    return {"particles": max(20, 10 * D), "iterations": max(150, 50 * D),
            "patience": max(30, 10 * D)}


class CalibrationResult(OptimizeResult):
    """What a calibration found: a `scipy.optimize.OptimizeResult`.

    Attributes
    ----------
    x : ndarray, [D]
        The best position over every start.
    fun : float
        Its objective value.
    nfev, nit : int
        Evaluations of the objective by the swarms (the screen's are in
        nscreen) and iterations completed by every start.
    success : bool
        Whether the run converged: its best value settled (status 0) or
        reached the target (status 3).
    status : int
        0 converged: the best value fell by less than ``tol·max(|best|, tiny)``
        over the last `patience` iterations; 1 stopped by the callback;
        2 no finite value; 3 the target `fun_target` reached; 4 the
        iteration limit ended the run before the best value settled.
    message : str
        What happened, with the refusals and non-finite values met.
    names : list of str or None
        The parameters' names: the objective's paths when it has them (a
        PlantObjective), else the keys of dict bounds.
    parameters : dict
        ``{name: value}`` of x, when there are names.
    insensitive : list of str or None
        The parameters along which the screen found the objective constant
        (their names, or ``x[i]``); None when the screen was off.
    nscreen : int
        The screen's evaluations (1 + 4 per parameter; 0 without it).
    horizon : int
        The inertia schedule's length passed to PSO_fit.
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
    objective, lower, upper, options :
        What was minimised, within which bounds, with which settings (what
        `save` keeps, and `rerun` runs again).
    """

    def __repr__(self):
        return (f"CalibrationResult(x={self.x.tolist()}, fun={self.fun!r}, nfev={self.nfev},"
                f" nit={self.nit}, success={self.success}, status={self.status},"
                f" message={self.message!r},"
                f" starts={len(self.starts)}, nrefused={self.nrefused})")

    __str__ = __repr__

    def save(self, path) -> None:
        """Writes the study: the result with its provenance (see
        `phytokern.study.save`); `phytokern.load` reads it back."""
        from . import study
        study.save(self, path)

    def rerun(self, objective=None, executor=None, **options) -> "CalibrationResult":
        """The same calibration run again with the saved settings (see
        `phytokern.study.rerun`): the same seed gives the same bits."""
        from . import study
        return study.rerun(self, objective=objective, executor=executor, **options)


class ObjectiveError(RuntimeError):
    """The objective raised something other than a model refusal; the
    message gives the particle's position, and the worker's traceback."""

    def __init__(self, message, position=None, error_type=None):
        super().__init__(message)
        self.position = position
        self.error_type = error_type


# -- the default pool ---------------------------------------------------------

_default_pool: Optional[_pool.Pool] = None
#: Held by the run that uses the default pool: runs of other threads wait.
_default_turn = threading.Lock()
#: .running: this thread's run holds _default_turn.
_turn = threading.local()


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
    when needed), once a run of another thread on them has ended."""
    if getattr(_turn, "running", False):
        raise RuntimeError("close_default_pool: called inside a run on the package's pool")
    with _default_turn:
        _close_default_pool()


def _close_default_pool():
    global _default_pool
    if _default_pool is not None:
        _default_pool.close()
        _default_pool = None


def _close_at_exit():
    # A daemon thread's run may hold the pool for ever: its workers end with
    # this process anyway.
    if _default_turn.acquire(timeout=1.0):
        try:
            _close_default_pool()
        finally:
            _default_turn.release()
    elif _default_pool is not None:
        _default_pool.terminate()


atexit.register(_close_at_exit)


class Terminated(KeyboardInterrupt):
    """SIGTERM stopped the run, as Ctrl-C would have: its workers ended and
    its last checkpoint is whole."""


@contextlib.contextmanager
def _sigterm_as_interrupt():
    """SIGTERM raises Terminated in the main thread while it lasts, unless
    the program handles SIGTERM itself (signals reach no other thread)."""
    if threading.current_thread() is not threading.main_thread() \
            or signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL:
        yield
        return

    def stop(signum, frame):
        raise Terminated(f"signal {signum}")

    signal.signal(signal.SIGTERM, stop)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _taking_turns(study):
    """Runs a study's calls that use the package's pool (executor None or a
    number) one at a time: a call waits while another thread's runs, and
    one made inside another's callback, which would share its workers, is
    refused. SIGTERM stops a call of the main thread as SIGINT does."""
    @functools.wraps(study)
    def run(*args, **kwargs):
        executor = kwargs.get("executor")
        shared = executor is None or (isinstance(executor, numbers.Integral)
                                      and not isinstance(executor, bool))
        with contextlib.ExitStack() as stack:
            if shared:
                if getattr(_turn, "running", False):
                    raise RuntimeError(f"{study.__name__}: called inside another run on the"
                                       " package's pool (from its callback): give it an"
                                       " executor of its own")
                _default_turn.acquire()
                stack.callback(_default_turn.release)
                _turn.running = True
                stack.callback(setattr, _turn, "running", False)
            stack.enter_context(_sigterm_as_interrupt())
            return study(*args, **kwargs)
    return run


@contextlib.contextmanager
def _main_hidden():
    """New processes of multiprocessing's spawn run the caller's script
    again (as __mp_main__), which starts another cluster where the script
    has no main guard. Their work needs nothing of it (objectives travel by
    value), so __main__ looks like an interactive session while they start."""
    main = sys.modules.get("__main__")
    if main is None:
        yield
        return
    saved = {k: vars(main)[k] for k in ("__file__", "__spec__") if k in vars(main)}
    vars(main).pop("__file__", None)
    main.__spec__ = None
    try:
        yield
    finally:
        vars(main).pop("__spec__", None)
        vars(main).update(saved)


def dask_client(workers: Optional[int] = None, scheduler: Optional[str] = None, **cluster):
    """A dask.distributed Client fit for calibrations.

    With scheduler, a client of that running cluster; otherwise a new
    LocalCluster of `workers` worker processes (every core by default) of
    one thread each: a process runs one host call at a time, so threads
    beside it would only wait. Closing the client closes that cluster.
    The workers start without running the caller's script again, so a
    script needs no ``if __name__ == "__main__":`` guard (a worker that the
    cluster restarts later does run it).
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
    # Dask's nannies spawn workers with MALLOC_TRIM_THRESHOLD_ set, which
    # turns off glibc's adaptive mmap threshold: every simulation's arrays
    # are then mapped and faulted in anew (an evaluation 1.6 times slower).
    # The nannies also leave what they set in this process's environment,
    # where every process started later would inherit it.
    spawned = {k: v for k, v in dask.config.get("distributed.nanny.pre-spawn-environ",
                                                {}).items() if k != "MALLOC_TRIM_THRESHOLD_"}
    environment = dict(os.environ)
    # Workers hold the tasks they will run next instead of asking the
    # scheduler for each one when the last ends.
    try:
        with dask.config.set({"distributed.scheduler.worker-saturation": float("inf"),
                              "distributed.nanny.pre-spawn-environ": spawned}), _main_hidden():
            return Client(**options)
    finally:
        os.environ.clear()
        os.environ.update(environment)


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
    paths = getattr(objective, "paths", None)
    if paths is not None and len(paths) != lower.size:
        raise ValueError(f"{what}: {len(paths)} bounds expected, one per parameter of the"
                         f" objective, got {lower.size}")
    if paths is not None:
        names = [str(p) for p in paths]
    bad = np.flatnonzero(~(lower < upper))
    if bad.size:
        k = int(bad[0])
        label = names[k] if names else f"dimension {k}"
        raise ValueError(f"{what}: lower < upper expected; {label} has {lower[k]!r} and {upper[k]!r}")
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
    _checkpoint.write(path, settings, counts, [s.state() for s in starts])


def _read_checkpoint(path, D, S, K):
    """(settings, counts, states) of a checkpoint verified for a run of D
    parameters, S particles and K starts (see _checkpoint.read)."""
    def initial(seed, lower, upper, velocity):
        return [(s.clock, s.X) for s in (_Start(ss, lower, upper, S, velocity)
                                          for ss in np.random.SeedSequence(seed).spawn(K))]
    return _checkpoint.read(path, D, S, K, initial)


def _position_text(x):
    return "[" + ", ".join(f"{v:.17g}" for v in x) + "]"


def _unsendable_part(objective):
    """What in an objective cannot be pickled, when one attribute, closed-over
    variable or global it uses is the cause: "its attribute 'log' (a
    TextIOWrapper)"; None otherwise."""
    import cloudpickle
    parts = []
    function = getattr(objective, "__func__", objective)
    if inspect.isfunction(function):
        code = function.__code__
        for name, cell in zip(code.co_freevars, function.__closure__ or ()):
            try:
                parts.append((f"the variable {name!r} it closes over", cell.cell_contents))
            except ValueError:  # not yet bound
                pass
        parts += [(f"the global {name!r} it uses", function.__globals__[name])
                  for name in code.co_names if name in function.__globals__]
    owner = getattr(objective, "__self__", None) if inspect.ismethod(objective) else objective
    if owner is not None and not inspect.isfunction(owner):
        parts += [(f"its attribute {name!r}", value)
                  for name, value in getattr(owner, "__dict__", {}).items()]
    for label, value in parts:
        try:
            cloudpickle.dumps(value)
        except Exception:
            return f"{label} (a {type(value).__name__})"
    return None


def _pack(objective, threads):
    """(bytes, token) of the objective, refused before any work when worker
    processes could not run it; a thread pool calls it as it is."""
    try:
        import cloudpickle  # noqa: F401 - what pack sends with
    except ImportError:
        if threads:
            return None, "not picklable"
        raise ImportError("calibrate: worker processes receive the objective through cloudpickle,"
                          " which is not installed (Debian: python3-cloudpickle)") from None
    try:
        payload, token = _pool.pack(objective)
    except Exception as e:
        if threads:
            # A checkpoint cannot tell it from another.
            return None, "not picklable"
        part = _unsendable_part(objective)
        part = f"{part} cannot be pickled: " if part else ""
        raise TypeError(
            f"objective: cannot be sent to worker processes: {part}"
            f"{type(e).__name__}: {e}. Keep open files, locks and connections out of it (open"
            " them inside the call, or leave them out in __getstate__), or pass a"
            " concurrent.futures.ThreadPoolExecutor, which calls it as it is") from None
    if not threads:
        try:
            pickle.loads(payload)
        except Exception as e:
            raise TypeError(
                f"objective: pickled, it cannot be loaded back ({type(e).__name__}: {e}), so"
                " worker processes could not run it; pass a"
                " concurrent.futures.ThreadPoolExecutor, which calls it as it is") from None
    return payload, token


def _screen_positions(lower, upper):
    """The box's centre, then for each parameter in turn the points of
    SCREEN_POINTS other than the centre along it alone: D x (1 + 4·D)."""
    D = lower.size
    centre = (lower + upper) / 2
    others = [t for t in SCREEN_POINTS if t != 0.5]
    X = np.repeat(centre[:, None], 1 + len(others) * D, axis=1)
    for i in range(D):
        for k, t in enumerate(others):
            # The last point is the upper bound itself, not a rounding past it.
            point = upper[i] if t == 1.0 else lower[i] + t * (upper[i] - lower[i])
            X[i, 1 + len(others) * i + k] = point
    return X


def _insensitive(values, D):
    """The dimensions along which the screen's values are all finite and the
    same, but for a few roundings."""
    per = len(SCREEN_POINTS) - 1
    out = []
    for i in range(D):
        v = np.append(values[1 + per * i:1 + per * (i + 1)], values[0])
        if np.all(np.isfinite(v)) and \
                v.max() - v.min() <= SCREEN_TOLERANCE * max(1.0, float(np.abs(v).max())):
            out.append(i)
    return out


def _gaps(objective):
    """How many observations the objective leaves out as gaps (0 when it
    does not say)."""
    try:
        gaps = getattr(objective, "gaps", 0)
    except Exception:
        return 0
    return int(gaps) if isinstance(gaps, numbers.Integral) and not isinstance(gaps, bool) else 0


# -- evaluations on an executor, for every study ------------------------------

def _batch_size(task_cost, workers, per_eval, most):
    """Evaluations per task: enough that a task's cost stays below
    TASK_OVERHEAD of them (tasks pass through the driver, and a scheduler,
    one at a time: each costs the workers task_cost x workers of their
    time), and at most `most`."""
    want = math.ceil(task_cost * workers / (TASK_OVERHEAD * max(per_eval, 1e-9)))
    return max(1, min(want, most))


def _objective_error(error, x, where):
    """The ObjectiveError of a worker's (column, type, message, traceback)."""
    _, kind, text, trace_text = error
    return ObjectiveError(f"objective raised {kind} at x = {_position_text(x)} ({where}):"
                          f" {text}\nthe worker's traceback:\n{trace_text}", x.copy(), kind)


def _check_executor(executor):
    """Refuses an executor argument of another kind, naming it, without
    starting anything."""
    if isinstance(executor, numbers.Integral) and not isinstance(executor, bool):
        if executor < 1:
            raise ValueError(f"executor: a number of worker processes of 1 or more expected,"
                             f" got {executor}")
    elif not (executor is None or isinstance(executor, concurrent.futures.Executor)
              or all(hasattr(executor, a) for a in ("scatter", "gather", "submit", "nthreads"))):
        _backend(executor)  # refuses it, naming it


def _prepare(objective, executor):
    """(backend, owned, token): the executor's backend holding the objective,
    refused (naming why) before any work when it could not run it."""
    _check_executor(executor)
    payload, token = _pack(objective,
                           isinstance(executor, concurrent.futures.ThreadPoolExecutor))
    backend, owned = _backend(executor)
    backend.prepare(payload, token, objective)
    return backend, owned, token


@contextlib.contextmanager
def _stopping_on_error(backend, owned):
    """Cancels the backend's tasks when the work in it fails or is
    interrupted (ending the default pool's workers when they do not stop);
    a worker that cannot load the objective is an ObjectiveError."""
    try:
        yield
    except _pool.ObjectiveLoadError as e:
        if owned:
            _stop_pool(backend)
        else:
            backend.cancel()
        raise ObjectiveError(f"objective: a worker process could not load it ({e}): it needs"
                             " the modules the objective uses, where the caller finds them",
                             None, "ObjectiveLoadError") from None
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


def _evaluate_positions(backend, X, *, batch=None, where=lambda j: f"point {j}", tick=None,
                        timing=None):
    """Evaluates the columns of X (D x n) on a prepared backend.

    Tasks carry `batch` columns, or as many as keep a task's cost below
    TASK_OVERHEAD of its evaluations once these are timed (a few at first),
    and no fewer than a quarter of each worker's share of what is left, so
    that the last tasks end together; the values come back in column order
    whatever the executor.
    tick(evaluated, best) is called as tasks end, best the least finite
    value so far (None before one). timing, a list, keeps the measured
    seconds per evaluation from one call to the next (for many short calls).

    Returns (values, refused, records): values [n] (+inf where refused),
    refused the (column, message) of the model's refusals in column order,
    records the (seconds evaluating, evaluations, t0, t1) of each task.

    Raises ObjectiveError for any other exception, at the position that
    raised it, named by where(column)."""
    n = X.shape[1]
    workers = backend.workers
    values = np.full(n, np.inf)
    refused, records = [], []
    per_eval = [] if timing is None else timing
    if n == 0:
        return values, refused, records
    _, task_cost = backend.measure_task_cost()
    most = math.ceil(n / workers)

    def size():
        if batch is not None:
            return batch
        if not per_eval:
            return min(math.ceil(n / (16 * workers)), 4)  # timed first
        # Large tasks while much is left, smaller ones as it runs out, so
        # that the workers' last tasks end together.
        share = math.ceil((n - following) / (4 * workers))
        return max(share, _batch_size(task_cost, workers, float(np.median(per_eval[-64:])), most))

    tasks = {}
    following = 0
    evaluated = 0
    best = None
    in_flight = (backend.depth + 1) * workers
    while following < n or tasks:
        while following < n and len(tasks) < in_flight:
            j0, j1 = following, min(n, following + size())
            tasks[backend.submit(np.ascontiguousarray(X[:, j0:j1]))] = j0
            following = j1
        for task, out, t0, t1 in backend.collect(0.1):
            j0 = tasks.pop(task)
            got, rejected, error, seconds = out
            if error is not None:
                raise _objective_error(error, X[:, j0 + error[0]], where(j0 + error[0]))
            values[j0:j0 + got.size] = got
            refused.extend((j0 + j, text) for j, text in rejected)
            records.append((seconds, got.size, t0, t1))
            if got.size:
                per_eval.append(seconds / got.size)
            evaluated += got.size
            finite = got[np.isfinite(got)]
            if finite.size and (best is None or finite.min() < best):
                best = float(finite.min())
            if tick is not None:
                tick(evaluated, best)
    refused.sort()
    return values, refused, records


@_taking_turns
def calibrate(objective: Callable[[np.ndarray], float], bounds: Any, upper: Any = None, *,
              particles: Optional[int] = None, iterations: Optional[int] = None,
              starts: int = 1, seed: Optional[int] = None, executor: Any = None,
              tol: float = 1e-6, patience: Optional[int] = None,
              fun_target: Optional[float] = None, horizon: Optional[int] = None,
              screen: bool = True,
              callback: Optional[Callable[[OptimizeResult], Any]] = None,
              checkpoint: Optional[str] = None, resume: Optional[str] = None,
              progress: Any = None,
              velocity: float = 0.2, batch: Optional[int] = None,
              trace: bool = False) -> CalibrationResult:
    """Minimises objective(x) over a box by particle swarm.

    The run stops when the best value (over every start) has settled, when
    it reaches `fun_target`, or at the iteration limit; only the first two
    are a success.

    Parameters
    ----------
    objective : callable
        A callable of a position (a float64 array of D values) returning a
        number, lower is better (NaN and infinities count as +inf). It is
        sent to the workers with cloudpickle: functions, classes, closures
        and lambdas of the caller's script or notebook travel by value. A
        model refusal (RefusedError, PlantError) counts as +inf and is
        counted; any other exception stops the run (ObjectiveError).
    bounds : dict, sequence of pairs, scipy.optimize.Bounds, or lower bounds
        ``{name: (lower, upper)}`` (for a PlantObjective its paths, in any
        order; x follows the objective's order), ``[(lower, upper), ...]``,
        a Bounds, or the lower bounds when upper is given.
    upper : array_like, optional
        The upper bounds, when bounds gives the lower ones.
    particles : int, optional
        Each start's swarm size; by default max(20, 10·D) for D parameters
        (see `defaults`, which says why).
    iterations : int, optional
        The iteration limit of each start; by default max(150, 50·D).
    starts : int
        Independent swarms run at once, each seeded from the run's seed; the
        result is the best of them.
    seed : int, optional
        0 to 2**64 - 1: makes the whole run reproducible; None draws one
        (given in the result).
    executor : optional
        None for the package's pool over every core (started once, reused by
        later calls), a number of its worker processes, a concurrent.futures
        executor, or a dask.distributed Client (see `dask_client`). Calls on
        the package's pool from several threads wait their turn: one runs
        while the others wait, and each gives the bits it would alone (give
        each thread an executor of its own to run them at once). Its workers
        end when this process does, however it ends, even inside an
        evaluation.
    tol : float
        The run has converged after iteration c when the best value fell by
        less than ``tol·max(|best|, tiny)`` over the last `patience` iterations
        (a stall counts); 1e-6 by default, 0 turns it off.
    patience : int, optional
        The window of that rule, in iterations; by default max(30, 10·D).
    fun_target : float, optional
        The run has converged once the best value is at most this.
    horizon : int, optional
        The length of PSO_fit's inertia schedule (its itmax: the inertia
        falls from 0.9 towards 0.7 over it), at least `iterations`; by
        default `iterations`. A run given a longer horizon can be resumed
        with more iterations, up to it, to the bits of a run given those
        iterations from the start.
    screen : bool
        Before the swarms, evaluate the objective at the box's centre and at
        4 more points across each parameter's bounds, the others at the
        centre (on the executor; counted in ``nscreen``): a parameter whose
        values are all the same, but for a few roundings, is named in a
        RuntimeWarning and in ``result.insensitive``. It changes nothing of
        the swarms.
    callback : callable, optional
        Called as callback(intermediate_result) after every iteration, with
        x, fun, nit and nfev so far; returning True (or raising
        StopIteration) stops the run.
    checkpoint : path, optional
        Written after every iteration with the run's whole state and its
        checksum (a new file of its own, then renamed over the old one, so
        that the last one stays whole, whatever else writes there). SIGTERM,
        in the main thread of a program that leaves it to its default,
        stops the run as SIGINT does: the workers end, the last checkpoint
        stays whole, and `Terminated` (a KeyboardInterrupt) is raised.
    resume : path, optional
        A checkpoint to go on from: the run ends with exactly the result of
        one that was never interrupted. particles, starts, seed, velocity,
        the bounds and the objective must be those of the run that wrote
        it; iterations, tol, patience and fun_target may differ (a run stops
        where an uninterrupted one with them would). The horizon is the
        checkpoint's by default; when it is shorter than `iterations`, the
        run goes on with `horizon` (by default `iterations`) from the
        checkpoint on, and the message (and a warning) says that it is not
        the bits of one uninterrupted run. A file is read only once its sizes,
        checksum and values are those a run of these settings writes
        (checkpoints of earlier versions are refused: run again).
    progress : bool or callable, optional
        None shows a bar (tqdm) of the evaluations, their rate and the best
        value when stderr is a terminal or in a notebook; True always, False
        never. A callable is called as progress(iteration, iterations,
        best_value) instead.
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
        For an argument out of range, named in the message, before any work;
        TypeError too for an objective that worker processes cannot receive,
        saying why.
    CheckpointError
        A ValueError: the resume file is not a checkpoint of this run (it
        cannot be read, is damaged or of another version, or was written
        with other settings); the message says why.
    ObjectiveError
        When the objective raises anything but a model refusal, or a worker
        cannot load it.
    RefusedError
        When the host refuses a PSO_fit step.
    """
    started = time.perf_counter()
    # Every argument is checked before any work.
    if not callable(objective):
        raise TypeError(f"objective: a callable expected, not {type(objective).__name__}")
    lower, upper_b, names = _bounds(objective, bounds, upper)
    D = lower.size
    scaled = defaults(D)
    S = scaled["particles"] if particles is None else _whole(particles, "particles", 1)
    itmax = scaled["iterations"] if iterations is None else _whole(iterations, "iterations", 1,
                                                                   10**7)
    K = _whole(starts, "starts", 1, 10**4)
    if isinstance(velocity, bool) or not isinstance(velocity, numbers.Real) or not 0 < velocity <= 1:
        raise ValueError(f"velocity: a share of the range in (0, 1] expected, got {velocity!r}")
    if isinstance(tol, bool) or not isinstance(tol, numbers.Real) or not 0 <= tol < math.inf:
        raise ValueError(f"tol: a finite number of 0 or more expected, got {tol!r}")
    tol = float(tol)
    patience = scaled["patience"] if patience is None else _whole(patience, "patience", 1)
    if fun_target is not None:
        if isinstance(fun_target, bool) or not isinstance(fun_target, numbers.Real) \
                or math.isnan(fun_target):
            raise ValueError(f"fun_target: a number expected, got {fun_target!r}")
        fun_target = float(fun_target)
    if horizon is not None:
        horizon = _whole(horizon, "horizon", 1, 10**7)
        if horizon < itmax:
            raise ValueError(f"horizon: the inertia schedule's length, at least iterations"
                             f" ({itmax}), expected, got {horizon}")
    if not isinstance(screen, (bool, np.bool_)):
        raise TypeError(f"screen: True or False expected, not {screen!r}")
    if seed is not None:
        seed = _whole(seed, "seed", 0, 2**64 - 1)
    if batch is not None:
        batch = _whole(batch, "batch", 1)
    if callback is not None and not callable(callback):
        raise TypeError(f"callback: a callable expected, not {type(callback).__name__}")
    _progress.check(progress, "calibrate")
    if checkpoint is not None:
        checkpoint = os.fspath(checkpoint)
        folder = os.path.dirname(os.path.abspath(checkpoint))
        if not os.path.isdir(folder) or not os.access(folder, os.W_OK):
            raise ValueError(f"checkpoint: {folder} is not a folder this process can write to")
    _check_memory(D, S, K)
    _check_executor(executor)
    payload, token = _pack(objective,
                           isinstance(executor, concurrent.futures.ThreadPoolExecutor))
    gaps = _gaps(objective)

    resumed = None
    if resume is not None:
        resumed = _read_checkpoint(os.fspath(resume), D, S, K)
    if seed is None:
        seed = int(resumed[0]["seed"]) if resumed else secrets.randbits(64)
    extended = None  # the checkpoint's horizon, when the run goes on with a longer one
    if resumed is not None:
        theirs_horizon = resumed[0]["horizon"]
        if horizon is None:
            horizon = theirs_horizon if theirs_horizon >= itmax else itmax
        if horizon != theirs_horizon:
            if theirs_horizon >= itmax:
                raise CheckpointError(f"resume: the checkpoint was written by a run of another"
                                      f" horizon ({theirs_horizon}, not {horizon}); resume with"
                                      f" that run's horizon")
            extended = theirs_horizon
    elif horizon is None:
        horizon = itmax
    settings = {"format": CHECKPOINT_FORMAT, "dimensions": D, "particles": S,
                "iterations": itmax, "horizon": horizon, "starts": K, "seed": str(seed),
                "velocity": float(velocity).hex(),
                "lower": [float(v).hex() for v in lower], "upper": [float(v).hex() for v in upper_b],
                "objective": token, "extended": False}
    swarm = [_Start(ss, lower, upper_b, S, float(velocity))
             for ss in np.random.SeedSequence(seed).spawn(K)]
    counts = {"nrefused": 0, "refusal": None, "refusal_key": None, "nonfinite": 0}
    if resumed is not None:
        theirs, counts, states = resumed
        # Their starts are read only when the shapes agree.
        for key in ("dimensions", "particles", "starts", "seed", "velocity",
                    "lower", "upper", "objective"):
            if theirs.get(key) != settings[key]:
                label = {"dimensions": "bounds", "lower": "bounds", "upper": "bounds",
                         "objective": "objective"}.get(key, key)
                raise CheckpointError(f"resume: the checkpoint was written by a run of another"
                                      f" {label} ({key} differs); resume with that run's"
                                      f" arguments")
        for s, state in zip(swarm, states):
            s.restore(state)
        settings["extended"] = bool(theirs.get("extended")) or extended is not None

    def at(k_iter):
        """The best over every start after iteration k_iter (1-based)."""
        values = [s.history[k_iter - 1] for s in swarm]
        best = int(np.argmin(values))
        return swarm[best].best_positions[k_iter - 1], values[best]

    def settled(c):
        """(status, message) when the run stops after iteration c, else None."""
        best = at(c)[1]
        if fun_target is not None and best <= fun_target:
            return TARGET, f"the target {fun_target:g} reached at iteration {c}"
        if tol > 0 and c > patience:
            if at(c - patience)[1] - best < tol * max(abs(best), _TINY):
                return CONVERGED, (f"converged at iteration {c}: the best value fell by less than"
                                   f" tol = {tol:g} of itself over the last {patience} iterations")
        return None

    # A resumed run stops where an uninterrupted one would have.
    done = min(s.it for s in swarm)
    stop = None
    for c in range(1, min(done, itmax) + 1):
        stop = settled(c)
        if stop is not None:
            done = c
            break
    else:
        done = min(done, itmax)
    extension = None
    if extended is not None and stop is None and done < itmax:
        extension = (f"extended from a checkpoint whose inertia schedule was {extended}"
                     f" iterations long with one of {horizon} from iteration {done} on:"
                     f" not the bits of one uninterrupted run")
        warnings.warn(f"calibrate: {extension}", RuntimeWarning, stacklevel=2)
    elif settings["extended"] and extended is None:
        extension = "resumed from an extended run: not the bits of one uninterrupted run"

    backend, owned = _backend(executor)
    backend.prepare(payload, token, objective)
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
    task_cost = latency = None

    def batch_size():
        nonlocal chosen
        if batch is not None:
            chosen = batch
        elif eval_times:
            chosen = _batch_size(task_cost, workers, float(np.median(eval_times[-64:])), fill)
        else:
            chosen = fill  # until the first evaluations are timed
        return chosen

    def record(seconds, total, t0, t1):
        nonlocal busy
        if total:
            eval_times.append(seconds / total)
        busy += seconds
        if timeline is not None:
            timeline.append((t0, t1, total))

    objective_error = _objective_error

    def run_screen():
        """The screen's values, evaluated in batches on the executor."""
        values, _, records = _evaluate_positions(
            backend, _screen_positions(lower, upper_b), batch=batch,
            where=lambda j: f"the screen before the swarms, point {j}")
        for r in records:
            record(*r)
        return values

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
            "PSO_fit", s.X, s.V, s.B, f.reshape(1, S), float(s.it), float(horizon), float(s.g),
            s.fb, vmax_c, vmin_c, lower_c, upper_c, build="windows", seed=s.clock + s.it)
        s.g = int(g_out.ravel()[0])
        s.history.append(float(s.fb[0, s.g]))
        s.best_positions.append(s.B[:, s.g].copy())
        s.f = None

    screened = None
    running = stop is None and done < itmax
    # An interrupted run's bar closes with its frame.
    reporter = _progress.Reporter(progress if running else False, itmax * S * K, "calibrate",
                                  initial=done * S * K)
    with _stopping_on_error(backend, owned):
        latency, task_cost = backend.measure_task_cost()
        if screen:
            screened = run_screen()
        if running:
            for k, s in enumerate(swarm):
                if s.it < itmax:
                    submit_iteration(k)
            flush()
        while done < itmax and stop is None:
            for task, out, t0, t1 in backend.collect(0.1):
                segments = tasks.pop(task)
                values, refused, error, seconds = out
                offsets = np.cumsum([0] + [seg[3] for seg in segments])
                where = lambda j: (segments[int(np.searchsorted(offsets, j, "right")) - 1],
                                   j - offsets[int(np.searchsorted(offsets, j, "right")) - 1])
                if error is not None:
                    (k, it, j0, _), r = where(error[0])
                    raise objective_error(error, swarm[k].X[:, j0 + r],
                                          f"start {k}, iteration {it}, particle {j0 + r}")
                for j, text in refused:
                    counts["nrefused"] += 1
                    (k, it, j0, _), r = where(j)
                    key = [k, it, int(j0 + r)]
                    if counts["refusal_key"] is None or key < counts["refusal_key"]:
                        counts["refusal_key"] = key
                        x = swarm[k].X[:, j0 + r]
                        counts["refusal"] = f"{text} (at x = {_position_text(x)})"
                counts["nonfinite"] += int(np.count_nonzero(~np.isfinite(values))) - len(refused)
                record(seconds, int(offsets[-1]), t0, t1)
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
            while done < reached and stop is None:
                done += 1
                x, fun = at(done)
                if checkpoint is not None:
                    _write_checkpoint(checkpoint, settings, swarm, counts)
                reporter.update(done, itmax, done * S * K, fun)
                if callback is not None:
                    try:
                        if callback(OptimizeResult(x=x.copy(), fun=fun, nit=done,
                                                   nfev=done * S * K)) is True:
                            stop = (CALLBACK, f"stopped by the callback after iteration {done}")
                    except StopIteration:
                        stop = (CALLBACK, f"stopped by the callback after iteration {done}")
                # A run that converged did so whatever the callback says.
                stop = settled(done) or stop
    if running and stop is not None and not backend.cancel() and owned:
        _stop_pool(backend)
    reporter.close()

    history = np.array([at(k)[1] for k in range(1, done + 1)])
    best_positions = np.array([at(k)[0] for k in range(1, done + 1)]).reshape(done, D)
    x, fun = at(done)
    nfev = done * S * K
    if stop is not None:
        status, why = stop
    else:
        status = LIMIT
        if tol == 0:
            why = f"the iteration limit ({itmax}) ended the run (tol = 0: no tolerance)"
        elif done <= patience:
            why = (f"the iteration limit ({itmax}) ended the run before the best value settled:"
                   f" the run was too short for the patience ({patience} iterations)")
        else:
            why = (f"the iteration limit ({itmax}) ended the run before the best value settled:"
                   f" it fell from {history[done - 1 - patience]:.6g} to {fun:.6g} over the last"
                   f" {patience} iterations, not less than tol = {tol:g} of itself")
    messages = [why]
    if not math.isfinite(fun):
        status = NOT_FINITE if status != CALLBACK else status
        why = "every evaluation was refused" if counts["nrefused"] == nfev else \
            "no evaluation gave a finite value"
        messages.append(why)
        warnings.warn(f"calibrate: {why}", RuntimeWarning, stacklevel=2)
    if counts["nrefused"]:
        messages.append(f"{counts['nrefused']} evaluation(s) refused by the model, the first:"
                        f" {counts['refusal']}")
    if counts["nonfinite"]:
        messages.append(f"{counts['nonfinite']} evaluation(s) not finite (counted as +inf)")
    if gaps:
        messages.append(f"{gaps} observation(s) were gaps, left out of the misfit")
    insensitive = None
    if screened is not None:
        label = lambda i: names[i] if names else f"x[{i}]"
        insensitive = [label(i) for i in _insensitive(screened, D)]
        if insensitive:
            text = (f"the objective takes the same value at {len(SCREEN_POINTS)} points across the"
                    f" bounds of {', '.join(insensitive)} (the others at the box's centre): the"
                    f" observations do not identify {'it' if len(insensitive) == 1 else 'them'}")
            messages.append(text)
            warnings.warn(f"calibrate: {text}", RuntimeWarning, stacklevel=2)
    if extension:
        messages.append(extension)
    per_start = [OptimizeResult(x=s.best_positions[done - 1].copy(), fun=s.history[done - 1],
                                history=np.array(s.history[:done]), seed=s.clock)
                 for s in swarm]
    result = CalibrationResult(
        x=x.copy(), fun=fun, nfev=nfev, nit=done, success=status in (CONVERGED, TARGET),
        status=status, message="; ".join(messages), names=names,
        parameters=dict(zip(names, (float(v) for v in x))) if names else {},
        insensitive=insensitive, nscreen=0 if screened is None else int(screened.size),
        horizon=horizon, starts=per_start, history=history, best_positions=best_positions,
        nrefused=counts["nrefused"], refusal=counts["refusal"], nonfinite=counts["nonfinite"],
        seed=seed, seconds=time.perf_counter() - started, executor=backend.kind,
        workers=workers, batch=chosen, task_cost=task_cost, task_latency=latency,
        evaluation_time=float(np.median(eval_times)) if eval_times else None,
        busy=None)
    wall = result.seconds
    result.busy = busy / (wall * workers) if wall > 0 else None
    if timeline is not None:
        result.timeline = timeline
    # What a study saves of the run, to run it again.
    result.objective, result.lower, result.upper = objective, lower.copy(), upper_b.copy()
    result.options = {"particles": S, "iterations": itmax, "starts": K, "tol": tol,
                      "patience": patience, "fun_target": fun_target, "horizon": horizon,
                      "screen": bool(screen), "velocity": float(velocity)}
    return result


def _stop_pool(pool):
    """Ends the default pool's workers at once; the next call starts new ones."""
    global _default_pool
    pool.terminate()
    if _default_pool is pool:
        _default_pool = None
