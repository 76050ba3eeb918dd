"""The host's workspace: named variables that stay on the host's stack
between calls, so that large arrays are passed by reference instead of being
copied in and out for every call.

    from phytokern import workspace as ws, Var
    ws.call("topo", *plant.topo_args(), results=["", "V", "W", "O"])
    ws.call("qorg", 1.0, ..., Var("O"), ..., Var("Q"), results=["Q", "R", "T"])
    Q = ws.get("Q")

An argument Var(name) is the variable itself: the in-place functions (qorg,
sizorg, PSO_fit) update it where it lives; Var(name, copy=True) passes a
fresh copy and leaves the variable as it was. A result named "" is dropped.
Names are str (kept as their UTF-8 bytes); bytes are refused. The workspace
shares the host's one stack with every call and simulation of the process.
"""

from __future__ import annotations

from typing import Any, Iterable, List, Optional

import numpy as np

from . import _core
from ._core import Var

__all__ = ["Var", "call", "store", "get", "remove", "clear", "names", "stack_bytes",
           "set_stack_bytes", "max_stack_bytes", "workspace_bytes"]


def call(function: str, *args: Any, results: Iterable[str], build: str = "linux",
         seed: Optional[int] = None) -> None:
    """Calls a function whose arguments may be workspace variables.

    Parameters
    ----------
    function : str
        "topo", "qorg", "sizorg" or (Windows build) "PSO_fit".
    *args : array_like, float, str or Var
        Values (copied onto the host's stack) or workspace variables.
    results : iterable of str
        The names the results become, in order; "" drops one.
    build : {"linux", "windows"}
    seed : int, optional
        Fixes the clock PSO_fit seeds its generator from, in seconds.

    Raises
    ------
    RefusedError
        With the host's message when refused; no name is then bound. An
        argument too large for the free stack is refused before it is copied.
    TypeError
        For a name that is not a str, or an argument that is not numbers.
    """
    _core.workspace_call(function, *args, results=results, build=build, seed=seed)


def store(name: str, value: Any) -> None:
    """Copies an array (or a number, a str) into the workspace under name,
    replacing a variable of that name.

    Raises
    ------
    TypeError
        For a name that is not a str, or a value that is not numbers or a str.
    RefusedError
        When it does not fit the stack (checked before any copy is made).
    """
    _core.store(name, value)


def get(name: str) -> np.ndarray:
    """A copy of a workspace variable, column-major (a str for a text).

    Raises
    ------
    KeyError
        When there is none of that name.
    """
    return _core.fetch(name)


def remove(*names: str) -> int:
    """Removes the named variables; returns how many there were."""
    return sum(bool(_core.remove(n)) for n in names)


def clear() -> None:
    """Removes every workspace variable."""
    _core.clear()


def names() -> List[str]:
    """The names of the workspace variables, sorted by their bytes."""
    return _core.names()


def stack_bytes() -> int:
    """The capacity of the host's stack, in bytes."""
    return _core.stack_bytes()


def max_stack_bytes() -> int:
    """The largest capacity the host was built with (the default)."""
    return _core.max_stack_bytes()


def set_stack_bytes(bytes: int) -> bool:
    """Sets the capacity of the host's stack for what follows; False (and
    unchanged) above max_stack_bytes() or below what the workspace holds."""
    return _core.set_stack_bytes(bytes)


def workspace_bytes() -> int:
    """Bytes the workspace variables take, with their gaps."""
    return _core.workspace_bytes()
