#!/usr/bin/env bash
# Fuzzing: build the libFuzzer targets of the viewer's readers and of
# phytokern-call's request parsing with clang and run each for a bounded time
# over its committed corpus (the requests: the shipped request files). Any crash, leak,
# sanitizer report or broken invariant fails the stage; the input that did it
# is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-20}
targets=(mesh dictionary plant animation request)

cmake --preset fuzz
cmake --build --preset fuzz -j "${JOBS:-2}" --target "${targets[@]/#/fuzz_}"

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus() {
  if [ "$1" = request ]; then echo tests/requests examples/params; else echo "fuzz/corpus/$1"; fi
}
for t in "${targets[@]}"; do
  echo "--- fuzz_$t for ${seconds}s"
  mkdir -p "$work/$t"
  # A target's words, where it has some (fuzz/<target>.dict), steer the mutations.
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
  # New inputs go to the scratch folder; the committed corpus is only read.
  build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${dict[@]}" \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work/$t" $(corpus "$t")
done
