"""The extension's stub (_core.pyi, staged beside it) against the extension:
the same names, the same kinds, and for every function and method the same
parameters, in order, each as positional-only, ordinary, *args or
keyword-only, with or without a default, as pybind11's signatures give them."""

import ast
import os
import re

import pytest

import phytokern
from phytokern import _core

STUB = os.path.join(os.path.dirname(phytokern.__file__), "_core.pyi")


def split_top(text, sep=","):
    """Splits at sep outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for k, c in enumerate(text):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:k])
            start = k + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def runtime_parameters(obj, name, method):
    """[(name, kind, has_default)] from pybind11's signature line."""
    doc = obj.__doc__ or ""
    assert not doc.startswith("Overloaded function"), f"{name}: overloads are not stubbed"
    found = re.match(rf"{re.escape(name)}\((.*)\) -> ", doc.splitlines()[0] if doc else "")
    assert found, f"{name}: no pybind11 signature in {doc[:80]!r}"
    out, keyword_only = [], False
    params = split_top(found.group(1))
    if method and params and params[0].startswith("self"):
        params = params[1:]
    for p in params:
        if p.startswith("**"):
            out.append((p[2:].split(":")[0], "**", False))
        elif p.startswith("*"):
            out.append((p[1:].split(":")[0], "*", False))
            keyword_only = True
        else:
            pname = p.split(":")[0].split("=")[0].strip()
            kind = "kw" if keyword_only else ("pos" if re.fullmatch(r"arg\d+", pname) else "any")
            out.append((pname, kind, "=" in p))
    return out


def stub_parameters(fn, method):
    a = fn.args
    out = []
    positional = a.posonlyargs + a.args
    defaults = [False] * (len(positional) - len(a.defaults)) + [True] * len(a.defaults)
    for k, (arg, has_default) in enumerate(zip(positional, defaults)):
        if method and k == 0 and arg.arg == "self":
            continue
        out.append((arg.arg, "pos" if arg in a.posonlyargs else "any", has_default))
    if a.vararg:
        out.append((a.vararg.arg, "*", False))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "kw", default is not None))
    if a.kwarg:
        out.append((a.kwarg.arg, "**", False))
    return out


def comparable(params):
    # pybind11 names positional-only parameters argN: their stub names are free.
    return [("", k, d) if k == "pos" else (n, k, d) for n, k, d in params]


def public(names):
    return {n for n in names if not n.startswith("_") or n == "__version__"}


with open(STUB, encoding="utf-8") as f:
    TREE = ast.parse(f.read(), STUB)

STUB_NAMES = {}
for node in TREE.body:
    if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
        STUB_NAMES[node.name] = node
    elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        STUB_NAMES[node.target.id] = node


def test_the_stub_names_what_the_extension_has():
    ours = public(n for n in STUB_NAMES if not n.startswith("_") or n == "__version__")
    theirs = public(n for n in dir(_core) if not isinstance(getattr(_core, n), type(os)))
    assert sorted(theirs - ours) == [], "bound but not in _core.pyi"
    assert sorted(ours - theirs) == [], "in _core.pyi but not bound"


FUNCTIONS = sorted(n for n, node in STUB_NAMES.items() if isinstance(node, ast.FunctionDef))
CLASSES = sorted(n for n, node in STUB_NAMES.items() if isinstance(node, ast.ClassDef))


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_parameters(name):
    stub = comparable(stub_parameters(STUB_NAMES[name], method=False))
    assert stub == comparable(runtime_parameters(getattr(_core, name), name, method=False))


@pytest.mark.parametrize("name", CLASSES)
def test_class(name):
    node, cls = STUB_NAMES[name], getattr(_core, name)
    bases = [b.id for b in node.bases if isinstance(b, ast.Name)]
    if bases:
        assert [c.__name__ for c in cls.__mro__[1:len(bases) + 1]] == bases
    members = {m.name: m for m in node.body if isinstance(m, ast.FunctionDef)}
    bound = {m for m in vars(cls) if not m.startswith("_")}
    # A class without a constructor inherits pybind11's, which has no signature.
    bound |= {m for m in ("__init__", "__len__")
              if m in vars(cls) and type(vars(cls)[m]).__name__ == "instancemethod"}
    assert sorted(bound - set(members)) == [], f"{name}: bound but not stubbed"
    assert sorted(set(members) - bound) == [], f"{name}: stubbed but not bound"
    for m, fn in members.items():
        decorators = {d.id for d in fn.decorator_list if isinstance(d, ast.Name)}
        raw = vars(cls)[m]
        if "property" in decorators:
            assert isinstance(raw, property), f"{name}.{m}: not a property"
            continue
        static = "staticmethod" in decorators
        assert static == isinstance(raw, staticmethod), f"{name}.{m}: static or not"
        stub = comparable(stub_parameters(fn, method=not static))
        runtime = comparable(runtime_parameters(getattr(cls, m), m, method=not static))
        assert stub == runtime, f"{name}.{m}"
