"""phytokern from Python: the model client's plants and simulations, the
plug-in's four functions on NumPy arrays, and calibrations that run on every
core or on a Dask cluster, with global sensitivity, posterior samples and
studies saved with their provenance.

    import phytokern as pk
    result = pk.simulate(pk.Plant())              # the realistic plant
    pk.plot_growth(result, "growth.png")
    U, V, W, O = pk.call("topo", *pk.Plant().topo_args())

Arrays are float64 in the host's layout: column-major, with the host's
dimensions as their shape (two for a plain matrix, more for a hypermatrix).
"""

from __future__ import annotations

from typing import Any, Optional, Tuple

import numpy as np

from . import _core, workspace
from ._core import RefusedError, Var
from .plant import Amounts, Plant, PlantError, Sizes, Topology
from .simulation import SimulationResult, TopologyResult, simulate, topology, topology_cache
from .observations import Observations
from .objective import PlantObjective
from .calibration import (CalibrationResult, ObjectiveError, calibrate, close_default_pool,
                          dask_client)
from .sensitivity import Output, SensitivityResult, sensitivity
from .posterior import PosteriorResult, sample_posterior
from .study import load
from .plotting import plot_growth
from .grow import PlantGeometry, grow
from .web import show

#: The project's version.
__version__: str = _core.__version__

RefusedError.__doc__ = """A call the host or the plug-in refuses; the message is the host's."""

__all__ = [
    "__version__", "call", "RefusedError", "workspace", "Var", "Plant", "PlantError", "Topology",
    "Amounts", "Sizes", "topology", "simulate", "TopologyResult", "SimulationResult",
    "topology_cache", "calibrate", "CalibrationResult", "ObjectiveError", "PlantObjective",
    "Observations", "dask_client", "close_default_pool", "plot_growth", "show", "grow",
    "PlantGeometry", "sensitivity", "SensitivityResult", "Output", "sample_posterior",
    "PosteriorResult", "load",
]


def call(function: str, *args: Any, build: str = "linux", seed: Optional[int] = None,
         results: Optional[int] = None) -> Tuple[np.ndarray, ...]:
    """Calls one of the plug-in's functions through the host, as a script would.

    Parameters
    ----------
    function : str
        "topo", "qorg", "sizorg" or (Windows build) "PSO_fit".
    *args : array_like, float or str
        float64 arrays whose shape is the host's dimensions, or numbers (a
        number is a 1 x 1 matrix, a vector a column); an array that is not
        column-major is converted; a str is a string variable.
    build : {"linux", "windows"}
        The plug-in build that runs the call.
    seed : int, optional
        Fixes the clock that PSO_fit seeds its generator from, in seconds.
    results : int, optional
        How many results to ask for (default: the function's count).

    Returns
    -------
    tuple of ndarray
        One per result, column-major.

    Raises
    ------
    RefusedError
        With the host's message when the host or the library refuses the
        call (arguments too large for the free stack before they are copied).
    ValueError
        For a function the build does not have, or an unknown build.
    TypeError
        For a name that is not a str, or an argument that is not numbers.
    """
    return _core.call(function, *args, build=build, seed=seed, results=results)
