#!/usr/bin/env bash
# Windows builds: LibScilab.dll, phytokern.dll and Ramulo.exe cross-compiled
# with mingw-w64 and tested under wine, the dialog on a virtual display. The
# request cases are compared with a Linux build of phytokern-call running the
# Linux-hosted Windows build of the plug-in.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${JOBS:-2}
linux=build/windows-linux
cross=build/windows

scripts/setup.sh windows

cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DPK_WARNINGS_AS_ERRORS=ON \
  -DPK_BUILD_TESTS=OFF -DPK_BUILD_BENCHMARKS=OFF -DPK_BUILD_VIEWER=OFF \
  -DPK_BUILD_QT=OFF -DPK_BUILD_SCILAB=OFF
cmake --build "$linux" -j "$jobs" --target phytokern-call phytokern_win

cmake -S windows -B "$cross" --toolchain "$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPK_WARNINGS_AS_ERRORS=ON \
  -DPK_LINUX_PHYTOKERN_CALL="$root/$linux/tools/phytokern-call/phytokern-call"
cmake --build "$cross" -j "$jobs"
ctest --test-dir "$cross" -j "$jobs" --output-on-failure
