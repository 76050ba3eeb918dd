#!/usr/bin/env bash
# The whole suite again under address and undefined-behaviour sanitizers.
set -euo pipefail
cmake --preset asan
cmake --build --preset asan -j "${JOBS:-2}"
ctest --preset asan -j "${JOBS:-2}"
