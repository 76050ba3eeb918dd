#!/usr/bin/env bash
# Release build: build everything and run the whole suite.
set -euo pipefail
# The layers first: a breach of the README's include table needs no build.
/usr/bin/python3 "$(dirname "$0")/../check-includes.py"
cmake --preset release
cmake --build --preset release -j "${JOBS:-2}"
ctest --preset release -j "${JOBS:-2}"
