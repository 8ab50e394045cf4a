#!/usr/bin/env bash
# Builds everything and runs every test: C++ and database tests through ctest,
# the front end's unit tests, then the end-to-end tests in Chromium. Prints
# each phase's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1
. scripts/phases.sh

first_phases

phase "end-to-end tests"
npx vitest run --config vitest.e2e.config.ts || status=1

# Other suites that bring their own vitest configuration (vitest.<name>.config.ts).
for cfg in vitest.*.config.ts; do
  case "$cfg" in vitest.e2e.config.ts) continue ;; esac
  phase "suite ${cfg#vitest.}"
  npx vitest run --config "$cfg" || status=1
done

phase "native and database tests"
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
ctest --test-dir build/test --output-on-failure -j"$(nproc)" | tee "$ctest_log" || status=1

phases_summary
# ctest's own summary again, so that it closes the run.
printf '\n'
grep -E '^[0-9]+% tests passed|^Total Test time' "$ctest_log" || true
exit $status
