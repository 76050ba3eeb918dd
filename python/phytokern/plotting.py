"""Growth plots with matplotlib: a Figure of two panels, organ amounts and
organ sizes per cycle, with units, named organ kinds, observations and a
second result to compare. The backend is never touched: the figure is a
plain matplotlib.figure.Figure, or the caller's axes are drawn into."""

from __future__ import annotations

import json
import os
from typing import Any, Mapping, Optional, Sequence, Union

import numpy as np

from . import _core

__all__ = ["plot_growth", "kind_names", "OKABE_ITO"]

#: The Okabe-Ito palette, safe for the common colour-vision deficiencies.
OKABE_ITO = ("#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2", "#CC79A7", "#F0E442", "#000000")

#: The sizes drawn and the organ kind each belongs to.
_SIZE_KINDS = (("Y0", 0), ("Y1", 1), ("Z1", 1), ("Y2", 2))

_KINDS = 8


def _unit(path: str, strip: str) -> str:
    for f in _core.fields():
        if f["path"] == path:
            return f["unit"].replace(strip, "").strip()
    raise KeyError(path)


def _units() -> tuple:
    # The client's units: q is in amount units per cycle; r0 divides an
    # amount into sizes (amount per size unit).
    amount = _unit("amounts.q", "per cycle")
    size = _unit("sizes.r0", "amount per") + "s"
    return amount, size


def _geometry_organs(geometry) -> list:
    if hasattr(geometry, "geometry_section"):
        geometry = geometry.geometry_section()
    if isinstance(geometry, str):
        geometry = json.loads(geometry)
    organs = geometry.get("organs", []) if isinstance(geometry, Mapping) else []
    return [o for o in organs if isinstance(o, Mapping) and o.get("draw", "none") != "none"]


def kind_names(kinds: Union[None, Mapping[int, str], Mapping[str, Any], Any] = None) -> list:
    """The names of organ kinds 0..7: "kind K (word)".

    kinds is a mapping of kind numbers to names, a parameter file's
    geometry section (its organs' draw words name them), a PlantGeometry,
    or None (the default geometry's draw words)."""
    words = {}
    if kinds is None:
        kinds = _core.geometry_defaults()
    if isinstance(kinds, Mapping) and all(isinstance(k, (int, np.integer)) for k in kinds):
        for k, name in kinds.items():
            if not 0 <= int(k) < _KINDS:
                raise ValueError(f"kinds: kind {k} is not 0..{_KINDS - 1}")
            words[int(k)] = str(name)
    else:
        for o in _geometry_organs(kinds):
            words[int(o["kind"])] = str(o["draw"])
    return [f"kind {k} ({words[k]})" if k in words else f"kind {k}" for k in range(_KINDS)]


def _newest_counts(result) -> np.ndarray:
    """Organs of each kind in the newest unit of physiological age 0 per
    cycle, [N, 8]: topo's O(k, 0, 0, n, n, 0, 0), as the observations count them."""
    from .simulation import topology
    organs = result["organs"] if "organs" in result.names else topology(result.plant).O
    n = np.arange(organs.shape[3])
    return organs[:, 0, 0, n, n, 0, 0].T


def _curves(result, log: bool):
    """Kind totals [N, 7] and the newest sizes {name: [N]} with NaN where
    no organ exists (and, on a log axis, where the value is not positive)."""
    totals = np.array(result.kind_totals, dtype=float)
    counts = _newest_counts(result)
    sizes = {}
    for name, k in _SIZE_KINDS:
        s = np.array(result.size(name)[:, 0, 0], dtype=float)
        s[counts[:, k] == 0] = np.nan
        sizes[name] = s
    if log:
        totals[totals <= 0] = np.nan
        for s in sizes.values():
            s[s <= 0] = np.nan
    return totals, sizes


def _axes(ax):
    if ax is None:
        from matplotlib.figure import Figure
        fig = Figure(figsize=(11, 4.8), dpi=100, layout="constrained")
        return fig, tuple(fig.subplots(1, 2))
    axes = tuple(ax) if isinstance(ax, (Sequence, np.ndarray)) else (ax,)
    if len(axes) not in (1, 2):
        raise ValueError("ax: one Axes (the amounts) or two (amounts and sizes) expected")
    return axes[0].figure, axes


def plot_growth(result, path: Union[str, "os.PathLike[str]", None] = None, *, ax=None,
                observations=None, kinds=None, log: bool = False, compare=None,
                title: Optional[str] = None):
    """Plots a simulation's growth.

    Left, the organ amounts of every kind per cycle (summed over the
    physiological ages); right, the sizes of the newest organs (organ age 0)
    of physiological age 0 per cycle, left out (NaN) at the cycles where no
    such organ exists.

    Parameters
    ----------
    result : SimulationResult
        With totals and the sizes Y0, Y1, Z1, Y2 (simulate keeps them by default).
    path : str or os.PathLike, optional
        A file written in the format its suffix names (png, pdf, svg, ...).
    ax : Axes or two Axes, optional
        Drawn into instead of a new figure: one Axes gets the amounts only.
    observations : Observations, optional
        Its rows of what the curves show, marked at their cycles: the
        amounts of a kind without age or rank, and the sizes drawn at rank 0
        of age 0 or without an age.
    kinds : mapping or geometry, optional
        Names of the organ kinds (see `kind_names`); the default geometry's
        draw words otherwise.
    log : bool
        Logarithmic value axes (values that are not positive are left out).
    compare : SimulationResult, optional
        A second result, drawn dashed with the same colours.
    title : str, optional
        The figure's title; the plant's build and cycles otherwise.

    Returns
    -------
    matplotlib.figure.Figure
    """
    from matplotlib.ticker import MaxNLocator

    names = kind_names(kinds)
    amount_unit, size_unit = _units()
    fig, axes = _axes(ax)
    runs = [(result, "-", "")]
    if compare is not None:
        runs.append((compare, "--", ", compared"))
    drawn_sizes = [n for n, _ in _SIZE_KINDS]
    size_colour = {name: OKABE_ITO[(4 + i) % len(OKABE_ITO)] for i, name in enumerate(drawn_sizes)}
    for run, style, suffix in runs:
        totals, sizes = _curves(run, log)
        cycles = run.cycles
        for k in range(totals.shape[1]):
            if np.any(np.nan_to_num(totals[:, k])):
                axes[0].plot(cycles, totals[:, k], style, marker="o", markersize=3, color=OKABE_ITO[k],
                             label=names[k] + suffix)
        if len(axes) == 2:
            for name, k in _SIZE_KINDS:
                axes[1].plot(cycles, sizes[name], style, marker="o", markersize=3, color=size_colour[name],
                             label=f"{name}, {names[k]}{suffix}")
    if observations is not None:
        rows = observations.rows
        variable, kind = rows["variable"], rows["kind"].astype(int)
        age, rank = rows["age"], rows["rank"]
        # Only rows of what the curves show: kind totals over all ages, and
        # sizes of the newest organs (rank 0) of age 0 (or of no age given).
        totals_rows = (variable == "amount") & (rank < 0) & (age < 0)
        newest_rows = (rank == 0) & (age <= 0)
        for k in np.unique(kind[totals_rows]):
            at = totals_rows & (kind == k)
            axes[0].plot(rows["cycle"][at], rows["value"][at], "D", markersize=6, markerfacecolor="none",
                         color=OKABE_ITO[k % len(OKABE_ITO)], label=f"{names[k]}, observed")
        if len(axes) == 2:
            for name in drawn_sizes:
                at = newest_rows & (variable == name)
                if np.any(at):
                    axes[1].plot(rows["cycle"][at], rows["value"][at], "D", markersize=6,
                                 markerfacecolor="none", color=size_colour[name], label=f"{name}, observed")
    labels = ((f"organ amount of the cycle, all ages [{amount_unit}]", "Organ amounts per cycle"),
              (f"size of the newest organs, physiological age 0 [{size_unit}]", "Organ sizes per cycle"))
    for a, (ylabel, heading) in zip(axes, labels):
        a.set_xlabel("growth cycle [cycles]")
        a.set_ylabel(ylabel)
        a.set_title(heading)
        a.xaxis.set_major_locator(MaxNLocator(integer=True))
        if log:
            a.set_yscale("log")
        if a.get_legend_handles_labels()[0]:
            a.legend(fontsize="small")
        a.grid(alpha=0.3)
    plant = result.plant
    fig.suptitle(title if title is not None else f"{plant.build} build, {plant.N} cycles, {plant.P} ages")
    if path is not None:
        fig.savefig(os.fspath(path))
    return fig
