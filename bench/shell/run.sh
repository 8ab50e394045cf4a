#!/usr/bin/env bash
# Builds the shell in a release configuration (build/bench-shell) and measures its
# start-up, idle memory and size. Run on demand: bench/shell/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/bench-shell -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=OFF \
  -DQUILLET_BUILD_BACKEND=OFF -DQUILLET_TESTS=OFF >/dev/null
cmake --build build/bench-shell -j"$(nproc)" --target quillet quillet_shell_load_probe >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec dbus-run-session -- xvfb-run -a node bench/shell/startup.mjs \
  build/bench-shell/bench/shell/quillet_shell_load_probe build/bench-shell/src/app/quillet "${1:-9}" 2>/dev/null
