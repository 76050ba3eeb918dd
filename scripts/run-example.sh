#!/usr/bin/env bash
# The bundled example from a fresh machine: installs what the project needs,
# builds the release preset, writes a growing sample plant and its animation
# list with ramulo-sample, runs the model library's example simulation, and
# opens the Ramulo viewer in the example's lig folder, where its file dialogs
# start. Without a display it renders the animation's frames to PNG instead.
# Usage: scripts/run-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh all
cmake --preset release
cmake --build --preset release -j "$(nproc)"

build=$root/build/release
example=$build/example
rm -rf "$example"
mkdir -p "$example"
"$build/tools/ramulo-sample/ramulo-sample" "$example" --frames 6
ani=$example/lig/growth.ani
echo "Example plant and growth animation written to $example (list: $ani)"

simulation=$build/examples/simulation/plant-simulation
if [ -x "$simulation" ]; then
  echo "=== example simulation of the model library ==="
  (cd "$example" && "$simulation" | tee simulation.txt)
  echo "Simulation summary saved as $example/simulation.txt"
else
  echo "plant-simulation was not built (the model library is off in this build); skipping the simulation"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): rendering the animation's frames instead of opening the viewer"
  frames=$example/frames
  "$build/tools/ramulo-render/ramulo-render" "$ani" -o "$frames" --mode mesh
  echo "Frames of the growth animation: $frames/"
  exit 0
fi

echo "Opening Ramulo in $example/lig: press \"Load\" for one plant file, \"Animaton\" for $(basename "$ani"), then \"->\""
cd "$example/lig"
exec "$build/viewer/app/qt/ramulo"
