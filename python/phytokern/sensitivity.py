"""Global sensitivity of a calibration's objective, or of one output of a
plant, to its parameters across their bounds: Sobol' indices from
quasi-random samples in Saltelli's scheme, and Morris's elementary effects
along random one-at-a-time trajectories.

The positions come from the seed alone and are evaluated on the executors
of calibrate, in batches sized the same way; the values come back in
sample order, so that the same seed gives the same indices, bit for bit,
on every executor. A sample the model refuses (or whose value is not
finite) is left out of the indices it enters and counted: each index says
how many samples it rests on.
"""

from __future__ import annotations

import math
import numbers
import os
import re
import secrets
import time
from typing import Any, Optional, Sequence

import numpy as np

from . import _progress
from . import calibration as _calibration
from .objective import PlantObjective
from .plant import Plant

__all__ = ["sensitivity", "SensitivityResult", "Output", "sobol_indices",
           "morris_effects", "METHODS"]

METHODS = ("sobol", "morris")
#: Default sample counts: Sobol' base samples, Morris trajectories.
DEFAULT_SAMPLES = {"sobol": 1024, "morris": 20}

_EXPRESSION = re.compile(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\[\s*(-?\d+(?:\s*,\s*-?\d+)*)\s*\]\s*$")


class Output:
    """One number of a plant's simulation, as a function of the values at
    some parameter paths: what `sensitivity` screens instead of a misfit.

    Parameters
    ----------
    model : Plant or PlantObjective
        The plant simulated (a PlantObjective's plant and paths).
    expression : str
        A result of the simulation indexed as on a SimulationResult, in
        NumPy's order: ``"kind_totals[19, 1]"`` (cycle 20, organ kind 1,
        summed over the physiological ages), ``"totals[1, 0, 19]"``,
        ``"Y2[0, 3, 19]"``, any name of `simulation.RESULT_NAMES`; or, of a
        PlantObjective, ``"predicted[12]"``, the model value at row 12 of
        its observation table (row order, from 0). Negative indices count
        from the end.
    paths : sequence of str, optional
        The parameters a position sets, in order; a PlantObjective's paths
        by default. ``sensitivity((plant, "kind_totals[19, 1]"), bounds)``
        makes the Output with the paths of dict bounds.

    Raises
    ------
    TypeError, ValueError
        For another model, an expression of another form, a name that is no
        result, an index out of the result's shape (naming it), a path that
        names no parameter.

    Notes
    -----
    Evaluated with ``simulate(..., reuse_topology=True)``: the bits of a
    whole simulation. Picklable, so that worker processes run it.
    """

    def __init__(self, model, expression: str, paths: Optional[Sequence[str]] = None):
        from .simulation import ALIASES, RESULT_NAMES, simulate
        if isinstance(model, PlantObjective):
            plant = model.plant
            paths = list(model.paths) if paths is None else list(paths)
        elif isinstance(model, Plant):
            plant = model.validate()
            if paths is None:
                raise ValueError("Output: the paths of the parameters a position sets expected"
                                 " (or dict bounds in sensitivity)")
            paths = list(paths)
        else:
            raise TypeError(f"Output: a Plant or a PlantObjective expected, not"
                            f" {type(model).__name__}")
        if not isinstance(expression, str):
            raise TypeError(f"Output: expression: a str expected, not {type(expression).__name__}")
        found = _EXPRESSION.match(expression)
        if found is None:
            raise ValueError(f"Output: {expression!r}: a result and its indices expected, as"
                             " \"kind_totals[19, 1]\" or \"predicted[12]\"")
        name = found.group(1)
        index = tuple(int(v) for v in found.group(2).split(","))
        for p in paths:
            plant.get(p)
        self.model, self.plant, self.paths, self.expression = model, plant, paths, expression
        self.name, self.index = name, index
        if name == "predicted":
            if not isinstance(model, PlantObjective):
                raise ValueError(f"Output: {expression!r}: predicted values are a"
                                 " PlantObjective's (its observation table's rows)")
            rows = len(model.observations)
            if len(index) != 1 or not -rows <= index[0] < rows:
                raise ValueError(f"Output: {expression!r}: one row of the table's {rows}"
                                 f" expected")
            self._result = None
            return
        key = "totals" if name == "kind_totals" else ALIASES.get(name, name)
        if key not in RESULT_NAMES:
            raise ValueError(f"Output: {expression!r}: {name!r} is no result of a simulation;"
                             f" kind_totals or one of {', '.join(RESULT_NAMES)} expected")
        self._result = key
        shape = np.shape(self._pick(simulate(plant, results=[key]), full=True))
        if len(index) != len(shape) or not all(-d <= i < d for i, d in zip(index, shape)):
            raise ValueError(f"Output: {expression!r}: {name} has shape"
                             f" [{', '.join(map(str, shape))}]; an index within it expected")

    def _pick(self, result, full=False):
        a = result.kind_totals if self.name == "kind_totals" else result[self._result]
        return a if full else a[self.index]

    def __call__(self, position) -> float:
        if self._result is None:
            return float(self.model.predicted(position)[self.index[0]])
        from .simulation import simulate
        if len(position) != len(self.paths):
            raise ValueError(f"a position of {len(self.paths)} values expected")
        plant = self.plant.with_values(dict(zip(self.paths, (float(v) for v in position))))
        return float(self._pick(simulate(plant, results=[self._result], reuse_topology=True)))

    def __repr__(self):
        return f"Output({self.plant!r}, {self.expression!r}, paths={self.paths!r})"


# -- estimators ---------------------------------------------------------------

def _centred(*arrays):
    """The values less the mean of the first two (fA and fB): the same
    indices, with less rounding and sampling noise when the mean is large."""
    mean = np.mean(np.concatenate(arrays[:2], axis=-1), axis=-1, keepdims=True)
    return [a - mean for a in arrays]


def sobol_indices(fA, fB, fABi, fABj=None, fBAi=None):
    """Sobol' indices of parameter i (and of the pair i, j) from values over
    the same rows (the last axis; leading axes are kept, for bootstraps).

    fA, fB are the values at the rows of the two independent sample
    matrices A and B; fABi at A with its column i taken from B (A_B^(i));
    fABj likewise for j, fBAi at B with its column i from A.

    The first-order index is Saltelli et al. (2010)'s estimator,
    V_i = mean(fB (fABi - fA)); the total index Jansen (1999)'s,
    V_Ti = mean((fA - fABi)^2) / 2; both over V, the variance of fA and fB
    together. With fABj and fBAi, the second-order index of Saltelli (2002):
    f(B_A^(i)) and f(A_B^(j)) share x_i and x_j alone, so
    mean(fBAi fABj - fA fB) estimates V_i + V_j + V_ij.

    Returns (S1, ST) or, with the pair, (S1_i, ST_i, S2_ij). NaN where the
    values do not vary.
    """
    given = (fA, fB, fABi) + ((fABj, fBAi) if fABj is not None else ())
    fA, fB, fABi, *rest = _centred(*(np.asarray(a, dtype=np.float64) for a in given))
    with np.errstate(divide="ignore", invalid="ignore"):
        V = np.var(np.concatenate([fA, fB], axis=-1), axis=-1)
        S1 = np.mean(fB * (fABi - fA), axis=-1) / V
        ST = 0.5 * np.mean((fA - fABi) ** 2, axis=-1) / V
        if not rest:
            return S1, ST
        fABj, fBAi = rest
        S1j = np.mean(fB * (fABj - fA), axis=-1) / V
        closed = np.mean(fBAi * fABj - fA * fB, axis=-1) / V
        return S1, ST, closed - S1 - S1j


def morris_effects(effects):
    """(mu_star, mu, sigma) of elementary effects over the last axis:
    Morris (1991)'s mean and standard deviation, and the mean of their
    absolute values of Campolongo, Cariboni and Saltelli (2007), which
    effects of both signs do not cancel."""
    effects = np.asarray(effects, dtype=np.float64)
    n = effects.shape[-1]
    sigma = np.std(effects, axis=-1, ddof=1) if n > 1 else np.full(effects.shape[:-1], np.nan)
    return np.mean(np.abs(effects), axis=-1), np.mean(effects, axis=-1), sigma


# -- samples ------------------------------------------------------------------

def _saltelli_units(D, N, second_order, rng):
    """The unit-cube positions of Saltelli's scheme, [blocks, N, D]: A, B,
    then A_B^(i) for every i, then B_A^(i) with second_order. A and B are
    the two halves of scrambled Sobol' points in 2D dimensions."""
    from scipy.stats import qmc
    points = qmc.Sobol(d=2 * D, scramble=True, seed=rng).random_base2(int(math.log2(N)))
    A, B = points[:, :D], points[:, D:]
    blocks = [A, B]
    for i in range(D):
        AB = A.copy()
        AB[:, i] = B[:, i]
        blocks.append(AB)
    if second_order:
        for i in range(D):
            BA = B.copy()
            BA[:, i] = A[:, i]
            blocks.append(BA)
    return np.stack(blocks)


def _morris_units(D, r, levels, rng):
    """r trajectories of D + 1 points on the grid of `levels` levels, [r, D + 1, D],
    with each trajectory's step signs and parameter order ([r, D] each).

    Morris (1991): a base point on the levels from which a step of
    delta = levels / (2 (levels - 1)) stays on the grid, each parameter
    moved once by +delta or -delta (a random sign: a -delta step starts
    delta higher), in a random order."""
    delta = levels / (2 * (levels - 1))
    base = rng.integers(0, levels // 2, size=(r, D)) / (levels - 1)
    signs = rng.choice(np.array([-1.0, 1.0]), size=(r, D))
    order = np.argsort(rng.random((r, D)), axis=1)
    start = base + np.where(signs < 0, delta, 0.0)
    points = np.empty((r, D + 1, D))
    points[:, 0] = start
    for k in range(D):
        points[:, k + 1] = points[:, k]
        i = order[:, k]
        points[np.arange(r), k + 1, i] += signs[np.arange(r), i] * delta
    return np.clip(points, 0.0, 1.0), signs, order, delta


# -- the result ---------------------------------------------------------------

class SensitivityResult:
    """What a sensitivity analysis found.

    Every index is a dict by parameter: its path (a PlantObjective's or an
    Output's, or the keys of dict bounds), or its position 0, 1, ... for a
    plain callable with a list of bounds.

    Attributes
    ----------
    method : {"sobol", "morris"}
    names : list
        The parameters' keys, in order.
    S1, S1_conf, ST, ST_conf : dict
        Sobol': first-order and total indices, and the half-widths of their
        `confidence` intervals from a bootstrap over the samples.
    S2, S2_conf : dict or None
        Sobol', with second_order: by pair (key_i, key_j), i < j.
    mu_star, mu_star_conf, mu, sigma : dict
        Morris: the mean of the absolute elementary effects (with its
        bootstrap half-width), their mean and standard deviation, per unit
        of each parameter's range (the output's change across the whole
        range at that slope).
    used : dict
        The samples (Sobol' base rows, Morris trajectories) each parameter's
        indices rest on: all of them but those with a refused or non-finite
        value.
    samples : int
        Base samples (Sobol') or trajectories (Morris).
    nfev, nrefused, nonfinite : int
        Evaluations, those the model refused and those not finite.
    refusal : str or None
        The first refusal's message, with its position.
    positions, values : ndarray
        Every evaluated position [nfev, D] and its value [nfev], in
        sample order (Saltelli's blocks A, B, A_B^(i)..., or the
        trajectories' points in turn).
    seed, seconds, executor, workers, batch, tasks :
        The seed (drawn when none was given), the wall time, where it ran,
        the evaluations per task (their median) and the tasks.
    target, lower, upper, options :
        What was analysed within which bounds, with which settings (what
        `save` keeps and `rerun` runs again).
    """

    def __init__(self, **fields):
        self.S1 = self.S1_conf = self.ST = self.ST_conf = self.S2 = self.S2_conf = None
        self.mu_star = self.mu_star_conf = self.mu = self.sigma = None
        self.refusal = None
        self.__dict__.update(fields)

    #: The per-parameter columns of to_dataframe, by method.
    COLUMNS = {"sobol": ("S1", "S1_conf", "ST", "ST_conf"),
               "morris": ("mu_star", "mu_star_conf", "mu", "sigma")}

    def to_dataframe(self, order: int = 1):
        """The indices as a pandas DataFrame: one row per parameter (its
        columns COLUMNS[method], then "used"); order=2 gives Sobol's pairs,
        one row per pair (columns i, j, S2, S2_conf)."""
        import pandas as pd
        if order == 2:
            if self.S2 is None:
                raise ValueError("to_dataframe: no second-order indices; analyse with"
                                 " second_order=True")
            pairs = list(self.S2)
            return pd.DataFrame({"i": [p[0] for p in pairs], "j": [p[1] for p in pairs],
                                 "S2": [self.S2[p] for p in pairs],
                                 "S2_conf": [self.S2_conf[p] for p in pairs]})
        if order != 1:
            raise ValueError(f"to_dataframe: order 1 or 2 expected, got {order!r}")
        data = {c: [getattr(self, c)[k] for k in self.names] for c in self.COLUMNS[self.method]}
        data["used"] = [self.used[k] for k in self.names]
        return pd.DataFrame(data, index=pd.Index([str(k) for k in self.names], name="parameter"))

    def plot(self, title: Optional[str] = None):
        """A Matplotlib Figure (no backend is chosen or changed): bars of the
        indices with their intervals; for Morris also sigma against mu_star,
        where parameters far from the origin matter and those high in sigma
        act through interactions or non-linearly."""
        from matplotlib.figure import Figure
        labels = [str(k) for k in self.names]
        y = np.arange(len(labels))
        if self.method == "sobol":
            fig = Figure(figsize=(8, 1.2 + 0.45 * len(labels)), layout="constrained")
            ax = fig.add_subplot()
            h = 0.38
            for shift, key, colour in ((-h / 2, "S1", "tab:blue"), (h / 2, "ST", "tab:orange")):
                ax.barh(y + shift, [getattr(self, key)[k] for k in self.names], height=h,
                        xerr=[getattr(self, key + "_conf")[k] for k in self.names], capsize=3,
                        color=colour, label={"S1": "first order S1", "ST": "total ST"}[key])
            ax.set_xlabel(f"Sobol' index ({self.samples} base samples,"
                          f" {self.options['confidence']:.0%} intervals)")
            ax.axvline(0.0, color="0.3", linewidth=0.8)
            ax.legend(loc="lower right")
        else:
            fig = Figure(figsize=(11, 1.6 + 0.45 * len(labels)), layout="constrained")
            ax, scatter = fig.subplots(1, 2)
            ax.barh(y, [self.mu_star[k] for k in self.names],
                    xerr=[self.mu_star_conf[k] for k in self.names], capsize=3, color="tab:blue")
            ax.set_xlabel(f"mu* ({self.samples} trajectories,"
                          f" {self.options['confidence']:.0%} intervals)")
            scatter.scatter([self.mu_star[k] for k in self.names],
                            [self.sigma[k] for k in self.names], color="tab:blue")
            for k, label in zip(self.names, labels):
                scatter.annotate(label, (self.mu_star[k], self.sigma[k]), fontsize="small",
                                 textcoords="offset points", xytext=(4, 3))
            for limit, values in ((scatter.set_xlim, self.mu_star), (scatter.set_ylim, self.sigma)):
                finite = [v for v in values.values() if math.isfinite(v) and v > 0]
                limit(0, 1.15 * max(finite) if finite else 1.0)  # from the origin
            scatter.set_xlabel("mu*")
            scatter.set_ylabel("sigma")
            scatter.grid(alpha=0.3)
        ax.set_yticks(y, labels)
        ax.invert_yaxis()
        ax.grid(axis="x", alpha=0.3)
        fig.suptitle(title or f"{'Sobol' if self.method == 'sobol' else 'Morris'} sensitivity")
        return fig

    def save(self, path) -> None:
        """Writes the study (see `phytokern.study.save`); `phytokern.load`
        reads it back."""
        from . import study
        study.save(self, path)

    def rerun(self, target=None, executor=None, **options) -> "SensitivityResult":
        """The same analysis again with the saved settings (see
        `phytokern.study.rerun`): the same seed gives the same bits."""
        from . import study
        return study.rerun(self, objective=target, executor=executor, **options)

    def __repr__(self):
        shown = self.COLUMNS[self.method][0::2]
        parts = "; ".join(f"{k}: " + ", ".join(f"{c} {getattr(self, c)[k]:.4g}" for c in shown)
                          for k in self.names)
        return (f"SensitivityResult({self.method}, {self.samples} samples, nfev={self.nfev},"
                f" nrefused={self.nrefused}; {parts})")


# -- the analysis -------------------------------------------------------------

def _resolve(target, bounds):
    """(callable, lower, upper, keys) of what sensitivity takes."""
    if isinstance(target, tuple):
        if len(target) != 2 or not isinstance(target[1], str):
            raise TypeError("target: (plant or PlantObjective, \"output[indices]\") expected")
        model, expression = target
        paths = None
        if isinstance(model, Plant):
            if not isinstance(bounds, dict):
                raise ValueError("bounds: {path: (lower, upper)} expected for an output of a"
                                 " plant: its keys are the paths a position sets")
            paths = list(bounds)
        target = Output(model, expression, paths)
    if not callable(target):
        raise TypeError(f"target: a PlantObjective, an Output, (plant, \"output[...]\") or a"
                        f" callable of a position expected, not {type(target).__name__}")
    lower, upper, names = _calibration._bounds(target, bounds, None)
    keys = names if names is not None else list(range(lower.size))
    return target, lower, upper, keys


_whole = _calibration._whole


def _check_room(nbytes, what):
    """Refuses arrays of more than half the free memory, saying so."""
    try:
        available = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return
    if nbytes > available // 2:
        raise ValueError(f"{what} need {nbytes / 2**20:.0f} MB, more than half the free memory"
                         f" ({available / 2**20:.0f} MB)")


@_calibration._taking_turns
def sensitivity(target: Any, bounds: Any, method: str = "sobol", *,
                samples: Optional[int] = None, seed: Optional[int] = None,
                executor: Any = None, progress: Any = None, second_order: bool = False,
                levels: int = 4, bootstrap: int = 200, confidence: float = 0.95,
                batch: Optional[int] = None) -> SensitivityResult:
    """Global sensitivity of an objective or an output to its parameters.

    Parameters
    ----------
    target : PlantObjective, Output, (model, "output[indices]") or callable
        A PlantObjective (its misfit), an `Output` of a plant, or the pair
        ``(plant, "kind_totals[19, 1]")`` (the paths are the keys of dict
        bounds) or ``(objective, "predicted[12]")``, or any callable of a
        position as calibrate takes (a refusal counted, any other exception
        an ObjectiveError).
    bounds : as calibrate's
        ``{path: (lower, upper)}``, a list of pairs or scipy.optimize.Bounds.
    method : {"sobol", "morris"}
        "sobol": Saltelli's scheme on scrambled Sobol' points,
        samples x (D + 2) evaluations (x (2 D + 2) with second_order);
        "morris": samples trajectories of D + 1 points each.
    samples : int, optional
        Sobol': base samples N, a power of 2 (1024 by default); Morris:
        trajectories r (20 by default).
    seed : int, optional
        0 to 2**64 - 1: the positions and the bootstrap come from it alone;
        None draws one (given in the result).
    executor : optional
        As calibrate's: None (the package's pool over every core), a number
        of its workers, a concurrent.futures executor or a Dask Client.
    progress : bool or callable, optional
        As calibrate's: a bar of the evaluations when interactive (None),
        always (True), never (False), or progress(evaluated, total, best).
    second_order : bool
        Sobol': also the second-order indices of every pair.
    levels : int
        Morris: the grid's levels p, even, 2 or more (4 by default).
    bootstrap : int
        Resamples of the samples for the intervals (0: none, NaN half-widths).
    confidence : float
        The intervals' level, in (0, 1).
    batch : int, optional
        Evaluations per task; by default chosen as calibrate chooses them.

    Returns
    -------
    SensitivityResult

    Raises
    ------
    ValueError, TypeError
        For an argument out of range, named, before any work.
    ObjectiveError
        When the target raises anything but a model refusal.
    """
    started = time.perf_counter()
    if method not in METHODS:
        raise ValueError(f"method: \"sobol\" or \"morris\" expected, not {method!r}")
    function, lower, upper, keys = _resolve(target, bounds)
    D = lower.size
    N = DEFAULT_SAMPLES[method] if samples is None else _whole(samples, "samples", 2)
    if method == "sobol" and N & (N - 1):
        raise ValueError(f"samples: a power of 2 expected for Sobol' points (their balance),"
                         f" got {N}")
    if method == "morris":
        levels = _whole(levels, "levels", 2)
        if levels % 2:
            raise ValueError(f"levels: an even number expected (a step of p / (2 (p - 1)) then"
                             f" stays on the grid), got {levels}")
    if not isinstance(second_order, (bool, np.bool_)):
        raise TypeError(f"second_order: True or False expected, not {second_order!r}")
    if second_order and method != "sobol":
        raise ValueError("second_order: Sobol' indices only")
    bootstrap = _whole(bootstrap, "bootstrap", 0)
    if isinstance(confidence, bool) or not isinstance(confidence, numbers.Real) \
            or not 0 < confidence < 1:
        raise ValueError(f"confidence: a level in (0, 1) expected, got {confidence!r}")
    if seed is not None:
        seed = _whole(seed, "seed", 0, 2**64 - 1)
    else:
        seed = secrets.randbits(64)
    if batch is not None:
        batch = _whole(batch, "batch", 1)
    _progress.check(progress, "sensitivity")
    n = N * (2 * D + 2 if second_order else D + 2) if method == "sobol" else N * (D + 1)
    # The unit positions, the scaled ones and their copy for the tasks.
    _check_room(3 * n * D * 8, f"samples: {n} evaluations of {D} parameters")
    draws, resampling = np.random.SeedSequence(seed).spawn(2)
    rng = np.random.default_rng(draws)
    if method == "sobol":
        units = _saltelli_units(D, N, second_order, rng)
    else:
        units, signs, order, delta = _morris_units(D, N, levels, rng)
    units = units.reshape(-1, D)
    X = lower + units * (upper - lower)
    # The bounds themselves, not a rounding past them.
    X = np.where(units >= 1.0, upper, X)

    backend, owned, _ = _calibration._prepare(function, executor)
    reporter = _progress.Reporter(progress, n, "sensitivity")
    with _calibration._stopping_on_error(backend, owned), reporter:
        values, refused, records = _calibration._evaluate_positions(
            backend, np.asfortranarray(X.T), batch=batch, where=lambda j: f"sample {j}",
            tick=lambda done, best: reporter.update(done, n, done, best))
    bad = ~np.isfinite(values)
    values[bad] = np.nan
    nonfinite = int(np.count_nonzero(bad)) - len(refused)
    refusal = None
    if refused:
        j, text = refused[0]
        refusal = f"{text} (at x = {_calibration._position_text(X[j])})"
    z = _normal_quantile(0.5 + confidence / 2)
    boot = np.random.default_rng(resampling)
    fields = dict(method=method, names=keys, samples=N, nfev=n, nrefused=len(refused),
                  refusal=refusal, nonfinite=nonfinite, positions=X, values=values, seed=seed,
                  executor=backend.kind, workers=backend.workers,
                  batch=int(np.median([r[1] for r in records])) if records else 0,
                  tasks=len(records),
                  target=function, lower=lower, upper=upper,
                  options={"method": method, "samples": N, "second_order": bool(second_order),
                           "levels": levels, "bootstrap": bootstrap,
                           "confidence": float(confidence)})
    if method == "sobol":
        fields.update(_sobol(values.reshape(-1, N), D, keys, second_order, bootstrap, z, boot))
    else:
        fields.update(_morris(values.reshape(N, D + 1), signs, order, delta, keys, bootstrap, z,
                              boot))
    fields["seconds"] = time.perf_counter() - started
    result = SensitivityResult(**fields)
    if any(v == 0 for v in result.used.values()):
        import warnings
        lost = [str(k) for k in keys if result.used[k] == 0]
        warnings.warn(f"sensitivity: no sample without a refused or non-finite value for"
                      f" {', '.join(lost)}: their indices are NaN", RuntimeWarning, stacklevel=2)
    return result


def _normal_quantile(p):
    from scipy.stats import norm
    return float(norm.ppf(p))


def _half_width(estimates, z):
    """z standard deviations of bootstrap estimates (NaN without any)."""
    if estimates.shape[0] < 2:
        return np.nan
    return float(z * np.std(estimates, ddof=1))


def _resampled(rows, bootstrap, rng):
    """Bootstrap rows of `rows` ([bootstrap, len(rows)])."""
    return rows[rng.integers(0, rows.size, size=(bootstrap, rows.size))]


def _sobol(blocks, D, keys, second_order, bootstrap, z, rng):
    """The Sobol' indices from the values [blocks, N]: each over the rows
    where every value it uses is finite."""
    fA, fB = blocks[0], blocks[1]
    fAB = blocks[2:2 + D]
    fBA = blocks[2 + D:] if second_order else None
    ok = np.isfinite(fA) & np.isfinite(fB)
    out = {"S1": {}, "S1_conf": {}, "ST": {}, "ST_conf": {}, "used": {}}
    for i, k in enumerate(keys):
        rows = np.flatnonzero(ok & np.isfinite(fAB[i]))
        out["used"][k] = int(rows.size)
        if rows.size == 0:
            for c in ("S1", "S1_conf", "ST", "ST_conf"):
                out[c][k] = math.nan
            continue
        S1, ST = sobol_indices(fA[rows], fB[rows], fAB[i][rows])
        out["S1"][k], out["ST"][k] = float(S1), float(ST)
        if bootstrap and rows.size > 1:
            r = _resampled(rows, bootstrap, rng)
            b1, bT = sobol_indices(fA[r], fB[r], fAB[i][r])
            out["S1_conf"][k], out["ST_conf"][k] = _half_width(b1, z), _half_width(bT, z)
        else:
            out["S1_conf"][k] = out["ST_conf"][k] = math.nan
    if second_order:
        out["S2"], out["S2_conf"] = {}, {}
        for i in range(D):
            for j in range(i + 1, D):
                pair = (keys[i], keys[j])
                rows = np.flatnonzero(ok & np.isfinite(fAB[i]) & np.isfinite(fAB[j])
                                      & np.isfinite(fBA[i]))
                if rows.size == 0:
                    out["S2"][pair] = out["S2_conf"][pair] = math.nan
                    continue
                out["S2"][pair] = float(sobol_indices(fA[rows], fB[rows], fAB[i][rows],
                                                      fAB[j][rows], fBA[i][rows])[2])
                if bootstrap and rows.size > 1:
                    r = _resampled(rows, bootstrap, rng)
                    out["S2_conf"][pair] = _half_width(
                        sobol_indices(fA[r], fB[r], fAB[i][r], fAB[j][r], fBA[i][r])[2], z)
                else:
                    out["S2_conf"][pair] = math.nan
    return out


def _morris(values, signs, order, delta, keys, bootstrap, z, rng):
    """mu*, mu and sigma from the trajectories' values [r, D + 1]: the
    effect of the parameter moved at step k is the value's change over the
    step, per unit of its range; a step with a value not finite is left out."""
    r, D = signs.shape
    steps = (values[:, 1:] - values[:, :-1]) / (signs[np.arange(r)[:, None], order] * delta)
    effects = np.empty((r, D))
    effects[np.arange(r)[:, None], order] = steps
    out = {"mu_star": {}, "mu_star_conf": {}, "mu": {}, "sigma": {}, "used": {}}
    for i, k in enumerate(keys):
        e = effects[:, i]
        e = e[np.isfinite(e)]
        out["used"][k] = int(e.size)
        if e.size == 0:
            for c in ("mu_star", "mu_star_conf", "mu", "sigma"):
                out[c][k] = math.nan
            continue
        mu_star, mu, sigma = morris_effects(e)
        out["mu_star"][k], out["mu"][k], out["sigma"][k] = float(mu_star), float(mu), float(sigma)
        if bootstrap and e.size > 1:
            resampled = e[rng.integers(0, e.size, size=(bootstrap, e.size))]
            out["mu_star_conf"][k] = _half_width(np.mean(np.abs(resampled), axis=1), z)
        else:
            out["mu_star_conf"][k] = math.nan
    return out
