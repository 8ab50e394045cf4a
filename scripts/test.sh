#!/usr/bin/env bash
# Builds everything and runs every test: C++ and database tests through ctest,
# the front end's unit tests, then the end-to-end tests in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
export NO_AT_BRIDGE=1

step() { printf '\n== %s\n' "$*"; }

step "lint"
scripts/lint.sh

step "front-end type check"
npm run typecheck --silent

step "front-end and native build (test configuration)"
make --no-print-directory build-test >/dev/null

status=0
step "front-end unit tests"
npx vitest run --config vitest.config.ts || status=1

step "end-to-end tests"
npx vitest run --config vitest.e2e.config.ts || status=1

# Other suites that bring their own vitest configuration (vitest.<name>.config.ts).
for cfg in vitest.*.config.ts; do
  case "$cfg" in vitest.e2e.config.ts) continue ;; esac
  step "suite ${cfg#vitest.}"
  npx vitest run --config "$cfg" || status=1
done

# ctest last, so its summary closes the run.
step "native and database tests"
ctest --test-dir build/test --output-on-failure -j"$(nproc)" || status=1

exit $status
