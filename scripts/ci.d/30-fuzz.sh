#!/usr/bin/env bash
# Fuzzing: build the libFuzzer targets with clang and run each for a bounded
# time: the viewer's readers, phytokern-call's request parsing and
# plant-simulation's parameter sets over their committed corpora (the
# requests and parameter sets: the shipped files), and each
# function and build of the plug-in (through the host stand-in) from seeds
# made of the shipped request files, and the host's workspace (stores, views,
# removals and calls of both builds by reference) from the same requests. Any
# crash, leak, sanitizer report,
# broken invariant or input slower than the timeout fails the stage; the
# input that did it is kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-20}
plugin_seconds=${FUZZ_PLUGIN_SECONDS:-8}
targets=(mesh dictionary plant animation export request parameters observations grow)
plugin_targets=(topo_linux topo_windows qorg_linux qorg_windows sizorg_linux sizorg_windows
                pso_windows)

cmake --preset fuzz
cmake --build --preset fuzz -j "${JOBS:-2}" \
  --target "${targets[@]/#/fuzz_}" "${plugin_targets[@]/#/fuzz_}" fuzz_workspace

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Parameter files start from the shipped ones, and from one whose topology
# comes from a request carried after a "--request--" line.
mkdir -p "$work/seeds-parameters"
cp examples/simulation/*.json python/examples/*.json "$work/seeds-parameters/"
/usr/bin/python3 - "$work/seeds-parameters/with-request" <<'PY'
import json, sys
plant = json.load(open("examples/simulation/realistic-plant.json"))
plant["topo"] = {"request": "request.json"}
with open(sys.argv[1], "w") as out:
    out.write(json.dumps(plant) + "\n--request--\n" + open("examples/params/topo-realistic.json").read())
PY
corpus() {
  case "$1" in
    request) echo tests/requests examples/params ;;
    parameters) echo "$work/seeds-parameters" ;;
    *) echo "fuzz/corpus/$1" ;;
  esac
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

# Every request file in the tree seeds the targets of its function.
mapfile -t requests < <(find . -path ./build -prune -o -name '*.json' -print | sort)
for t in "${plugin_targets[@]}"; do
  function=${t%_*}
  [[ $function == pso ]] && function=PSO_fit
  echo "--- fuzz_$t for ${plugin_seconds}s"
  mkdir -p "$work/$t" "$work/seeds-$t"
  /usr/bin/python3 fuzz/plugin_seeds.py "$work/seeds-$t" "$function" "${requests[@]}"
  # One input runs in milliseconds: a few seconds is a finding.
  build/fuzz/fuzz/fuzz_$t -max_total_time="$plugin_seconds" -timeout=5 -max_len=16384 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$work/$t" "$work/seeds-$t"
done

# The workspace target starts from the same requests, stored as variables
# and passed by reference.
echo "--- fuzz_workspace for ${plugin_seconds}s"
mkdir -p "$work/workspace" "$work/seeds-workspace"
/usr/bin/python3 fuzz/workspace_seeds.py "$work/seeds-workspace" "${requests[@]}"
build/fuzz/fuzz/fuzz_workspace -max_total_time="$plugin_seconds" -timeout=5 -max_len=16384 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/workspace-" \
  "$work/workspace" "$work/seeds-workspace"
