"""phytokern from Python: the plug-in's four functions on NumPy arrays, a
plant's parameters, its simulation, and calibrations that run on every core
or on a Dask cluster.

    import phytokern as pk
    result = pk.simulate(pk.Plant())              # the realistic plant
    pk.plot_growth(result, "growth.png")
    U, V, W, O = pk.call("topo", *pk.Plant().topo_args())

Arrays are float64 in the host's layout: column-major, with the host's
dimensions as their shape (two for a plain matrix, more for a hypermatrix).
"""

from . import _core, workspace
from ._core import RefusedError, Var
from .plant import Amounts, Plant, PlantError, Sizes, Topology
from .simulation import SimulationResult, TopologyResult, simulate, topology
from .calibration import CalibrationResult, PlantObjective, calibrate
from .plotting import plot_growth

__all__ = [
    "call", "RefusedError", "workspace", "Var", "Plant", "PlantError", "Topology", "Amounts", "Sizes",
    "topology", "simulate", "TopologyResult", "SimulationResult",
    "calibrate", "CalibrationResult", "PlantObjective", "plot_growth",
]


def call(function, *args, build="linux", seed=None, results=None):
    """Calls one of the plug-in's functions through the host, as a script would.

    function: "topo", "qorg", "sizorg" or (Windows build) "PSO_fit".
    args: float64 arrays whose shape is the host's dimensions, or numbers
        (a number is a 1 x 1 matrix, a vector a column); an array that is not
        column-major is converted; a str is a string variable.
    build: "linux" or "windows", the plug-in build that runs the call.
    seed: fixes the clock that PSO_fit seeds its generator from, in seconds.
    results: how many results to ask for (default: the function's count).

    Returns a tuple of arrays, one per result, column-major. Raises
    RefusedError with the host's message when the host or the library
    refuses the call, ValueError for a function the build does not have.
    """
    return _core.call(function, *args, build=build, seed=seed, results=results)
