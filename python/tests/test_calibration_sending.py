"""Objectives reach the workers where users write them: functions, classes,
closures and lambdas of a script run as python3 fit.py (with or without a
main guard) or of a notebook's cells, on the package's pool, a process pool
and Dask, with the bits of the same fits called in this process. An
objective that cannot be sent is refused before any work, saying why; one
that a worker cannot load stops the run with an ObjectiveError."""

import concurrent.futures
import json
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import phytokern as pk

# What a user writes: the objectives, then the fits.
OBJECTIVES = textwrap.dedent("""
    import concurrent.futures, json
    import numpy as np
    import phytokern as pk

    TARGET = np.array([0.3, 0.7])

    def misfit(x):
        return float(np.sum((x - TARGET) ** 2))

    class Misfit:
        def __init__(self, target):
            self.target = target

        def __call__(self, x):
            return float(np.sum((x - self.target) ** 2)) + 1.0

    def shifted(by):
        return lambda x: misfit(x - by)

    CASES = [("function", misfit), ("class", Misfit(TARGET)), ("closure", shifted(0.1)),
             ("lambda", lambda x: 2.0 * misfit(x))]

    def fits(executor):
        out = {}
        for name, objective in CASES:
            r = pk.calibrate(objective, [(0.0, 1.0)] * 2, particles=8, iterations=6, starts=2,
                             seed=5, tol=0, executor=executor)
            out[name] = [float(v).hex() for v in [*r.x, r.fun, *r.history]]
        return out
""")
FITS = textwrap.dedent("""
    client = pk.dask_client(2)
    with concurrent.futures.ProcessPoolExecutor(2) as processes:
        out = {"pool": fits(2), "processes": fits(processes), "dask": fits(client)}
    client.close()
    print(json.dumps(out))
""")


@pytest.fixture(scope="module")
def expected():
    """The fits with the objectives called as they are, on threads."""
    pytest.importorskip("distributed")
    names = {"__name__": "objectives"}
    exec(OBJECTIVES, names)
    with concurrent.futures.ThreadPoolExecutor(2) as threads:
        return names["fits"](threads)


def check(out, expected):
    assert set(out) == {"pool", "processes", "dask"}
    for executor, fits in out.items():
        assert fits == expected, executor


@pytest.mark.parametrize("guarded", [True, False])
def test_a_scripts_own_objectives_fit_on_every_executor(tmp_path, expected, guarded):
    body = ('if __name__ == "__main__":\n' + textwrap.indent(FITS, "    ")) if guarded else FITS
    script = tmp_path / "fit.py"
    script.write_text(OBJECTIVES + body)
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    check(json.loads(done.stdout.splitlines()[-1]), expected)


def test_a_notebooks_own_objectives_fit_on_every_executor(tmp_path, expected):
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    # The objectives in one cell, the fits in the next.
    nb = nbformat.v4.new_notebook(cells=[nbformat.v4.new_code_cell(OBJECTIVES),
                                         nbformat.v4.new_code_cell(FITS)])
    nbclient.NotebookClient(nb, timeout=120, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}).execute()
    text = "".join(o.get("text", "") for o in nb.cells[-1].outputs if o.output_type == "stream"
                   and o.name == "stdout")
    check(json.loads(text.splitlines()[-1]), expected)


class HoldsLock:
    def __init__(self):
        self.lock = threading.Lock()

    def __call__(self, x):
        with self.lock:
            return float(np.sum(x ** 2))


class WritesLog:
    def __init__(self, path):
        self.log = open(path, "w")

    def __call__(self, x):
        self.log.write(f"{x}\n")
        return float(np.sum(x ** 2))


def closes_over_lock():
    lock = threading.Lock()
    return lambda x: float(np.sum(x ** 2)) if lock else 0.0


def _only_here(pid):
    if os.getpid() != pid:
        raise ImportError("only loads where it was made")
    return OnlyHere()


class OnlyHere:
    """Pickles, and loads in this process alone."""

    def __reduce__(self):
        return _only_here, (os.getpid(),)

    def __call__(self, x):
        return float(np.sum(x ** 2))


@pytest.fixture(scope="module")
def executors():
    distributed = pytest.importorskip("distributed")
    assert distributed
    with pk.dask_client(2) as client, concurrent.futures.ProcessPoolExecutor(2) as processes:
        yield {"pool": 2, "processes": processes, "dask": client}


UNSENDABLE = [
    (lambda path: HoldsLock(),
     r"its attribute 'lock' \(a lock\) cannot be pickled: TypeError: cannot pickle"
     r" '_thread.lock' object\. Keep open files, locks and connections out of it"),
    (lambda path: WritesLog(path),
     r"its attribute 'log' \(a TextIOWrapper\) cannot be pickled: PicklingError: Cannot pickle"
     r" files that are not opened for reading"),
    (lambda path: closes_over_lock(),
     r"the variable 'lock' it closes over \(a lock\) cannot be pickled"),
]


@pytest.mark.parametrize("executor", ["pool", "processes", "dask"])
def test_an_objective_that_cannot_be_sent_is_refused_before_any_work(executors, executor,
                                                                     tmp_path):
    for make, why in UNSENDABLE:
        objective = make(tmp_path / "log.txt")
        with pytest.raises(TypeError, match="objective: cannot be sent to worker processes: "
                                            + why + r".* concurrent\.futures\.ThreadPoolExecutor,"
                                                    " which calls it as it is"):
            pk.calibrate(objective, [(0.0, 1.0)], particles=2, iterations=2, seed=1,
                         executor=executors[executor])
        # A thread pool calls it as it is.
        with concurrent.futures.ThreadPoolExecutor(2) as threads:
            result = pk.calibrate(objective, [(0.0, 1.0)], particles=2, iterations=2, seed=1,
                                  executor=threads)
        assert result.nit == 2 and np.isfinite(result.fun)


@pytest.mark.parametrize("executor", ["pool", "processes", "dask"])
def test_an_objective_a_worker_cannot_load_stops_the_run(executors, executor):
    with pytest.raises(pk.ObjectiveError, match=r"objective: a worker process could not load it"
                                                r" \(ImportError: only loads where it was made\)"):
        pk.calibrate(OnlyHere(), [(0.0, 1.0)], particles=2, iterations=2, seed=1,
                     executor=executors[executor])
    # The executor runs the next calibration.
    result = pk.calibrate(np.linalg.norm, [(0.0, 1.0)], particles=2, iterations=2, seed=1,
                          executor=executors[executor])
    assert result.nit == 2 and np.isfinite(result.fun)
