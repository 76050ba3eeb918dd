"""Builds the wheel of the Python package phytokern with the project's CMake.

The package is what python/CMakeLists.txt stages in <build>/python/phytokern:
the modules, the extension _core, the host stand-in and both plug-in builds
beside it, ramulo-render and the web viewer's page. build_py configures a
CMake build of those parts alone (tests, benchmarks, Scilab and Qt left out)
in setuptools' build folder, builds them and copies the staged package into
the wheel. The metadata is in pyproject.toml; the version is the CMake
project's.

    python3 -m build --wheel --no-isolation
    pip install --no-build-isolation .

CMAKE_BUILD_PARALLEL_LEVEL (else JOBS, else every core) sets the build's
jobs; CMAKE_ARGS adds options to its configuration.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

ROOT = Path(__file__).resolve().parent
# setuptools' own folders (build, bdist, egg-info), inside the tree's ignored build/.
WORK = ROOT / "build" / "python-wheel"

# The parts the package holds, and nothing else.
CMAKE_OPTIONS = {
    "CMAKE_BUILD_TYPE": "Release",
    "PK_BUILD_MODEL": "ON",
    "PK_BUILD_VIEWER": "ON",
    "PK_BUILD_PYTHON": "ON",
    "PK_BUILD_TESTS": "OFF",
    "PK_BUILD_BENCHMARKS": "OFF",
    "PK_BUILD_FUZZERS": "OFF",
    "PK_BUILD_SCILAB": "OFF",
    "PK_BUILD_QT": "OFF",
    "PK_BUILD_DOCS": "OFF",
    "PK_INSTALL": "OFF",
}

# Staged files without which a part of the package does not work.
EXPECTED = {
    "libscihost.so": "the extension",
    "libphytokern.so": "the Linux build",
    "libphytokern_win.so": "the Windows build",
    "ramulo-render": "PlantGeometry.render_png (ramulo-render needs EGL and libpng)",
    "ramulo-web.html": "show and python3 -m phytokern view (the page needs Node.js and npm)",
}


def project_version() -> str:
    """The version of the top CMakeLists.txt's project()."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*\S+\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text, re.MULTILINE)
    if not found:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'}: no project(NAME VERSION X.Y.Z)")
    return found.group(1)


def build_jobs() -> str:
    for name in ("CMAKE_BUILD_PARALLEL_LEVEL", "JOBS"):
        value = os.environ.get(name, "").strip()
        if value.isdigit() and int(value) > 0:
            return value
    return str(os.cpu_count() or 1)


def run(command, **kwargs):
    print("+ " + " ".join(shlex.quote(str(c)) for c in command), flush=True)
    subprocess.run([str(c) for c in command], check=True, **kwargs)


class BuildWithCMake(build_py):
    """Builds the package's targets with CMake and copies the staged package."""

    def run(self):
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("cmake not found: the package is built by the project's CMake "
                               "(Debian: scripts/setup.sh core python)")
        build_temp = Path(self.get_finalized_command("build").build_temp)
        tree = (build_temp if build_temp.is_absolute() else ROOT / build_temp) / "cmake"
        tree.mkdir(parents=True, exist_ok=True)
        configure = [cmake, "-S", ROOT, "-B", tree,
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        configure += [f"-D{k}={v}" for k, v in CMAKE_OPTIONS.items()]
        if not (tree / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        run(configure)
        # pk_py_core depends on everything the package stages.
        run([cmake, "--build", tree, "--target", "pk_py_core", "--parallel", build_jobs()])

        staged = tree / "python" / "phytokern"
        if not any(staged.glob("_core*.so")):
            raise RuntimeError(f"the build staged no extension in {staged}")
        missing = [f"{name} ({what})" for name, what in EXPECTED.items()
                   if not (staged / name).exists()]
        if missing:
            print("warning: the wheel lacks " + "; ".join(missing), file=sys.stderr, flush=True)
        target = Path(self.build_lib) / "phytokern"
        if target.exists():
            shutil.rmtree(target)
        shutil.copytree(staged, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))


class NoSourceDistribution(sdist):
    """The package is built from the whole tree, which a source
    distribution of the package would not hold."""

    def run(self):
        raise SystemExit("phytokern: no source distribution; build the wheel from the project's "
                         "tree: python3 -m build --wheel --no-isolation")


class BinaryDistribution(Distribution):
    """A wheel for one interpreter and platform: it holds compiled code."""

    def has_ext_modules(self):
        return True


WORK.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    packages=["phytokern"],
    package_dir={"": "python"},
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildWithCMake, "sdist": NoSourceDistribution},
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}},
)
