"""The host's workspace: named variables that stay on the host's stack
between calls, so that a simulation passes its large arrays by reference
instead of copying them in and out for every call.

    from phytokern import workspace as ws, Var
    ws.call("topo", *plant.topo_args(), results=["", "V", "W", "O"])
    ws.call("qorg", 1.0, ..., Var("O"), ..., Var("Q"), results=["Q", "R", "T"])
    Q = ws.get("Q")

An argument Var(name) is the variable itself: the in-place functions (qorg,
sizorg, PSO_fit) update it where it lives; Var(name, copy=True) passes a
fresh copy and leaves the variable as it was. A result named "" is dropped.
"""

from . import _core
from ._core import Var

__all__ = ["Var", "call", "store", "get", "remove", "clear", "names"]


def call(function, *args, results, build="linux", seed=None):
    """Calls a function whose arguments may be workspace variables (Var) and
    whose results become the workspace variables named in results, in
    order. Raises RefusedError with the host's message when refused (no
    name is then bound)."""
    _core.workspace_call(function, *args, results=list(results), build=build, seed=seed)


def store(name, value):
    """Copies an array (or a number, a str) into the workspace under name."""
    _core.store(name, value)


def get(name):
    """A copy of a workspace variable as an array; KeyError when there is none."""
    return _core.fetch(name)


def remove(*names):
    """Removes the named variables; returns how many there were."""
    return sum(bool(_core.remove(n)) for n in names)


def clear():
    """Removes every workspace variable."""
    _core.clear()


def names():
    """The names of the workspace variables, sorted."""
    return _core.names()
