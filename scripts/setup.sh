#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Usage: scripts/setup.sh [core|scilab|windows|all]   (default: core)
set -euo pipefail
what=${1:-core}
core=(build-essential cmake ninja-build pkg-config git
      libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
      libpng-dev libgl-dev libegl-dev libopengl-dev libegl1-mesa-dev libgl1-mesa-dri
      qt6-base-dev libqt6opengl6-dev libxkbcommon-dev xvfb xauth
      clang libclang-rt-14-dev python3)
scilab=(scilab-cli scilab-include gfortran)
windows=(g++-mingw-w64-x86-64 wine wine64)
pkgs=()
case "$what" in
  core) pkgs=("${core[@]}") ;;
  scilab) pkgs=("${scilab[@]}") ;;
  windows) pkgs=("${windows[@]}") ;;
  all) pkgs=("${core[@]}" "${scilab[@]}" "${windows[@]}") ;;
  *) echo "usage: $0 [core|scilab|windows|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  # scilab-cli pulls a Java runtime; recommends are not needed anywhere.
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
