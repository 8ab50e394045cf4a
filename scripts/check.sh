#!/usr/bin/env bash
# The inner loop: lint, type check, the front end's unit tests and the C++
# unit tests, without the database, browser and real-shell suites that
# `make test` adds. Prints each phase's time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phases.sh

first_phases

# Without the database tests, the sanitizer builds' second runs and the
# real-shell tests, which need a cluster, minutes or a display.
phase "C++ unit tests"
ctest --test-dir build/test --output-on-failure -j"$(nproc)" -LE database -E '\.sanitized\.|^shell\.integration\.' ||
  status=1

phases_summary
exit $status
