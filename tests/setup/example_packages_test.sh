#!/usr/bin/env bash
# scripts/run-example.sh installs the core group of scripts/setup.sh and
# builds the example preset. Configured here in a scratch folder, every
# compiler, tool, header folder and library that build uses from the system
# must come from a package the core group installs (the group's packages and
# what they depend on or recommend), and the group must install nothing of
# the tests, Python, fuzzing, Scilab or Windows groups. Every package named by
# any group must be one apt knows.
# Usage: example_packages_test.sh SOURCE WORK
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mapfile -t core < <("$src/scripts/setup.sh" --list core)
mapfile -t others < <("$src/scripts/setup.sh" --list tests python fuzz scilab windows)
mapfile -t every < <("$src/scripts/setup.sh" --list all)
[ ${#core[@]} -gt 0 ] || { echo "FAIL: the core group is empty" >&2; exit 1; }

# apt-cache policy names each package it knows, with a candidate to install.
apt-cache policy "${every[@]}" 2>/dev/null | awk '/^[^ ]/ { name = $1; sub(/:$/, "", name) }
  /^  Candidate:/ && $2 != "(none)" { print name }' | sort -u > "$work/known.txt"
for p in "${every[@]}"; do
  grep -qx "$p" "$work/known.txt" || fail "setup.sh names $p, which apt cannot install"
done

# What installing the core group brings, as far as this machine has it, on
# top of the packages every Debian system has (the essential ones).
{
  apt-cache depends --recurse --installed --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${core[@]}" | grep -v -e '^ ' -e '^<'
  dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'
} | sort -u > "$work/closure.txt"
for p in "${core[@]}"; do
  grep -qx "$p" "$work/closure.txt" || fail "$p of the core group is not installed here"
done
for p in "${others[@]}"; do
  grep -qx "$p" "$work/closure.txt" && fail "the core group brings $p of another group"
done

(cd "$src" && cmake --preset example -B "$work/build" > "$work/configure.log" 2>&1) \
  || { cat "$work/configure.log" >&2; echo "FAIL: the example preset does not configure" >&2; exit 1; }

# Absolute paths outside the project that the configured build uses: the
# compilers and tools, the package folders found, the include folders and the
# linked files.
{
  grep -E '^([A-Za-z0-9_]+_DIR:PATH|CMAKE_[A-Z_]+:(FILEPATH|INTERNAL))=/' "$work/build/CMakeCache.txt" \
    | sed 's/^[^=]*=//' | tr ';' '\n'
  grep -o -E '(-I|-isystem )/[^ "]+' "$work/build/compile_commands.json" | sed -E 's/^(-I|-isystem )//'
  find "$work/build" -name link.txt -exec cat {} + | tr ' ' '\n' | sed 's/^-Wl,//' | grep -E '^/'
} | grep -v -x -e "$src.*" -e "$work.*" -e '/usr' -e '/usr/local' | sort -u > "$work/paths.txt"
[ -s "$work/paths.txt" ] || fail "the configured build names no path of the system"

# Each path, its target when it is a link, and the same without /usr (dpkg
# keeps some files under /bin and /lib), asked of dpkg at once.
declare -A candidates
while read -r p; do
  [ -e "$p" ] || continue
  r=$(realpath -e "$p")
  candidates[$p]="$p $r ${r#/usr}"
done < "$work/paths.txt"
# shellcheck disable=SC2086
dpkg-query -S ${candidates[*]} 2>/dev/null > "$work/owners.txt" || true

checked=0
for p in "${!candidates[@]}"; do
  case "$p" in
    /usr/*|/bin/*|/lib/*|/lib64/*|/etc/*) ;;
    *) fail "the example uses $p, which is not from a package"; continue ;;
  esac
  own=()
  for q in ${candidates[$p]}; do
    while IFS= read -r line; do
      IFS=', ' read -ra names <<< "${line%: "$q"}"
      own+=("${names[@]%%:*}")
    # dpkg's lines read "pkg1, pkg2:arch: path".
    done < <(awk -v q=": $q" 'length($0) > length(q) && substr($0, length($0) - length(q) + 1) == q' \
               "$work/owners.txt")
  done
  if [ ${#own[@]} -eq 0 ]; then
    fail "the example uses $p, which no package owns"
    continue
  fi
  ok=no
  for o in "${own[@]}"; do
    grep -qx "$o" "$work/closure.txt" && { ok=yes; break; }
  done
  [ $ok = yes ] || fail "the example uses $p (from $(printf '%s\n' "${own[@]}" | sort -u | xargs)), which the core group does not install"
  checked=$((checked + 1))
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "the core group's $(wc -l < "$work/closure.txt") packages hold the $checked system paths the example's build uses"
