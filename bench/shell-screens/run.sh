#!/usr/bin/env bash
# The lists and tasks screens in the desktop shell against their floors. Run
# on demand: bench/shell-screens/run.sh (options in README.md, as variables).
# Builds a release of the shell that WebKitWebDriver can drive
# (build/bench-screens) unless QUILLET_BINARY names one already built; the
# binary embeds dist/ as it was when it was built.
set -euo pipefail
cd "$(dirname "$0")/../.."
for tool in xvfb-run dbus-run-session WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make test installs it)" >&2; exit 1; }
done
if [ -z "${QUILLET_BINARY:-}" ]; then
  [ -f dist/index.html ] || { echo "bench: no front-end build in dist/ (npm run build)" >&2; exit 1; }
  cmake -S . -B build/bench-screens -DCMAKE_BUILD_TYPE=Release -DQUILLET_AUTOMATION=ON \
    -DQUILLET_BUILD_BACKEND=OFF -DQUILLET_TESTS=OFF >/dev/null
  cmake --build build/bench-screens -j"${JOBS:-2}" --target quillet >/dev/null
  export QUILLET_BINARY=$PWD/build/bench-screens/src/app/quillet
fi
echo "$(date -u +%T) UTC, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The session bus and X server talk on stderr; kept aside, shown on failure.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
NO_AT_BRIDGE=1 scripts/netns-test.sh --or-here scripts/gui-test.sh node bench/shell-screens/screens.mjs 2>"$log" |
  grep -v '^SpiRegistry daemon' || { cat "$log" >&2; exit 1; }
echo "$(date -u +%T) UTC, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
