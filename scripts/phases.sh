# What the test scripts share: phase timing (`phase NAME` starts a phase,
# ending the one before; `phases_summary` ends the last and prints each
# one's time) and the phases both begin with. Sourced, not run.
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

# Lint, type check, the test build and the front end's unit tests. A failing
# unit test sets `status` to 1 and lets the run go on; the others end it.
status=0
first_phases() {
  phase "lint"
  scripts/lint.sh

  phase "front-end type check"
  npm run typecheck --silent

  phase "front-end and native build (test configuration)"
  make --no-print-directory build-test >/dev/null

  phase "front-end unit tests"
  npx vitest run --config vitest.config.ts || status=1
}
