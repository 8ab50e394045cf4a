# Phase timing for the test scripts: `phase NAME` starts a phase (ending the
# one before), `phases_summary` ends the last and prints each one's time.
# Sourced, not run.
_phase_names=()
_phase_secs=()
_phase_name=
_phase_start=

_phase_end() {
  [ -n "$_phase_name" ] || return 0
  _phase_names+=("$_phase_name")
  _phase_secs+=($((SECONDS - _phase_start)))
  _phase_name=
}

phase() {
  _phase_end
  _phase_name=$*
  _phase_start=$SECONDS
  printf '\n== %s\n' "$*"
}

phases_summary() {
  _phase_end
  local i total=0
  printf '\n== time per phase\n'
  for i in "${!_phase_names[@]}"; do
    printf '%6ds  %s\n' "${_phase_secs[$i]}" "${_phase_names[$i]}"
    total=$((total + _phase_secs[i]))
  done
  printf '%6ds  in all\n' "$total"
}
