#!/usr/bin/env bash
# Sets up a Debian 12 machine and runs every test of the project: the release
# build's suite, the same suite under address and undefined sanitizers, and the
# stages in scripts/ci.d (fuzzing, Windows builds under wine, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
for stage in scripts/ci.d/*.sh; do
  echo "=== stage $(basename "$stage" .sh) ==="
  JOBS=$jobs bash "$stage"
done
echo "=== all stages passed ==="
