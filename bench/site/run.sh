#!/usr/bin/env bash
# Runs run.mjs with descriptor limits that allow the idle connections (root
# can raise them; otherwise what the shell allows is used).
set -euo pipefail
cd "$(dirname "$0")/../.."
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
exec node bench/site/run.mjs "$@"
