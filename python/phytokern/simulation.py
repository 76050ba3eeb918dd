"""A plant's topology and its whole growth simulation through the host:
topo once, then qorg and sizorg for every cycle N = 1, 2, ..., each call
reading back what the previous cycle left in its in/out arguments."""

import itertools
import os
from collections import namedtuple

import numpy as np

from . import _core, workspace
from ._core import Var
from .plant import AMOUNT_KINDS

__all__ = ["topology", "simulate", "TopologyResult", "SimulationResult", "SIZE_NAMES"]

#: sizorg's outputs in argument order (arguments 13 to 20).
SIZE_NAMES = ("Y0", "Y1", "Z1", "Y2", "Y3", "Y4", "H", "Z2")

TopologyResult = namedtuple("TopologyResult", "U V W O")
TopologyResult.__doc__ = """topo's four results.

U: unit counts [P, N, N, N, P, S]; V: kind-0 running sums [P, N, N, N, S];
W: kind-0 totals [P, N, N, S]; O: organ counts [8, P, N, N, N, P, S]."""


def topology(plant):
    """Runs topo for the plant; returns its four results as a TopologyResult."""
    return TopologyResult(*_core.call("topo", *plant.topo_args(), build=plant.build))


class SimulationResult:
    """The state after the last cycle, in the host's layouts.

    Every cycle writes only its own elements, so these arrays hold the whole
    history (cycle n = N - 1 is index n along a cycle dimension):

    T: totals T(k, b, n) by organ kind k = 0..6 and physiological age b, [7, P, N]
    Q: amount of one organ Q(k, b, a, n) of kind k, age b, organ age a, [7, P, N, N]
    R: spread kind-5 amounts R(b, l, a, n), [P, N, N, N]
    sizes: sizorg's outputs by name (SIZE_NAMES): Y0, Y1, Z1, Y2, Y3, Y4 [P, N, N]
        (organ age, cycle; Y3 and Y4 one age and one cycle back), H and Z2 [P, N, N, N]
    """

    def __init__(self, plant, T, Q, R, sizes):
        self.plant = plant
        self.T = T
        self.Q = Q
        self.R = R
        self.sizes = dict(zip(SIZE_NAMES, sizes))

    @property
    def cycles(self):
        """The cycle numbers 1..N."""
        return np.arange(1, self.plant.N + 1)

    @property
    def totals(self):
        """Per-cycle totals [cycle, kind, age]: totals[n, k, b] = T(k, b, n)."""
        return np.ascontiguousarray(self.T.transpose(2, 0, 1))

    @property
    def kind_totals(self):
        """Per-cycle totals of each organ kind over all ages, [cycle, kind]."""
        return self.totals.sum(axis=2)

    def size(self, name):
        """Per-cycle sizes of an output [cycle, age b, organ age i] for Y0, Y1, Z1, Y2:
        size(name)[n, b, i] = name(b, i, n); Y3 and Y4 as stored (one cycle back)."""
        return np.ascontiguousarray(self.sizes[name].transpose(2, 0, 1))

    def state(self):
        """T, Q, R and the eight size outputs, in the order plant-simulation --json writes."""
        return [self.T, self.Q, self.R] + [self.sizes[n] for n in SIZE_NAMES]


_runs = itertools.count()


def simulate(plant):
    """Runs the plant's whole simulation; returns a SimulationResult.

    topo's results and the in/out arrays of qorg and sizorg stay in the
    host's workspace for the whole run and are passed by reference: a cycle
    copies nothing large. Only the final state is copied out."""
    plant.validate()
    build = plant.build
    N, P = plant.N, plant.P
    prefix = f"simulate.{os.getpid()}.{next(_runs)}."
    keys = ("V1", "W1", "D", "O", "Q", "R", "T") + SIZE_NAMES
    name = {k: prefix + k for k in keys}
    var = {k: Var(prefix + k) for k in keys}
    row = lambda v: np.asarray(v, dtype=np.float64).reshape(1, -1)
    try:
        workspace.call("topo", *plant._topo_args(),
                       results=["", prefix + "V", prefix + "W", name["O"]], build=build)
        # The leaf key of the spreading is topo's kind-0 running sums, its
        # divisor the kind-0 totals, both of the first order.
        workspace.store(name["V1"], workspace.get(prefix + "V")[..., 0])
        workspace.store(name["W1"], workspace.get(prefix + "W")[..., 0])
        workspace.remove(prefix + "V", prefix + "W")
        workspace.store(name["D"], plant.weights())
        zeros = {"Q": (AMOUNT_KINDS, P, N, N), "R": (P, N, N, N), "T": (AMOUNT_KINDS, P, N),
                 "H": (P, N, N, N), "Z2": (P, N, N, N)}
        zeros.update({k: (P, N, N) for k in SIZE_NAMES[:6]})
        for key, dims in zeros.items():
            workspace.store(name[key], np.zeros(dims, order="F"))
        s = plant.sizes
        # Argument 1 (the cycle) changes from call to call, the rest not.
        amounts = [0.0, float(P), float(plant.amounts.lam), row(plant.amounts.q)]
        amounts += [var[k] for k in ("O", "D", "V1", "W1", "Q", "R", "T")]
        sizes = [0.0, float(P)] + [row(v) for v in (s.r2, s.r3, s.r4, s.e2, s.c2, s.e1, s.c1, s.r0)]
        sizes += [var["Q"], var["R"]] + [var[k] for k in SIZE_NAMES]
        if build == "windows":
            sizes += [float(s.theta), float(s.phi)]
        amount_names = [name[k] for k in "QRT"]
        size_names = [name[k] for k in SIZE_NAMES]
        for n in range(1, N + 1):
            amounts[0] = sizes[0] = float(n)
            workspace.call("qorg", *amounts, results=amount_names, build=build)
            workspace.call("sizorg", *sizes, results=size_names, build=build)
        return SimulationResult(plant, workspace.get(name["T"]), workspace.get(name["Q"]),
                                workspace.get(name["R"]),
                                [workspace.get(name[k]) for k in SIZE_NAMES])
    finally:
        workspace.remove(*(n for n in workspace.names() if n.startswith(prefix)))
