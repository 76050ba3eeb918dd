#!/usr/bin/env bash
# cmake --install by component: each of viewer, python, scilab and docs (the
# HTML documentation, where it was built) installs its own files and nothing
# of the others, what it installs runs from the prefix,
# and together they install everything a plain cmake --install does (no rule
# is left without a component).
# Usage: install_components_test.sh BUILD WORK VIEWER PYTHON SCILAB [QT]  (each 1 when built, else 0)
set -euo pipefail
build=$1 work=$2
declare -A built=([viewer]=$3 [python]=$4 [scilab]=$5 [docs]=0)
[ ! -f "$build/docs/html/index.html" ] || built[docs]=1
# The viewer's tools come without the Qt application when Qt is left out.
qt=${6:-$3}
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The files a prefix holds, relative to it, one a line, sorted.
listing() { (cd "$1" && find . -type f -o -type l) | sort; }

# What marks each component in a prefix, as find -path patterns.
declare -A marks=(
  [viewer]="./bin/ramulo ./bin/ramulo-info ./bin/ramulo-sample ./bin/ramulo-render ./share/applications/ramulo.desktop ./share/icons/hicolor/64x64/apps/ramulo.png"
  [python]="./lib/*/dist-packages/phytokern/__init__.py ./lib/*/dist-packages/phytokern/_core*.so ./lib/*/dist-packages/phytokern/libphytokern.so"
  [scilab]="./share/scilab/contrib/phytokern/loader.sce ./share/scilab/contrib/phytokern/license.txt ./share/scilab/contrib/phytokern/lib/libphytokern_bridge.so"
  [docs]="./share/doc/phytokern/html/index.html ./share/doc/phytokern/html/api.html"
)
# Where each component's files lie; a file outside its own places is misplaced.
declare -A places=(
  [viewer]='^\./(bin/ramulo(-info|-sample|-render|-export)?|share/applications/ramulo\.desktop|share/icons/hicolor/[0-9]+x[0-9]+/apps/ramulo\.png|share/ramulo/web/index\.html)$'
  [python]='^\./lib/[^/]+/dist-packages/phytokern/'
  [scilab]='^\./share/scilab/contrib/phytokern/'
  [docs]='^\./share/doc/phytokern/html/'
)

union=$work/union.txt
: > "$union"
[ "$qt" = 1 ] || marks[viewer]="./bin/ramulo-info ./bin/ramulo-sample ./bin/ramulo-render"
for c in viewer python scilab docs; do
  prefix=$work/$c
  cmake --install "$build" --prefix "$prefix" --component "$c" > "$work/$c.log"
  mkdir -p "$prefix"
  listing "$prefix" > "$work/$c.txt"
  cat "$work/$c.txt" >> "$union"
  if [ "${built[$c]}" != 1 ]; then
    [ ! -s "$work/$c.txt" ] || fail "$c is not built, yet --component $c installed: $(head -3 "$work/$c.txt")"
    continue
  fi
  for m in ${marks[$c]}; do
    (cd "$prefix" && compgen -G "$m" > /dev/null) || fail "--component $c installed no $m"
  done
  misplaced=$(grep -Ev "${places[$c]}" "$work/$c.txt" || true)
  [ -z "$misplaced" ] || fail "--component $c installed files of another part: $misplaced"
done

# Everything a plain install puts in place belongs to one of the components.
cmake --install "$build" --prefix "$work/everything" > "$work/everything.log"
listing "$work/everything" > "$work/everything.txt"
unnamed=$(comm -23 "$work/everything.txt" <(sort -u "$union"))
[ -z "$unnamed" ] || fail "installed outside the viewer, python, scilab and docs components: $unnamed"

# What each component installed works from its prefix.
if [ "${built[viewer]}" = 1 ]; then
  "$work/viewer/bin/ramulo-sample" "$work/sample" --frames 2 > /dev/null \
    && "$work/viewer/bin/ramulo-info" "$work/sample/lig/growth.ani" > /dev/null \
    || fail "the installed ramulo-sample and ramulo-info do not run"
fi
if [ "${built[python]}" = 1 ]; then
  site=$(cd "$work/python" && compgen -G "lib/*/dist-packages" | head -1)
  # topo on the realistic plant loads the extension and the plug-in beside it.
  sanitized=()
  [ -z "${PK_PY_PRELOAD:-}" ] || sanitized=("LD_PRELOAD=$PK_PY_PRELOAD" PYTHONMALLOC=malloc
                                           ASAN_OPTIONS=detect_leaks=0:abort_on_error=1)
  (cd "$work" && env "${sanitized[@]}" PYTHONPATH="$work/python/$site" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, phytokern as pk
assert pk.__file__.startswith(sys.argv[1]), pk.__file__
U, V, W, O = pk.call("topo", *pk.Plant().topo_args())
assert O.size > 0' "$work/python/") || fail "the installed Python package does not run from its prefix"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "viewer, python, scilab and docs install their own files; nothing is left without a component"
