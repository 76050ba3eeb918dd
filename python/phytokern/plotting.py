"""Growth plots with matplotlib, drawn off screen (Agg) into image files."""

from __future__ import annotations

import os
from typing import Optional, Union

import numpy as np

__all__ = ["plot_growth"]

KIND_LABELS = ("kind 0", "kind 1", "kind 2", "kind 3", "kind 4", "kind 5", "kind 6")


def plot_growth(result, path: Union[str, "os.PathLike[str]"], title: Optional[str] = None):
    """Writes a PNG of a simulation's growth.

    The organ amounts of every kind per cycle (summed over physiological
    ages), and the sizes of the newest organs (organ age 0) of physiological
    age 0, per cycle.

    Parameters
    ----------
    result : SimulationResult
        With totals and the sizes Y0, Y1, Z1, Y2 (simulate keeps them by default).
    path : str or os.PathLike
        The PNG file written.
    title : str, optional

    Returns
    -------
    path
    """
    import matplotlib
    matplotlib.use("Agg", force=True)
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    cycles = result.cycles
    fig = Figure(figsize=(10, 4.5), dpi=100)
    FigureCanvasAgg(fig)
    left, right = fig.subplots(1, 2)
    totals = result.kind_totals
    for k in range(totals.shape[1]):
        if np.any(totals[:, k]):
            left.plot(cycles, totals[:, k], marker="o", markersize=3, label=KIND_LABELS[k])
    left.set_xlabel("growth cycle")
    left.set_ylabel("organ amount of the cycle (all ages)")
    left.set_title("Organ amounts per cycle")
    left.legend(fontsize="small")
    left.grid(alpha=0.3)
    for name in ("Y0", "Y1", "Z1", "Y2"):
        sizes = result.size(name)[:, 0, 0]
        right.plot(cycles, sizes, marker="o", markersize=3, label=name)
    right.set_xlabel("growth cycle")
    right.set_ylabel("size of the newest organs, physiological age 0")
    right.set_title("Organ sizes per cycle")
    right.legend(fontsize="small")
    right.grid(alpha=0.3)
    if title:
        fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, format="png")
    return path
