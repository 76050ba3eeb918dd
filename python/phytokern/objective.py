"""Objectives of calibrations built from a plant: the misfit between a
simulation of the plant, at a position that sets some of its parameters, and
what was observed."""

from __future__ import annotations

import warnings
from typing import Any, Sequence

import numpy as np

from .plant import Plant
from .simulation import simulate

__all__ = ["PlantObjective"]


class PlantObjective:
    """Sum of squared differences between simulated and observed organ amounts.

    Every evaluation reads topo's results from the worker's kept topology
    when its plant has the same topology as an earlier one (the fitted
    parameters are amount or size parameters), and calls topo otherwise; the
    values are those of a whole simulation, bit for bit.

    Parameters
    ----------
    plant : Plant
        The plant simulated.
    paths : sequence of str
        The parameter paths that a position sets, in order
        ("amounts.strength[0][0]", ...).
    observed : array_like, [N, 7]
        The organ amounts observed, per cycle and organ kind (the
        simulation's kind_totals). NaN makes every value NaN: a warning says
        so here and the calibration reports it.
    reuse_topology : bool
        Read topo's results from the worker's kept topology (the default).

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

    def __init__(self, plant, paths: Sequence[str], observed: Any, reuse_topology: bool = True):
        if not isinstance(plant, Plant):
            raise TypeError(f"PlantObjective: plant must be a phytokern.Plant, not"
                            f" {type(plant).__name__}")
        self.plant = plant.validate()
        self.paths = list(paths)
        self.observed = np.asarray(observed, dtype=np.float64)
        self.reuse_topology = bool(reuse_topology)
        want = (plant.N, 7)
        if self.observed.shape != want:
            raise ValueError(f"observed: shape {want} expected (cycles, organ kinds),"
                             f" got {self.observed.shape}")
        for p in self.paths:
            plant.get(p)
        nan = np.argwhere(np.isnan(self.observed))
        if nan.size:
            warnings.warn(f"observed: {len(nan)} NaN value(s), the first at cycle {nan[0][0] + 1},"
                          f" organ kind {nan[0][1]}: every objective value will be NaN",
                          RuntimeWarning, stacklevel=2)

    @property
    def observed_nan(self) -> int:
        """How many observations are NaN."""
        return int(np.count_nonzero(np.isnan(self.observed)))

    def model(self, position: Sequence[float]) -> np.ndarray:
        """The simulated organ amounts [N, 7] at a position."""
        if len(position) != len(self.paths):
            raise ValueError(f"a position of {len(self.paths)} values expected")
        plant = self.plant.with_values(dict(zip(self.paths, (float(v) for v in position))))
        return simulate(plant, results=["totals"],
                        reuse_topology=self.reuse_topology).kind_totals

    def __call__(self, position: Sequence[float]) -> float:
        return float(np.sum((self.model(position) - self.observed) ** 2))
