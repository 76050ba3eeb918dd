# Sourced by the scripts: names the steps of a run and says how long each
# took, as it ends and again in a summary when the script exits (also when a
# step fails).
#   step "name"    ends the step before, if any, and begins this one
#   steps_summary  ends the last step and prints every step's time
_step_name=
_step_start=
_step_lines=()
_run_start=${EPOCHREALTIME/./}

# Microseconds since $1, as seconds with one decimal, and as m:ss from a minute on.
_elapsed() {
  local us=$(( ${EPOCHREALTIME/./} - $1 ))
  local tenths=$(( (us + 50000) / 100000 ))
  local text="$((tenths / 10)).$((tenths % 10)) s"
  local s=$(( tenths / 10 ))
  [ $s -lt 60 ] || text+=" ($((s / 60)):$(printf '%02d' $((s % 60))))"
  echo "$text"
}

_step_end() {
  [ -n "$_step_name" ] || return 0
  local took
  took=$(_elapsed "$_step_start")
  echo "--- $_step_name: $took${1:+ ($1)}"
  _step_lines+=("$(printf '  %-30s %s%s' "$_step_name" "$took" "${1:+  ($1)}")")
  _step_name=
}

step() {
  _step_end
  _step_name=$1
  _step_start=${EPOCHREALTIME/./}
  echo "=== $1"
}

steps_summary() {
  local status=${1:-0}
  if [ "$status" -eq 0 ]; then
    _step_end
  else
    _step_end "failed, exit status $status"
  fi
  [ ${#_step_lines[@]} -gt 0 ] || return 0
  echo "Time of each step:"
  printf '%s\n' "${_step_lines[@]}"
  echo "  $(printf '%-30s' total) $(_elapsed "$_run_start")"
  _step_lines=()
}
trap 'steps_summary $?' EXIT
