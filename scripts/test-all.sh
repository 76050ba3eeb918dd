#!/usr/bin/env bash
# Sets up a Debian 12 machine with every group of packages and runs every test
# of the project: the release build's suite, the same suite under address and
# undefined sanitizers, and the stages in scripts/ci.d (fuzzing, Windows builds
# under wine, ...). Each step says how long it took.
# Usage: scripts/test-all.sh        (JOBS=N runs N jobs; default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/steps.sh
step "install every package group"
scripts/setup.sh all
jobs=${JOBS:-$(nproc)}
export CTEST_PARALLEL_LEVEL=$jobs
for stage in scripts/ci.d/*.sh; do
  step "stage $(basename "$stage" .sh)"
  JOBS=$jobs bash "$stage"
done
steps_summary
echo "=== all stages passed ==="
