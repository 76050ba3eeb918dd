"""The wheel as a newcomer gets it: built from a clean copy of the sources
(the files git tracks or would track) with `python3 -m build --wheel
--no-isolation`, installed into a new virtual environment that sees
Debian's packages, and used from a folder outside the tree with no
environment variable of the project: simulate, grow, render_png, show and
save, and calibrations on two pool workers and on a two-worker Dask
cluster, whose workers must import the installed package. Its results are
compared with the build tree's package (the one these tests import)."""

import concurrent.futures
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import textwrap
import zipfile

import numpy as np
import pytest

import phytokern as pk
from conftest import SOURCE_DIR, source_path

# What the project's tests set, which the installed package must not need.
PROJECT_VARIABLES = ("PYTHONPATH", "PHYTOKERN_RAMULO_RENDER", "RAMULO_WEB_PAGE",
                     "PK_PLANT_SIMULATION", "PK_PY_PLANT_SIMULATION", "PK_PY_PHYTOKERN_CALL",
                     "PK_PY_SOURCE_DIR")

# A short calibration, run in the environment and here.
SETTINGS = {"seed": 3, "particles": 8, "iterations": 6, "screen": False}

# The checks run by the installed package; they write their results as JSON.
USE = textwrap.dedent('''
    import json, os, sys
    import numpy as np
    import phytokern as pk

    out = sys.argv[1]
    venv = sys.prefix
    plant = pk.Plant.load(sys.argv[2])
    report = {"file": pk.__file__, "version": pk.__version__}

    result = pk.simulate(plant)
    np.save(os.path.join(out, "totals.npy"), result.totals)
    grown = pk.grow(result)
    report["units"] = grown.units.tolist()
    report["organs"] = grown.organs.tolist()
    report["png"] = str(grown.render_png(os.path.join(out, "plant.png"), size=(320, 240)))
    view = pk.show(grown, mode="mesh")
    report["page"] = str(view.save(os.path.join(out, "plant.html")))

    objective = pk.PlantObjective(plant, ["amounts.lambda"], pk.Observations.kind_totals(
        pk.simulate(plant.with_values({"amounts.lambda": 0.2})).kind_totals))

    def where_installed(x):
        import phytokern
        if not phytokern.__file__.startswith(venv):
            raise RuntimeError("a worker imported phytokern from " + phytokern.__file__)
        return objective(x)

    settings = json.loads(sys.argv[3])
    on_pool = pk.calibrate(where_installed, [(0.0, 1.0)], executor=2, **settings)
    client = pk.dask_client(2)
    try:
        on_dask = pk.calibrate(where_installed, [(0.0, 1.0)], executor=client, **settings)
    finally:
        client.close()
    pk.close_default_pool()
    report["pool"] = [on_pool.fun, on_pool.x.tolist(), on_pool.nfev, on_pool.workers]
    report["dask"] = [on_dask.fun, on_dask.x.tolist(), on_dask.nfev, on_dask.workers]
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(report, f)
''')


def run(args, log, **kwargs):
    """Runs a command with its output in log; fails with the log's end."""
    with open(log, "w") as f:
        done = subprocess.run(args, stdout=f, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        with open(log) as f:
            tail = f.read()[-6000:]
        pytest.fail(f"{' '.join(map(str, args[:4]))} ... failed ({done.returncode}):\n{tail}")


def clean_copy(dest):
    """The tree's files as a checkout has them: tracked and not ignored.
    Returns their paths, relative to dest."""
    listed = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        pytest.skip(f"{SOURCE_DIR} is not a git work tree: {listed.stderr.decode().strip()}")
    listed = listed.stdout
    copied = set()
    for rel in sorted(set(listed.decode().split("\0")) - {""}):
        src = os.path.join(SOURCE_DIR, rel)
        if os.path.isfile(src):  # a tracked file removed in the work tree is not copied
            os.makedirs(os.path.dirname(os.path.join(dest, rel)), exist_ok=True)
            shutil.copy2(src, os.path.join(dest, rel))
            copied.add(rel)
    # The web viewer's npm packages, as setup.sh installs them, so that the
    # page bundles without the registry.
    modules = source_path("viewer", "web", "node_modules")
    if os.path.isdir(modules):
        os.symlink(modules, os.path.join(dest, "viewer", "web", "node_modules"))
    return copied


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    work = tmp_path_factory.mktemp("wheel")
    src, dist, venv, out = (work / n for n in ("src", "dist", "venv", "out"))
    copied = clean_copy(src)
    env = {k: v for k, v in os.environ.items() if k not in PROJECT_VARIABLES}
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", dist, src],
        work / "build.log", env=env)
    # What the build left in the tree, outside the ignored build/.
    left = sorted(rel for rel in (os.path.relpath(os.path.join(d, f), src)
                                  for d, _, files in os.walk(src) for f in files)
                  if rel not in copied and rel.split(os.sep)[0] != "build")
    wheels = list(dist.glob("phytokern-*.whl"))
    assert len(wheels) == 1, wheels
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], work / "venv.log", env=env)
    python = venv / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-index", wheels[0]], work / "pip.log", env=env)
    out.mkdir()
    script = work / "use.py"
    script.write_text(USE)
    env["DASK_TEMPORARY_DIRECTORY"] = str(work / "dask")
    plant = source_path("examples", "simulation", "small-plant.json")
    run([python, script, out, plant, json.dumps(SETTINGS)], work / "use.log", cwd=out, env=env)
    with open(out / "report.json") as f:
        report = json.load(f)
    version = subprocess.run([python, "-m", "phytokern", "--version"], capture_output=True,
                             text=True, cwd=out, env=env)
    yield {"wheel": wheels[0], "venv": venv, "out": out, "report": report, "version": version,
           "left": left}
    # The copy and its build are the bulk; the logs, the wheel and the venv stay.
    shutil.rmtree(src, ignore_errors=True)


def test_the_wheel_holds_the_whole_package(installed):
    with zipfile.ZipFile(installed["wheel"]) as z:
        names = {os.path.basename(i.filename): i for i in z.infolist()}
        tag = z.read(next(n for n in z.namelist() if n.endswith(".dist-info/WHEEL"))).decode()
    assert "Root-Is-Purelib: false" in tag
    for name in ("py.typed", "_core.pyi", "libscihost.so", "libphytokern.so", "libphytokern_win.so",
                 "ramulo-render", "ramulo-web.html", "__init__.py"):
        assert name in names, f"the wheel has no {name}"
    assert any(n.startswith("_core.") and n.endswith(".so") for n in names)
    assert names["ramulo-render"].external_attr >> 16 & 0o111, "ramulo-render is not executable"


def test_the_build_leaves_the_tree_as_it_was(installed):
    assert installed["left"] == [], "the build wrote into the sources"


def test_version_is_the_projects(installed):
    with open(source_path("CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)
    assert installed["report"]["version"] == version == pk.__version__
    assert installed["version"].stdout == f"phytokern {version}\n", installed["version"]
    assert installed["wheel"].name.startswith(f"phytokern-{version}-")


def test_imported_from_the_environment(installed):
    where = installed["report"]["file"]
    assert where.startswith(str(installed["venv"])), where
    assert not where.startswith(SOURCE_DIR)


def test_simulate_and_grow_as_the_build_tree(installed):
    plant = pk.Plant.load(source_path("examples", "simulation", "small-plant.json"))
    totals = np.load(installed["out"] / "totals.npy")
    expected = pk.simulate(plant).totals
    assert totals.shape == expected.shape
    assert np.array_equal(totals.view(np.uint64), expected.view(np.uint64))
    grown = pk.grow(plant)
    assert installed["report"]["units"] == grown.units.tolist()
    assert installed["report"]["organs"] == grown.organs.tolist()


def test_render_png_finds_ramulo_render_in_the_package(installed):
    with open(installed["report"]["png"], "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (320, 240)


def test_show_saves_the_page_with_the_plant(installed):
    with open(installed["report"]["page"], encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(os.path.dirname(pk.__file__), "ramulo-web.html"), encoding="utf-8") as f:
        viewer = f.read()
    # The viewer's page with the grown plant's files in it.
    assert len(page) > len(viewer)
    assert "window.RAMULO_EMBED" in page and "growth.ani" in page and "cycle_01.lig" in page


def test_calibrations_on_the_pool_and_on_dask(installed):
    pool, dask = installed["report"]["pool"], installed["report"]["dask"]
    assert pool[3] == 2 and dask[3] == 2
    # The same seed gives the same bits on any executor: here, one thread.
    plant = pk.Plant.load(source_path("examples", "simulation", "small-plant.json"))
    objective = pk.PlantObjective(plant, ["amounts.lambda"], pk.Observations.kind_totals(
        pk.simulate(plant.with_values({"amounts.lambda": 0.2})).kind_totals))
    with concurrent.futures.ThreadPoolExecutor(1) as one:
        here = pk.calibrate(objective, [(0.0, 1.0)], executor=one, **SETTINGS)
    assert pool[:3] == dask[:3] == [here.fun, here.x.tolist(), here.nfev]
