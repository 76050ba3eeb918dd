"""A plant's topology and its whole growth simulation, run by the model
client through the host: topo once, then qorg and sizorg for every cycle
N = 1, 2, ..., each call reading back what the previous cycle left in its
in/out arguments, which stay in the host's workspace for the whole run."""

from __future__ import annotations

from collections import namedtuple
from typing import Iterable, Optional, Union

import numpy as np

from . import _core
from .plant import Plant

__all__ = ["topology", "simulate", "topology_cache", "TopologyCacheInfo", "TopologyResult", "SimulationResult", "RESULT_NAMES",
           "SIZE_NAMES", "STATE_NAMES"]

#: Every result a simulation has, in the model client's order, with its
#: symbol in the host functions' help and its meaning and dimensions.
RESULTS = tuple(_core.RESULTS)
RESULT_NAMES = tuple(name for name, _, _ in RESULTS)
#: sizorg's outputs in argument order (arguments 13 to 20).
SIZE_NAMES = ("Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2")
#: What simulate keeps by default: the state after the last cycle, in the
#: order plant-simulation --json writes it (the model client's default).
STATE_NAMES = tuple(_core.STATE_RESULTS)
#: The host's symbols kept as aliases of the client's names.
ALIASES = {"T": "totals", "Q": "amounts", "R": "spread"}
_MEANING = {name: meaning for name, _, meaning in RESULTS}


def _dims(a) -> str:
    return "[" + ", ".join(str(d) for d in np.shape(a)) + "]"


def _check_plant(plant, function: str) -> None:
    if not isinstance(plant, Plant):
        hint = " (read a parameter file with Plant.load(path))" if isinstance(plant, str) else ""
        raise TypeError(f"{function}: plant must be a phytokern.Plant, not"
                        f" {type(plant).__name__}{hint}")


class TopologyResult(namedtuple("TopologyResult", "U V W O")):
    """topo's four results, column-major in the host's layouts.

    Attributes
    ----------
    U, units : ndarray, [P, N, N, N, P, S]
        Growth units U(i, a, m, n, j, s).
    V, kind0_sums : ndarray, [P, N, N, N, S]
        Running sums of kind-0 organs.
    W, kind0_totals : ndarray, [P, N, N, S]
        Kind-0 organs with continuations and laterals.
    O, organs : ndarray, [8, P, N, N, N, P, S]
        Organ counts O(k, j, a, m, n, i, s) by kind.
    """

    __slots__ = ()

    units = property(lambda self: self.U, doc="topo's growth units U")
    kind0_sums = property(lambda self: self.V, doc="topo's running sums of kind-0 organs V")
    kind0_totals = property(lambda self: self.W, doc="topo's kind-0 totals W")
    organs = property(lambda self: self.O, doc="topo's organ counts O")

    def __repr__(self):
        return "TopologyResult(" + ", ".join(f"{k}{_dims(v)}" for k, v in zip(self._fields, self)) + ")"


def topology(plant: Plant) -> TopologyResult:
    """Runs topo for a plant.

    Parameters
    ----------
    plant : Plant

    Returns
    -------
    TopologyResult

    Raises
    ------
    TypeError
        When plant is not a Plant.
    PlantError
        When the plant is not valid.
    RefusedError
        When the host refuses the call.
    """
    _check_plant(plant, "topology")
    return TopologyResult(*_core.topology(plant.build, plant._values))


class SimulationResult:
    """A simulation's results by the model client's names, column-major in
    the host's layouts.

    Every cycle writes only its own elements, so the arrays hold the whole
    history (cycle n = N - 1 is index n along a cycle dimension, the last).

    Attributes
    ----------
    plant : Plant
        The plant simulated.
    totals : ndarray, [7, P, N]
        Totals T(k, b, n) by organ kind k = 0..6 and physiological age b.
    amounts : ndarray, [7, P, N, N]
        Amount of one organ Q(k, b, a, n) of kind k, age b, organ age a.
    spread : ndarray, [P, N, N, N]
        Spread kind-5 amounts R(b, l, a, n).
    Y0, Y1, Z1, Y2, Y3, Y4 : ndarray, [P, N, N]
        sizorg's sizes (b, i, n); Y3 and Y4 one organ age and one cycle back.
    H, Z2 : ndarray, [P, N, N, N]
        sizorg's spread history and kind-2 second sizes (b, l, i, n).
    units, kind0_sums, kind0_totals, organs : ndarray
        topo's results, when simulate was asked for them.
    T, Q, R : ndarray
        Aliases of totals, amounts and spread (the host's symbols).
    sizes : dict
        The eight size outputs by name.
    """

    def __init__(self, plant: Plant, arrays: dict):
        self.plant = plant
        self._arrays = dict(arrays)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        key = ALIASES.get(name, name)
        arrays = self.__dict__.get("_arrays", {})
        if key in arrays:
            return arrays[key]
        if key in _MEANING:
            raise AttributeError(f"{name}: not kept by this simulation; ask for it with"
                                 f" simulate(plant, results=[{key!r}, ...])")
        raise AttributeError(f"{type(self).__name__} has no attribute {name!r}")

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self._arrays) | set(ALIASES))

    @property
    def names(self) -> tuple:
        """The names of the results this simulation kept."""
        return tuple(self._arrays)

    def __getitem__(self, name: str) -> np.ndarray:
        """A result by name (or alias)."""
        key = ALIASES.get(name, name)
        if key not in self._arrays:
            raise KeyError(name)
        return self._arrays[key]

    @property
    def sizes(self) -> dict:
        """sizorg's outputs by name (SIZE_NAMES)."""
        return {k: self._arrays[k] for k in SIZE_NAMES if k in self._arrays}

    @property
    def cycles(self) -> np.ndarray:
        """The cycle numbers 1..N."""
        return np.arange(1, self.plant.N + 1)

    def by_cycle(self, name: str) -> np.ndarray:
        """A result with its cycle dimension (the last) first, C-ordered:
        ``by_cycle("totals")[n, k, b] = totals[k, b, n]``."""
        a = self[name]
        return np.ascontiguousarray(np.moveaxis(a, -1, 0))

    @property
    def kind_totals(self) -> np.ndarray:
        """Per-cycle totals of each organ kind over all ages, [N, 7]."""
        return self.by_cycle("totals").sum(axis=2)

    def size(self, name: str) -> np.ndarray:
        """Per-cycle sizes of an output, [cycle, age b, organ age i] for Y0, Y1,
        Z1, Y2: ``size(name)[n, b, i] = name[b, i, n]``; Y3 and Y4 as stored
        (one cycle back). The same as by_cycle(name)."""
        return self.by_cycle(name)

    def state(self) -> list:
        """totals, amounts, spread and the eight size outputs, in the order
        plant-simulation --json writes them."""
        return [self[k] for k in STATE_NAMES]

    def __repr__(self):
        arrays = ", ".join(f"{k}{_dims(v)}" for k, v in self._arrays.items())
        return f"SimulationResult({self.plant!r}, {arrays})"

    def _repr_html_(self):
        """Jupyter shows the result as its plant grown, in the web viewer."""
        from .web import repr_html
        return repr_html(self)


def simulate(plant: Plant, *, results: Union[str, Iterable[str], None] = None,
             timeout: Optional[float] = None, reuse_topology: bool = False) -> SimulationResult:
    """Runs a plant's whole simulation.

    topo's results and the in/out arrays of qorg and sizorg stay in the
    host's workspace for the whole run and are passed by reference; only the
    results asked for are copied out. Simulations in several threads share
    the host's one stack: one that does not fit beside those running waits
    for them, first come first served.

    Parameters
    ----------
    plant : Plant
        A plant that `Plant.validate` accepts.
    results : "all" or iterable of str, optional
        The results to keep (RESULT_NAMES); by default the state after the
        last cycle (STATE_NAMES), not topo's results.
    timeout : float, optional
        Most seconds to wait for room on the host's stack held by other
        simulations; by default as long as they run.
    reuse_topology : bool
        Read topo's results from an earlier simulation of this process whose
        plant has the same topology (the same build and topo parameters),
        where they stay in the host's workspace, instead of calling topo
        again; the results are the same bit for bit. The process keeps the
        last few topologies computed this way (`topology_cache`).

    Returns
    -------
    SimulationResult

    Raises
    ------
    TypeError
        When plant is not a Plant.
    PlantError
        When the plant is not valid, or could never fit the host's stack.
    RefusedError
        When the host refuses a call, when the workspace leaves too little of
        the stack, or when the wait for room outlasts timeout; the message
        says that the stack is shared and how to size it.
    """
    _check_plant(plant, "simulate")
    if results is None:
        names = STATE_NAMES
    elif results == "all":
        names = RESULT_NAMES
    elif isinstance(results, str):
        raise TypeError("results: \"all\" or a list of result names expected")
    else:
        names = tuple(ALIASES.get(n, n) if isinstance(n, str) else n for n in results)
    arrays = _core.simulate(plant.build, plant._values, list(names), timeout, bool(reuse_topology))
    return SimulationResult(plant, arrays)


TopologyCacheInfo = namedtuple("TopologyCacheInfo", "kept capacity hits misses")


def topology_cache(capacity: Optional[int] = None, clear: bool = False) -> TopologyCacheInfo:
    """The topologies this process keeps for ``simulate(..., reuse_topology=True)``.

    Parameters
    ----------
    capacity : int, optional
        How many distinct topologies to keep from now on (4 at first); 0
        keeps none.
    clear : bool
        Drop the kept topologies (their workspace variables) and the counts.

    Returns
    -------
    TopologyCacheInfo
        (kept, capacity, hits, misses): hits are simulations that read a
        kept topology, misses those that called topo.
    """
    if capacity is not None and (isinstance(capacity, bool) or int(capacity) != capacity):
        raise TypeError("capacity: a whole number expected")
    return TopologyCacheInfo(*_core.topology_cache(None if capacity is None else int(capacity),
                                                   bool(clear)))
