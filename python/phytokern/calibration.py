"""Calibration by particle swarm: PSO_fit steps of the Windows build in this
process, the objective evaluated for the particles of each iteration in
parallel (a local process pool over every core, any concurrent.futures
executor, or a dask.distributed Client).

The swarm's draws come from the seed alone (the initial swarm from NumPy's
generator, every step's draws from the clock that PSO_fit seeds from, fixed
per iteration), and the fitnesses are gathered in particle order, so the same
seed gives the same result whichever executor evaluates the objective.
"""

from __future__ import annotations

import concurrent.futures
import math
import os
import time
from typing import Any, Callable, Iterable, Optional, Sequence

import numpy as np

from . import _core
from .plant import Plant
from .simulation import simulate

__all__ = ["calibrate", "CalibrationResult", "PlantObjective"]


class CalibrationResult:
    """What a calibration found.

    Attributes
    ----------
    position : ndarray, [D]
        The best position found.
    value : float
        Its objective value.
    history : ndarray, [iterations]
        The best value after each iteration.
    best_positions : ndarray, [iterations, D]
        The best position after each iteration.
    evaluations : int
        How many times the objective ran.
    seconds : float
        Wall time.
    """

    def __init__(self, position, value, history, best_positions, evaluations, seconds):
        self.position = position
        self.value = value
        self.history = history
        self.best_positions = best_positions
        self.evaluations = evaluations
        self.seconds = seconds

    def __repr__(self):
        return (f"CalibrationResult(position={self.position.tolist()}, value={self.value!r},"
                f" evaluations={self.evaluations}, history[{self.history.shape[0]}],"
                f" best_positions[{', '.join(str(d) for d in self.best_positions.shape)}])")


class PlantObjective:
    """Sum of squared differences between simulated and observed organ amounts.

    Parameters
    ----------
    plant : Plant
        The plant simulated.
    paths : sequence of str
        The parameter paths that a position sets, in order
        ("amounts.strength[0][0]", ...).
    observed : array_like, [N, 7]
        The organ amounts observed, per cycle and organ kind (the
        simulation's kind_totals).

    Raises
    ------
    TypeError
        When plant is not a Plant.
    PlantError
        When the plant is not valid or a path names no parameter.
    ValueError
        When observed has another shape.

    Notes
    -----
    Picklable, so that worker processes can run it.
    """

    def __init__(self, plant, paths: Sequence[str], observed: Any):
        if not isinstance(plant, Plant):
            raise TypeError(f"PlantObjective: plant must be a phytokern.Plant, not"
                            f" {type(plant).__name__}")
        self.plant = plant.validate()
        self.paths = list(paths)
        self.observed = np.asarray(observed, dtype=np.float64)
        want = (plant.N, 7)
        if self.observed.shape != want:
            raise ValueError(f"observed: shape {want} expected (cycles, organ kinds),"
                             f" got {self.observed.shape}")
        for p in self.paths:
            plant.get(p)

    def model(self, position: Sequence[float]) -> np.ndarray:
        """The simulated organ amounts [N, 7] at a position."""
        if len(position) != len(self.paths):
            raise ValueError(f"a position of {len(self.paths)} values expected")
        plant = self.plant.with_values(dict(zip(self.paths, (float(v) for v in position))))
        return simulate(plant).kind_totals

    def __call__(self, position: Sequence[float]) -> float:
        return float(np.sum((self.model(position) - self.observed) ** 2))


def _evaluate_all(objective, positions):
    return [float(objective(x)) for x in positions]


def _chunks(items, count):
    """items split into at most count runs of consecutive items, in order."""
    size = max(1, math.ceil(len(items) / max(1, count)))
    return [items[k:k + size] for k in range(0, len(items), size)]


def _is_dask_client(executor):
    return hasattr(executor, "gather") and hasattr(executor, "scatter") and hasattr(executor, "map")


class _Evaluator:
    """Evaluates a list of positions, in order, on the chosen executor."""

    def __init__(self, objective, executor):
        self.objective = objective
        self.owned = None
        if executor is None:
            self.workers = os.cpu_count() or 1
            self.owned = concurrent.futures.ProcessPoolExecutor(max_workers=self.workers)
            executor = self.owned
        elif _is_dask_client(executor):
            self.workers = max(1, sum(executor.nthreads().values()))
            # Sent to every worker once, not with every task.
            self.objective = executor.scatter(objective, broadcast=True, hash=False)
        else:
            self.workers = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
        self.executor = executor

    def __call__(self, positions):
        chunks = _chunks(positions, self.workers)
        if _is_dask_client(self.executor):
            futures = self.executor.map(_evaluate_all, [self.objective] * len(chunks), chunks,
                                        pure=False)
            parts = self.executor.gather(futures)
        else:
            parts = self.executor.map(_evaluate_all, [self.objective] * len(chunks), chunks)
        return [v for part in parts for v in part]

    def close(self):
        if self.owned is not None:
            self.owned.shutdown()


def calibrate(objective: Callable[[np.ndarray], float], lower: Iterable[float],
              upper: Iterable[float], particles: int = 20, iterations: int = 30,
              seed: Optional[int] = None, executor: Any = None,
              progress: Optional[Callable[[int, int, float], None]] = None,
              velocity: float = 0.2) -> CalibrationResult:
    """Minimises objective(position) over the box [lower, upper] by particle swarm.

    Parameters
    ----------
    objective : callable
        A picklable callable of a position (a float64 array of D values)
        returning a number, lower is better (non-finite counts as +inf).
    lower, upper : array_like
        The bounds of every dimension (D values each).
    particles, iterations : int
        The swarm's size and its number of iterations; the objective runs
        particles x iterations times.
    seed : int, optional
        Makes the whole run reproducible; None draws afresh.
    executor : optional
        None for a process pool over every core, a concurrent.futures
        executor, or a dask.distributed Client (the cluster evaluates).
    progress : callable, optional
        Called as progress(iteration, iterations, best_value) after every
        iteration.
    velocity : float
        The largest step per iteration, as a share of each dimension's range.

    Returns
    -------
    CalibrationResult

    Raises
    ------
    ValueError
        For bounds, counts, a seed or a velocity out of range.
    RefusedError
        When the host refuses a PSO_fit step.
    """
    lower = np.asarray(lower, dtype=np.float64).ravel()
    upper = np.asarray(upper, dtype=np.float64).ravel()
    if lower.shape != upper.shape or lower.size == 0:
        raise ValueError("lower and upper: the same number of bounds, at least one, expected")
    if not (np.all(np.isfinite(lower)) and np.all(np.isfinite(upper)) and np.all(lower < upper)):
        raise ValueError("lower and upper: finite bounds with lower < upper expected")
    if int(particles) != particles or particles < 1:
        raise ValueError("particles: a whole number of 1 or more expected")
    if int(iterations) != iterations or iterations < 1:
        raise ValueError("iterations: a whole number of 1 or more expected")
    if not 0 < velocity <= 1:
        raise ValueError("velocity: a share of the range in (0, 1] expected")
    if seed is not None and int(seed) != seed:
        raise ValueError("seed: an integer expected")
    D, S, itmax = lower.size, int(particles), int(iterations)
    column = lambda v: v.reshape(D, 1).copy(order="F")
    rng = np.random.default_rng(seed)
    span = upper - lower
    X = np.asfortranarray(lower[:, None] + rng.random((D, S)) * span[:, None])
    vmax = velocity * span
    V = np.asfortranarray(rng.uniform(-1.0, 1.0, (D, S)) * vmax[:, None])
    # The step's first iteration takes the initial positions as every
    # particle's best, and the best of them as the swarm's.
    B = X.copy(order="F")
    fb = np.zeros((1, S), order="F")
    g = 0
    clock = None if seed is None else int(seed)
    history, best_positions = [], []
    evaluate = _Evaluator(objective, executor)
    started = time.perf_counter()
    try:
        for it in range(1, itmax + 1):
            f = np.array(evaluate([X[:, j].copy() for j in range(S)]), dtype=np.float64)
            f[~np.isfinite(f)] = np.inf
            if it == 1:
                g = int(np.argmin(f))
            B, V, _, g_out, fb, X = _core.call(
                "PSO_fit", X, V, B, f.reshape(1, S), float(it), float(itmax), float(g), fb,
                column(vmax), column(-vmax), column(lower), column(upper), build="windows",
                seed=None if clock is None else clock + it)
            g = int(g_out.ravel()[0])
            history.append(float(fb[0, g]))
            best_positions.append(B[:, g].copy())
            if progress:
                progress(it, itmax, history[-1])
    finally:
        evaluate.close()
    return CalibrationResult(B[:, g].copy(), history[-1], np.array(history),
                             np.array(best_positions), S * itmax, time.perf_counter() - started)
