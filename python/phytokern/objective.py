"""Objectives of calibrations built from a plant: the misfit between a
simulation of the plant, at a position that sets some of its parameters, and
what was observed."""

from __future__ import annotations

from typing import Any, Sequence

import numpy as np

from . import _core
from .observations import Observations
from .plant import Plant

__all__ = ["PlantObjective"]

FORMS = ("squares", "relative", "log")


class PlantObjective:
    """The misfit between a simulation of a plant and an observation table.

    The misfit is the model client's, computed in C++ from the simulation's
    arrays where the host holds them, summed over the table's rows in their
    order with w the row's weight (1/sigma^2, its weight, or 1), m the model
    value and o the observation:

    - ``"squares"``: sum w (m - o)^2
    - ``"relative"``: sum w ((m - o) / o)^2
    - ``"log"``: sum w (log m - log o)^2 (+inf when some m <= 0)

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
    observations : Observations or array_like [N, 7]
        The table; an [N, 7] array is the table of kind totals
        (`Observations.kind_totals`: the organ amounts observed per cycle and
        organ kind, NaN a gap).
    form : {"squares", "relative", "log"}
    reuse_topology : bool
        Read topo's results from the worker's kept topology (the default).

    Attributes
    ----------
    plant, paths, observations, form, reuse_topology
        As given (observations as an Observations).
    gaps : int
        The table's rows left out for want of a value.

    Raises
    ------
    TypeError
        When plant is not a Plant.
    PlantError
        When the plant is not valid or a path names no parameter.
    ValueError
        When the table does not fit the plant (a cycle past N, an age past
        P) or the form (an observation 0 for "relative", not above 0 for
        "log"), or an array of kind totals has another shape.

    Notes
    -----
    Picklable, so that worker processes can run it.
    """

    def __init__(self, plant, paths: Sequence[str], observations: Any, *, form: str = "squares",
                 reuse_topology: bool = True):
        if not isinstance(plant, Plant):
            raise TypeError(f"PlantObjective: plant must be a phytokern.Plant, not"
                            f" {type(plant).__name__}")
        self.plant = plant.validate()
        self.paths = list(paths)
        for p in self.paths:
            plant.get(p)
        if not isinstance(observations, Observations):
            a = np.asarray(observations, dtype=np.float64)
            want = (plant.N, 7)
            if a.shape != want:
                raise ValueError(f"observations: an Observations or kind totals of shape {want}"
                                 f" (cycles, organ kinds) expected, got shape {a.shape}")
            observations = Observations.kind_totals(a)
        if form not in FORMS:
            raise ValueError(f"form: \"squares\", \"relative\" or \"log\" expected, not {form!r}")
        observations._table.check(plant.build, plant._values, form)
        self.observations = observations
        self.form = form
        self.reuse_topology = bool(reuse_topology)

    @property
    def gaps(self) -> int:
        """The table's rows left out for want of a value."""
        return self.observations.gaps

    def plant_at(self, position: Sequence[float]) -> Plant:
        """The plant with the position's values set at the paths."""
        if len(position) != len(self.paths):
            raise ValueError(f"a position of {len(self.paths)} values expected")
        return self.plant.with_values(dict(zip(self.paths, (float(v) for v in position))))

    def predicted(self, result) -> np.ndarray:
        """The model values at the table's rows, in row order.

        Parameters
        ----------
        result : SimulationResult or sequence of float
            A simulation's results (read from its arrays), or a position,
            whose plant is simulated.
        """
        from .simulation import SimulationResult
        if isinstance(result, SimulationResult):
            return self.observations.predicted(result)
        plant = self.plant_at(result)
        return _core.predict(plant.build, plant._values, self.observations._table, None,
                             self.reuse_topology)

    def __call__(self, position: Sequence[float]) -> float:
        plant = self.plant_at(position)
        return _core.misfit(plant.build, plant._values, self.observations._table, self.form, None,
                            self.reuse_topology)

    def __repr__(self):
        return (f"PlantObjective({self.plant!r}, {self.paths!r}, {self.observations!r},"
                f" form={self.form!r})")
