#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Usage: scripts/setup.sh [core|scilab|windows|all]   (default: core)
set -euo pipefail
what=${1:-core}
core=(build-essential cmake ninja-build pkg-config git
      libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
      libpng-dev libgl-dev libegl-dev libopengl-dev libegl1-mesa-dev libgl1-mesa-dri
      qt6-base-dev libqt6opengl6-dev libxkbcommon-dev xvfb xauth
      clang libclang-rt-14-dev python3 libxml2-utils
      pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib
      python3-dask python3-distributed)
# scilab (the full package, with its Java runtime) brings Scilab's help
# builder, which builds the toolbox's help under xvfb-run.
scilab=(scilab-cli scilab-include gfortran scilab)
windows=(g++-mingw-w64-x86-64 wine wine64)
case "$what" in
  core|scilab|windows|all) ;;
  *) echo "usage: $0 [core|scilab|windows|all]" >&2; exit 2 ;;
esac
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
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install "${flags[@]}" "${missing[@]}"
}

case "$what" in
  core) install_group yes "${core[@]}" ;;
  scilab) install_group no "${scilab[@]}" ;;
  windows) install_group yes "${windows[@]}" ;;
  all)
    install_group yes "${core[@]}" "${windows[@]}"
    install_group no "${scilab[@]}"
    ;;
esac
