#!/usr/bin/env bash
# The inner loop: lint, type check, the front end's unit tests and the C++
# unit tests, without the database, browser and real-shell suites that
# `make test` adds. Prints each phase's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phases.sh

phase "lint"
scripts/lint.sh

phase "front-end type check"
npm run typecheck --silent

phase "front-end and native build (test configuration)"
make --no-print-directory build-test >/dev/null

status=0
phase "front-end unit tests"
npx vitest run --config vitest.config.ts || status=1

# Without the database tests, the sanitizer builds' second runs and the
# real-shell tests, which need a cluster, minutes or a display.
phase "C++ unit tests"
ctest --test-dir build/test --output-on-failure -j"$(nproc)" -LE database -E '\.sanitized\.|^shell\.integration\.' ||
  status=1

phases_summary
exit $status
