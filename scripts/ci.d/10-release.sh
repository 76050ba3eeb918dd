#!/usr/bin/env bash
# Release build: build everything and run the whole suite.
set -euo pipefail
cmake --preset release
cmake --build --preset release -j "${JOBS:-2}"
ctest --preset release -j "${JOBS:-2}"
