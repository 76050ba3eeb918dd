"""The plant's parameters: the named arguments of topo, qorg and sizorg.

A `Plant` holds three groups, read and written as the members of the same
name in a parameter file:

- ``plant.topo``: topo's arguments (the plant's architecture),
- ``plant.amounts``: qorg's parameters (allocation of the biomass produced),
- ``plant.sizes``: sizorg's parameters (organ sizes from organ amounts),

and ``plant.build``, the plug-in build that runs it ("linux" or "windows").
``Plant()`` is the realistic plant shipped with the model client (N = 20
cycles, P = 6 physiological ages, S = 3 orders).

The parameters, their shapes, meanings and units, the file format, the
checks, the access by path and the host's layouts are the model client's;
a Plant keeps each parameter as a NumPy float64 array, indexed as in the
file (by physiological age first, every index from 0).
"""

from __future__ import annotations

import json
import os
from typing import Any, Mapping, Optional, Union

import numpy as np

from . import _core
from ._core import PlantError

__all__ = ["Plant", "PlantError", "Topology", "Amounts", "Sizes"]

ORGAN_KINDS = 8   # kinds counted by topo
AMOUNT_KINDS = 7  # kinds carried by qorg (0..6)

PathLike = Union[str, "os.PathLike[str]"]

PlantError.__doc__ = """A parameter set that cannot be read, written or simulated.

The message names the parameter, its index and the bound, in the model
client's words, e.g. ``topo.N = 0: a whole number from 1 to 60 expected``.
A subclass of ValueError."""

_FIELDS = _core.fields()
_INDEX = {(f["group"], f["key"]): k for k, f in enumerate(_FIELDS)}


def _attr(key: str) -> str:
    return "lam" if key == "lambda" else key


def _shape_text(shape) -> str:
    names = {_core.BY_CYCLES: "N", _core.BY_AGES: "P"}
    return " x ".join(names.get(d, str(d)) for d in shape) if shape else "a number"


def _as_array(value: Any, where: str) -> np.ndarray:
    try:
        return np.array(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise PlantError(f"{where}: numbers in nested lists of equal lengths expected") from None


class _Group:
    """A view of one group of a plant's parameters, by attribute."""

    GROUP = ""
    __slots__ = ("_plant",)

    def __init__(self, plant: "Plant"):
        object.__setattr__(self, "_plant", plant)

    def __setattr__(self, name, value):
        if not isinstance(getattr(type(self), name, None), property):
            raise AttributeError(f"{self.GROUP} has no parameter {name!r}")
        object.__setattr__(self, name, value)

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        lines = [cls.__doc__ or "", "", "Attributes", "----------"]
        for k, f in enumerate(_FIELDS):
            if f["group"] != cls.GROUP:
                continue
            unit = f" [{f['unit']}]" if f["unit"] else ""
            optional = " Optional in a file." if f["optional"] else ""
            doc = f"{f['meaning']}{unit}. Shape: {_shape_text(f['shape'])}.{optional}"
            setattr(cls, _attr(f["key"]), _property(k, f["path"], doc))
            lines += [f"{_attr(f['key'])} : ndarray, {_shape_text(f['shape'])}", f"    {doc}"]
        cls.__doc__ = "\n".join(lines)

    def __eq__(self, other):
        if type(self) is not type(other):
            return NotImplemented
        return all(_same(self._plant._values[k], other._plant._values[k])
                   for k, f in enumerate(_FIELDS) if f["group"] == self.GROUP)

    def __repr__(self):
        inner = ", ".join(f"{_attr(f['key'])}={_short(self._plant._values[k])}"
                          for k, f in enumerate(_FIELDS) if f["group"] == self.GROUP)
        return f"{type(self).__name__}({inner})"


def _property(index: int, path: str, doc: str) -> property:
    def get(self):
        return self._plant._values[index]

    def set_(self, value):
        self._plant._values[index] = _as_array(value, path)

    return property(get, set_, doc=doc)


def _same(a, b) -> bool:
    if a is None or b is None:
        return a is b
    return a.shape == b.shape and np.array_equal(a, b)


def _short(v: Optional[np.ndarray]) -> str:
    if v is None:
        return "None"
    if v.ndim == 0:
        return repr(float(v))
    return "[" + ", ".join(str(d) for d in v.shape) + "]"


class Topology(_Group):
    """topo's arguments: the plant's architecture."""

    GROUP = "topo"
    __slots__ = ()


class Amounts(_Group):
    """qorg's parameters: the biomass of each cycle and its share per organ
    (``lambda`` is the attribute ``lam``)."""

    GROUP = "amounts"
    __slots__ = ()


class Sizes(_Group):
    """sizorg's parameters: organ sizes from organ amounts."""

    GROUP = "sizes"
    __slots__ = ()


class Plant:
    """A plant's parameters for topo, qorg and sizorg.

    Parameters
    ----------
    build : {"linux", "windows"}, optional
        The plug-in build that simulates it; the realistic plant's by default.
    topo, amounts, sizes : Topology, Amounts or Sizes, optional
        Groups of another plant whose values this one takes (copied); the
        realistic plant's by default.

    Notes
    -----
    ``Plant()`` is the realistic plant; ``Plant.load(path)`` reads a
    parameter file and ``plant.save(path)`` writes one. Parameters are set by
    attribute, ``plant.amounts.q = [...]`` (the arrays may also be changed in
    place), or by path, ``plant.set("amounts.strength[0][1]", 0.9)``;
    `validate` checks them as the model client does.
    """

    BUILDS = ("linux", "windows")

    def __init__(self, build: Optional[str] = None, topo: Optional[Topology] = None,
                 amounts: Optional[Amounts] = None, sizes: Optional[Sizes] = None):
        default_build, values = _core.realistic()
        self._values = list(values)
        for group in (topo, amounts, sizes):
            if group is None:
                continue
            if not isinstance(group, _Group):
                raise TypeError("topo, amounts, sizes: parameter groups of a Plant expected,"
                                f" not {type(group).__name__}")
            for k, f in enumerate(_FIELDS):
                if f["group"] == group.GROUP:
                    self._values[k] = np.array(group._plant._values[k], dtype=np.float64)
        self.build = default_build if build is None else build

    @classmethod
    def _of(cls, state) -> "Plant":
        plant = cls.__new__(cls)
        plant.build, values = state
        plant._values = list(values)
        return plant

    def _state(self):
        return self.build, self._values

    # -- groups and counts --------------------------------------------------

    @property
    def topo(self) -> Topology:
        """topo's arguments (`Topology`)."""
        return Topology(self)

    @property
    def amounts(self) -> Amounts:
        """qorg's parameters (`Amounts`)."""
        return Amounts(self)

    @property
    def sizes(self) -> Sizes:
        """sizorg's parameters (`Sizes`)."""
        return Sizes(self)

    @property
    def N(self) -> int:
        """Number of growth cycles (topo.N) as an int."""
        return int(self.topo.N)

    @property
    def P(self) -> int:
        """Number of physiological ages (topo.P) as an int."""
        return int(self.topo.P)

    @property
    def S(self) -> int:
        """Number of orders (topo.S) as an int."""
        return int(self.topo.S)

    @property
    def stack_bytes(self) -> int:
        """Bytes of the host's stack that a simulation of this plant holds at its peak."""
        return _core.simulation_stack_bytes(self.N, self.P, self.S)

    def validate(self, stack_bytes: Optional[int] = None) -> "Plant":
        """Checks that the plant can be simulated.

        Every parameter must have its shape and finite values, the counts
        and whole-number parameters must be in range, and topo's growth and
        age counts must stay inside 1..N and its orders below S: a plant
        that passes is never refused by topo.

        Parameters
        ----------
        stack_bytes : int, optional
            Also require that a simulation fits a host stack of this many bytes.

        Returns
        -------
        Plant
            self.

        Raises
        ------
        PlantError
            Naming the first parameter that is wrong, its index and the bound.
        """
        _core.validate(self.build, self._values, int(stack_bytes or 0))
        return self

    # -- access by path -----------------------------------------------------

    def get(self, path: str) -> Union[float, np.ndarray]:
        """The value at a path.

        Parameters
        ----------
        path : str
            A parameter's path, such as ``"amounts.lambda"``,
            ``"topo.Q[1][3][2]"`` or ``"sizes.c2[0]"``, indices from 0.

        Returns
        -------
        float or ndarray
            The element at the index, the number of a number parameter, or
            the parameter's array itself for a path without an index.

        Raises
        ------
        PlantError
            For a path that names no parameter or an index outside it.
        """
        if not isinstance(path, str):
            raise TypeError(f"path: a str expected, not {type(path).__name__}")
        k = _core.find(path)
        if k is not None and self._values[k] is not None and self._values[k].ndim > 0:
            return self._values[k]
        return _core.get(self.build, self._values, path)

    def set(self, path: str, value: Any) -> None:
        """Sets the value at a path (see `get`) in this plant.

        Parameters
        ----------
        path : str
            A parameter's path; without an index a number sets every element.
        value : float or array_like
            A number; or, for a path without an index, the whole array.

        Raises
        ------
        PlantError
            For a path that names no parameter, an index outside it, or a
            value that is not a number.
        """
        if not isinstance(path, str):
            raise TypeError(f"path: a str expected, not {type(path).__name__}")
        if np.ndim(value) != 0 and "[" not in path:
            k = _core.find(path)
            if k is not None:
                self._values[k] = _as_array(value, path)
                return
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise PlantError(f"{path}: a number expected") from None
        k, array = _core.set(self.build, self._values, path, number)
        if self._values[k] is not None and self._values[k].shape == array.shape:
            self._values[k][...] = array
        else:
            self._values[k] = array

    def with_values(self, values: Mapping[str, Any]) -> "Plant":
        """A copy with the values of a ``{path: value}`` mapping set (see `set`)."""
        out = self.copy()
        for path, value in values.items():
            out.set(path, value)
        return out

    def with_cycles(self, N: int) -> "Plant":
        """The same plant for N cycles.

        The per-cycle biomass amounts.q is cut to its first N values, or
        extended by repeating its last one; nothing else depends on N.

        Parameters
        ----------
        N : int
            Cycles, 1 to 60.

        Returns
        -------
        Plant
            A new plant; this one is unchanged.

        Raises
        ------
        PlantError
            For N outside 1..60.
        """
        if isinstance(N, bool) or not isinstance(N, (int, np.integer)):
            raise TypeError(f"N: an int expected, not {type(N).__name__}")
        return Plant._of(_core.with_cycles(self.build, self._values, int(N)))

    def copy(self) -> "Plant":
        """A copy that shares no array with this plant."""
        return Plant._of((self.build, [None if v is None else np.array(v, dtype=np.float64)
                                       for v in self._values]))

    # -- files ----------------------------------------------------------------

    @classmethod
    def load(cls, path: PathLike) -> "Plant":
        """Reads and validates a parameter file.

        Parameters
        ----------
        path : str or os.PathLike
            The file; a ``"topo": {"request": PATH}`` in it is read relative
            to the file's folder.

        Returns
        -------
        Plant

        Raises
        ------
        PlantError
            Naming the file and the member that is wrong (an unknown or
            repeated member, a missing parameter, a value out of range).
        """
        return cls._of(_core.load(path))

    @classmethod
    def from_json(cls, text: str, base_dir: PathLike = ".") -> "Plant":
        """Reads and validates the JSON text of a parameter file (see `load`)."""
        return cls._of(_core.parse(text, base_dir))

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], base_dir: PathLike = ".") -> "Plant":
        """Reads and validates a parameter file's content as Python values."""
        try:
            text = json.dumps(data, allow_nan=False)
        except (TypeError, ValueError) as e:
            raise PlantError(f"parameters: JSON values expected ({e})") from None
        return cls.from_json(text, base_dir)

    def to_json(self) -> str:
        """The parameter file's text: one line per list of numbers.

        Raises
        ------
        PlantError
            When the plant is not valid.
        """
        return _core.write(self.build, self._values)

    def to_dict(self) -> dict:
        """The parameter file's content as plain Python values."""
        return json.loads(self.to_json())

    def save(self, path: PathLike) -> None:
        """Writes the parameter file; `load` reads it back unchanged, bit for bit.

        Raises
        ------
        PlantError
            When the plant is not valid or the file cannot be written.
        """
        _core.save(self.build, self._values, path)

    # -- arguments of the host functions ------------------------------------

    def topo_args(self) -> list:
        """topo's 19 arguments, as the host lays them out (column-major
        arrays, numbers as floats). Raises PlantError when not valid."""
        return _core.topo_args(self.build, self._values)

    def weights(self) -> np.ndarray:
        """qorg's organ weights D(k, b, a, t), [8, P, N, N]: the strength of kind
        k at age b for the organ ages below its expansion time, in every cycle."""
        return _core.weights(self.build, self._values)

    def __eq__(self, other):
        if not isinstance(other, Plant):
            return NotImplemented
        return self.build == other.build and all(
            _same(a, b) for a, b in zip(self._values, other._values))

    def __repr__(self):
        try:
            counts = f"N={self.N}, P={self.P}, S={self.S}"
        except (TypeError, ValueError):
            counts = "invalid counts"
        return f"Plant(build={self.build!r}, {counts})"
