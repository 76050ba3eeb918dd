"""python3 -m phytokern calibrate: its exit status says how the run ended,
and a calibration file nested too deep is refused with a message."""

import json
import subprocess
import sys

import pytest

import phytokern as pk
from conftest import source_path

EXAMPLE = source_path("python", "examples", "calibration.json")
SMALL = source_path("examples", "simulation", "small-plant.json")


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "phytokern", "calibrate", *args],
                          capture_output=True, text=True, timeout=300)


def every_value_refused(folder):
    """A fit whose bounds the model refuses throughout: a share beyond 1."""
    observed = pk.simulate(pk.Plant.load(SMALL)).kind_totals.tolist()
    path = folder / "refused.json"
    path.write_text(json.dumps({"plant": SMALL, "fit": {"amounts.lambda": [2.0, 3.0]},
                                "observed": observed, "particles": 6, "iterations": 4,
                                "seed": 3}))
    return str(path)


def nested(folder, depth):
    path = folder / f"nested{depth}.json"
    path.write_text('{"plant": ' + json.dumps(SMALL) + ',\n "fit": ' + "[" * depth + "]" * depth
                    + "}")
    return str(path)


# Before, the first three all exited with 0, and the deep file with a traceback.
@pytest.mark.parametrize("make, args, status, says", [
    (lambda f: EXAMPLE, ["--patience", "3", "--tol", "1e-3"], 0, "Success: yes (converged"),
    (lambda f: EXAMPLE, [], 3, "Success: no (the iteration limit (40) ended the run"),
    (every_value_refused, [], 1, "every evaluation was refused"),
    (lambda f: nested(f, 100_000), [], 2,
     "nested deeper than 64 levels (at line 2, column 72)"),
    # The file's own level and 63 more: within the bound.
    (lambda f: nested(f, 63), [], 2, "fit: an object of parameter paths"),
])
def test_the_exit_status_says_how_the_run_ended(tmp_path, make, args, status, says):
    done = run_cli(make(tmp_path), "--workers", "2", *args)
    assert done.returncode == status, done.stderr
    assert says in done.stdout + done.stderr
    assert "Traceback" not in done.stderr


def test_help_lists_the_exit_statuses():
    shown = run_cli("--help")
    assert shown.returncode == 0
    statuses = shown.stdout.split("exit status:")[1]
    for status, meaning in (("0", "converged"), ("1", "failed"), ("2", "refused"),
                            ("3", "iteration limit"), ("130", "SIGINT"), ("143", "SIGTERM")):
        assert f"\n  {status} " in statuses and meaning in statuses, status
