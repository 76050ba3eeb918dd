"""A plant's topology and its whole growth simulation through the host:
topo once, then qorg and sizorg for every cycle N = 1, 2, ..., each call
reading back what the previous cycle left in its in/out arguments."""

from collections import namedtuple

import numpy as np

from . import _core
from .plant import AMOUNT_KINDS, ORGAN_KINDS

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


def simulate(plant):
    """Runs the plant's whole simulation; returns a SimulationResult."""
    plant.validate()
    build = plant.build
    N, P = plant.N, plant.P
    U, V, W, O = topology(plant)
    row = lambda v: np.asarray(v, dtype=np.float64).reshape(1, -1)
    zeros = lambda *dims: np.zeros(dims, order="F")
    # The leaf key of the spreading is topo's kind-0 running sums, its
    # divisor the kind-0 totals, both of the first order.
    amounts = [0.0, float(P), float(plant.amounts.lam), row(plant.amounts.q), O,
               plant.weights(), V[..., 0], W[..., 0],
               zeros(AMOUNT_KINDS, P, N, N), zeros(P, N, N, N), zeros(AMOUNT_KINDS, P, N)]
    s = plant.sizes
    sizes = [0.0, float(P)] + [row(v) for v in (s.r2, s.r3, s.r4, s.e2, s.c2, s.e1, s.c1, s.r0)]
    sizes += [None, None] + [zeros(P, N, N) for _ in range(6)] + [zeros(P, N, N, N)] * 2
    if build == "windows":
        sizes += [float(s.theta), float(s.phi)]
    del U
    for n in range(1, N + 1):
        amounts[0] = float(n)
        amounts[8:11] = _core.call("qorg", *amounts, build=build)
        sizes[0] = float(n)
        sizes[10], sizes[11] = amounts[8], amounts[9]
        sizes[12:20] = _core.call("sizorg", *sizes, build=build)
    return SimulationResult(plant, amounts[10], amounts[8], amounts[9], sizes[12:20])
