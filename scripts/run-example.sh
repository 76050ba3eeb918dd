#!/usr/bin/env bash
# The bundled example from a fresh machine: installs the core group of
# packages (what the example needs, nothing of Scilab, Python, wine or the
# tests), builds only the programs it runs (the example preset: no tests,
# Scilab toolbox or Python package), runs the model library's example
# simulation and grows its plant (its explicit plant of every cycle, written
# as the viewer's growth animation), and opens the Ramulo viewer in the
# example's lig folder, where its file dialogs start. Without a display it
# renders the animation's frames to PNG instead. Each step says how long it
# took.
# Usage: scripts/run-example.sh        (JOBS=N builds with N jobs; default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib/steps.sh
jobs=${JOBS:-$(nproc)}

step "install the core packages"
scripts/setup.sh core
step "configure"
cmake --preset example
step "build"
cmake --build --preset example -j "$jobs" --target ramulo-render plant-simulation ramulo

build=$root/build/example
example=$build/example
step "run the example simulation and grow its plant"
rm -rf "$example"
mkdir -p "$example"
(cd "$example" && "$build/examples/simulation/plant-simulation" --grow "$example" | tee simulation.txt)
ani=$example/lig/growth.ani
echo "Simulation summary saved as $example/simulation.txt"
echo "The simulated plant's growth animation: $ani (one .lig per cycle, meshes in $example/smb)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  step "render the animation's frames"
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): rendering the animation's frames instead of opening the viewer"
  frames=$example/frames
  "$build/tools/ramulo-render/ramulo-render" "$ani" -o "$frames" --mode mesh
  echo "Frames of the growth animation: $frames/"
  exit 0
fi

steps_summary
trap - EXIT
echo "Opening Ramulo in $example/lig: press \"Load\" for one plant file, \"Animaton\" for $(basename "$ani"), then \"->\""
cd "$example/lig"
exec "$build/viewer/app/qt/ramulo"
