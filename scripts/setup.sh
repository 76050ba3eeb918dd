#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, by group.
# Usage: scripts/setup.sh [GROUP...]          installs the groups (default: core)
#        scripts/setup.sh --list [GROUP...]   prints their packages, one a line
# Groups:
#   core     what scripts/run-example.sh builds and runs: compilers and build
#            tools, the model library and its tools, the viewer (Qt 6, OpenGL,
#            EGL, libpng). The same as: build viewer
#   build    compilers, CMake, Ninja, nlohmann-json
#   viewer   the viewer: OpenGL, EGL, libpng, Mesa's drivers, Qt 6
#   tests    GoogleTest, Google Benchmark, a virtual display for the GUI tests,
#            xmllint, Node.js with npm and the Khronos glTF validator (npm ci
#            in tools/gltf-validate), Chromium and the web viewer's npm
#            packages (npm ci in viewer/web)
#   python   the Python package: Debian's Python, pybind11, NumPy, pytest,
#            Matplotlib, Dask, nbclient and ipykernel (the notebook test),
#            venv, pip, setuptools, wheel and build (the wheel), flake8
#   docs     the documentation: Sphinx, numpydoc, nbsphinx, the PyData theme,
#            pandoc (with the python group: the pages import the package)
#   fuzz     clang with its libFuzzer and sanitizer runtimes
#   scilab   the Scilab 6 toolbox: scilab-cli, its headers, and the full
#            scilab package for its help builder (on a virtual display)
#   windows  the Windows builds: mingw-w64, and wine on a virtual display
#   all      every group (scripts/test-all.sh)
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config git nlohmann-json3-dev)
viewer=(libpng-dev libgl-dev libegl-dev libopengl-dev libegl1-mesa-dev libgl1-mesa-dri
        qt6-base-dev libqt6opengl6-dev libxkbcommon-dev fonts-arphic-uming)
tests=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxml2-utils nodejs chromium)
python=(python3 python3-dev pybind11-dev python3-numpy python3-scipy python3-pandas python3-pytest python3-matplotlib
        python3-dask python3-distributed python3-cloudpickle python3-emcee python3-tqdm
        python3-nbclient python3-ipykernel
        python3-venv python3-pip python3-setuptools python3-wheel python3-build python3-flake8)
docs=(python3-sphinx python3-numpydoc python3-nbsphinx python3-pydata-sphinx-theme pandoc)
fuzz=(clang libclang-rt-14-dev)
# scilab (the full package, with its Java runtime) brings Scilab's help
# builder, which builds the toolbox's help under xvfb-run.
scilab=(scilab-cli scilab-include gfortran scilab xvfb xauth)
windows=(g++-mingw-w64-x86-64 wine wine64 xvfb xauth)

# The groups a name stands for.
expand() {
  case "$1" in
    core) echo build viewer ;;
    build|viewer|tests|python|docs|fuzz|scilab|windows) echo "$1" ;;
    all) echo build viewer tests python docs fuzz windows scilab ;;
    *) return 1 ;;
  esac
}

list=no
if [ "${1:-}" = --list ]; then
  list=yes
  shift
fi
[ $# -gt 0 ] || set -- core
groups=()
for name in "$@"; do
  if ! expanded=$(expand "$name"); then
    echo "usage: $0 [--list] [core|build|viewer|tests|python|docs|fuzz|scilab|windows|all]..." >&2
    exit 2
  fi
  read -ra more <<< "$expanded"
  groups+=("${more[@]}")
done

if [ $list = yes ]; then
  for g in "${groups[@]}"; do
    declare -n members=$g
    printf '%s\n' "${members[@]}"
    unset -n members
  done | awk '!seen[$0]++'
  exit 0
fi

# Installs the packages of one group that are not there yet. The Scilab group
# leaves out recommends (scilab-cli would pull the whole desktop); the others
# keep them, as wine and Qt load some of theirs at run time.
install_group() {
  local recommends=$1
  shift
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if [ -z "${apt_updated:-}" ]; then
    $sudo_cmd apt-get update -qq
    apt_updated=1
  fi
  local flags=(-y -qq)
  [ "$recommends" = no ] && flags+=(--no-install-recommends)
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install "${flags[@]}" "${missing[@]}"
}

# One apt-get run for the groups that keep their recommends, one for Scilab.
with=()
without=()
for g in "${groups[@]}"; do
  declare -n members=$g
  if [ "$g" = scilab ]; then
    without+=("${members[@]}")
  else
    with+=("${members[@]}")
  fi
  unset -n members
done
[ ${#with[@]} -eq 0 ] || install_group yes "${with[@]}"
[ ${#without[@]} -eq 0 ] || install_group no "${without[@]}"

# The tests group's npm packages: the glTF validator, at the version the lock
# file pins, in tools/gltf-validate (npm comes with Debian's own npm package
# when the installed Node.js lacks it).
for g in "${groups[@]}"; do
  [ "$g" = tests ] || continue
  if ! command -v npm >/dev/null; then
    install_group yes npm
  fi
  validate_dir="$(cd "$(dirname "$0")/.." && pwd)/tools/gltf-validate"
  if [ ! -f "$validate_dir/node_modules/gltf-validator/package.json" ]; then
    echo "Installing the glTF validator (npm) in $validate_dir"
    npm ci --prefix "$validate_dir" --no-audit --no-fund --loglevel=error
  fi
  # The web viewer's packages (three.js, esbuild, playwright-core), from its
  # lock file, with the machine's Node.js; no browser is downloaded.
  web_dir="$(cd "$(dirname "$0")/.." && pwd)/viewer/web"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "setup.sh: Node.js (node and npm) is missing: the web viewer's npm packages cannot be installed in $web_dir" >&2
    exit 1
  fi
  if [ ! -f "$web_dir/node_modules/.package-lock.json" ] || [ "$web_dir/package-lock.json" -nt "$web_dir/node_modules/.package-lock.json" ]; then
    echo "Installing the web viewer's npm packages in $web_dir"
    npm ci --prefix "$web_dir" --no-audit --no-fund --loglevel=error
  fi
done
