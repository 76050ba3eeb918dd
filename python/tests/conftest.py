"""Shared fixtures: the project's folders and the C++ programs that the
Python package is compared against (given by the build through the
environment)."""

import json
import os
import subprocess
import sys
import types

import numpy as np
import pytest

SOURCE_DIR = os.environ.get(
    "PK_PY_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))


def source_path(*parts):
    return os.path.join(SOURCE_DIR, *parts)


def load_script(path, name):
    """A script of the project's, run as a module of that name."""
    module = types.ModuleType(name)
    module.__file__ = str(path)
    sys.modules[name] = module
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), str(path), "exec"), module.__dict__)
    return module


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} does not name a built program")
    return path


@pytest.fixture(scope="session")
def phytokern_call():
    return program("PK_PY_PHYTOKERN_CALL")


@pytest.fixture(scope="session")
def plant_simulation():
    return program("PK_PY_PLANT_SIMULATION")


REAL_TEXTS = {"nan": np.nan, "inf": np.inf, "-inf": -np.inf}


def decode_value(value):
    """A value of the request encoding as an array (or a str)."""
    if "text" in value:
        return value["text"]
    data = [REAL_TEXTS[v] if isinstance(v, str) else v for v in value["data"]]
    return np.array(data, dtype=np.float64).reshape(value["dims"], order="F")


def run_json(args, stdin_text):
    """Runs a program; returns (exit status, stdout, stderr)."""
    done = subprocess.run(args, input=stdin_text, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def assert_bits_equal(actual, expected, what):
    """Same shape and the same reals bit for bit (any NaN matches any NaN,
    as the request encoding does not carry a NaN's payload)."""
    assert isinstance(actual, np.ndarray), what
    assert actual.dtype == np.float64, what
    assert actual.shape == expected.shape, f"{what}: shape {actual.shape} != {expected.shape}"
    a = np.asarray(actual, order="F").ravel(order="F")
    e = np.asarray(expected, order="F").ravel(order="F")
    nan = np.isnan(a)
    assert np.array_equal(nan, np.isnan(e)), f"{what}: NaNs differ"
    same = a[~nan].view(np.uint64) == e[~nan].view(np.uint64)
    assert same.all(), f"{what}: {np.count_nonzero(~same)} reals differ, first at {np.argmin(same)}"


def load_request(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)
