"""The simulated plant in 3D: the explicit plant of every cycle (the growth
units and organs topo counts, built by its own rules), placed by a geometry
and sizorg's sizes, written as the Ramulo viewer's growth animation or as
glTF 2.0 binary.

    import phytokern as pk
    g = pk.grow(pk.Plant())          # or pk.grow(pk.simulate(plant, results="all"))
    g.save("out")                    # out/lig/cycle_NN.lig, .dsp, growth.ani; out/smb/
    g.save_glb("plant.glb")          # the last cycle; a folder: one .glb per cycle
    g.render_png("plant.png", cycle=-1, mode="mesh")
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _core
from .plant import Plant
from .simulation import SimulationResult, simulate

__all__ = ["grow", "PlantGeometry"]

#: sizorg's sizes the geometry reads, in the order the client takes them.
_SIZES = ("Y0", "Y1", "Z1", "Y2", "Z2", "Y3", "Y4")

PathLike = Union[str, "os.PathLike[str]"]


def _ramulo_render() -> str:
    named = os.environ.get("PHYTOKERN_RAMULO_RENDER")
    if named:
        if not os.access(named, os.X_OK) or os.path.isdir(named):
            raise RuntimeError(f"PHYTOKERN_RAMULO_RENDER={named}: not an executable file")
        return named
    # The build stages it beside the extension, and the package is installed that way.
    beside = Path(_core.__file__).resolve().parent / "ramulo-render"
    if os.access(beside, os.X_OK) and beside.is_file():
        return str(beside)
    found = shutil.which("ramulo-render")
    if not found:
        raise RuntimeError(f"ramulo-render not found: neither in {beside.parent} nor on PATH "
                           "(PHYTOKERN_RAMULO_RENDER names one)")
    return found


class PlantGeometry:
    """The grown plant of every cycle.

    Attributes
    ----------
    plant : Plant
        The plant grown.
    cycles : int
        Cycles grown (the plant's N).
    units, organs : ndarray
        Growth units and organs of the explicit plant, per cycle.
    drawn, left_out : ndarray
        Organs drawn and left out (a size of 0 or not finite, or placed past
        the viewers' range of 1e30), per cycle and
        organ kind, shape (cycles, 8).
    unit : str
        The unit of length of the placements.
    """

    def __init__(self, plant: Plant, grown):
        self.plant = plant
        self._grown = grown

    @property
    def cycles(self) -> int:
        return self._grown.cycles

    @property
    def units(self) -> np.ndarray:
        return self._grown.units

    @property
    def organs(self) -> np.ndarray:
        return self._grown.organs

    @property
    def drawn(self) -> np.ndarray:
        return self._grown.drawn

    @property
    def left_out(self) -> np.ndarray:
        return self._grown.left_out

    @property
    def unit(self) -> str:
        return self._grown.unit

    def geometry_section(self) -> dict:
        """The geometry the plant was grown with, as a parameter file's
        "geometry" section."""
        return json.loads(self._grown.geometry_text())

    def identity(self, cycle: int = -1) -> np.ndarray:
        """Each drawn organ of a cycle: type id, kind, physiological age,
        order, unit id, bearer id (-1 on the stem), shape (organs, 6)."""
        return self._grown.identity(int(cycle))

    def placements(self, cycle: int = -1) -> np.ndarray:
        """Each drawn organ's placement: columns axis (base to tip), the two
        cross directions times its width, base point; shape (organs, 3, 4)."""
        return self._grown.placements(int(cycle))

    def save(self, dir: PathLike) -> Path:
        """Writes the growth animation into dir; returns the animation list."""
        self._grown.save(os.fspath(dir))
        return Path(dir) / "lig" / "growth.ani"

    def save_glb(self, path: PathLike, cycle: Optional[int] = None) -> list:
        """Writes glTF 2.0 binary: a path ending in .glb gets one cycle (the
        last by default); any other path is a folder that gets one
        cycle_NN.glb per cycle. Returns the files written."""
        text = os.fspath(path)
        if Path(text).suffix.lower() == ".glb":
            self._grown.save_glb(text, -1 if cycle is None else int(cycle))
            return [Path(text)]
        if cycle is not None:
            raise ValueError("cycle: give a .glb path for one cycle")
        return [Path(f) for f in self._grown.save_glb_cycles(text)]

    def render_png(self, path: PathLike, cycle: int = -1, mode: str = "mesh",
                   size: tuple = (640, 480)) -> Path:
        """Draws one cycle to a PNG file with the viewer's ramulo-render (the
        one PHYTOKERN_RAMULO_RENDER names, else the one beside the extension,
        else the one on PATH)."""
        if mode not in ("skeleton", "wireframe", "mesh"):
            raise ValueError('mode: "skeleton", "wireframe" or "mesh" expected')
        tool = _ramulo_render()
        path = Path(path)
        with tempfile.TemporaryDirectory() as tmp:
            lig = Path(tmp) / "lig"
            lig.mkdir()
            (Path(tmp) / "smb").mkdir()
            self._grown.save_symbols(str(Path(tmp) / "smb"))
            self._grown.save_lig(str(lig / "plant.lig"), int(cycle))
            done = subprocess.run([tool, str(lig / "plant.lig"), "-o", str(path), "--mode", mode,
                                   "--size", f"{int(size[0])}x{int(size[1])}"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"ramulo-render: {done.stderr.strip() or done.stdout.strip()}")
        return path

    def __repr__(self):
        return (f"PlantGeometry({self.cycles} cycles, {int(self.units[-1])} units and "
                f"{int(self.organs[-1])} organs at the last, {int(self.drawn[-1].sum())} drawn)")


def grow(plant_or_result: Union[Plant, SimulationResult], *,
         geometry: Optional[Mapping[str, Any]] = None) -> PlantGeometry:
    """Grows a plant: its explicit plant at every cycle, placed with the
    sizes of its simulation.

    Parameters
    ----------
    plant_or_result : Plant or SimulationResult
        A plant (simulated here), or a simulation's result that holds the
        sizes (results "all", or the default state).
    geometry : mapping, optional
        The parameter file's "geometry" section as a dict; the defaults
        otherwise.

    Returns
    -------
    PlantGeometry
    """
    if isinstance(plant_or_result, SimulationResult):
        result = plant_or_result
        plant = result.plant
        if not all(n in result.names for n in _SIZES):
            result = simulate(plant, results=list(_SIZES))
    elif isinstance(plant_or_result, Plant):
        plant = plant_or_result
        result = simulate(plant, results=list(_SIZES))
    else:
        raise TypeError("grow: a Plant or a SimulationResult expected")
    sizes = [result[n] for n in _SIZES]
    text = None if geometry is None else json.dumps(geometry)
    build, values = plant.build, plant._values
    return PlantGeometry(plant, _core.grow(build, values, sizes, text))
