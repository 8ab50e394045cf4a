#!/usr/bin/env bash
# Builds the shell in a release configuration (build/bench-shell) and measures its
# start-up, idle memory and size beside a bare WebKitGTK page. Run on demand:
# bench/shell/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -f dist/index.html ] || { echo "bench: no front-end build in dist/ (make build-release, or npm run build)" >&2; exit 1; }
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make test installs it)" >&2; exit 1; }
done
cmake -S . -B build/bench-shell -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=OFF \
  -DQUILLET_BUILD_BACKEND=OFF -DQUILLET_TESTS=OFF >/dev/null
cmake --build build/bench-shell -j"${JOBS:-2}" --target quillet quillet_shell_load_probe quillet_shell_bare_probe >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
probes=build/bench-shell/bench/shell
# The session bus and X server talk on stderr; kept aside, shown on failure.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
dbus-run-session -- xvfb-run -a node bench/shell/startup.mjs \
  "$probes/quillet_shell_load_probe" build/bench-shell/src/app/quillet "${1:-15}" "$probes/quillet_shell_bare_probe" "$PWD/dist" \
  2>"$log" | grep -v '^SpiRegistry daemon' || { cat "$log" >&2; exit 1; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
