#!/usr/bin/env bash
# The push in the real program, with and without the page's allowance for
# the service's REST requests (see shell-push.mjs). Needs the test build
# (make build-test) and a private network namespace (root), since the page
# talks to the compiled address. Builds the program once more from a copy of
# dist/ without its service file, into build/bench-sync-preflights. On demand:
#   bench/sync/shell-push.sh        (TASKS=1000 ROUNDS=3 by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
test_build=${QUILLET_TEST_BUILD:-build/test}
for f in "$test_build/src/app/quillet" "$test_build/backend/gateway/quillet-gateway" "$test_build/backend/site/quillet-site"; do
  [ -x "$f" ] || { echo "bench: $f is missing (make build-test)" >&2; exit 1; }
done
out=build/bench-sync-preflights
rm -rf "$out/dist"
mkdir -p "$out"
cp -a dist "$out/dist"
rm "$out/dist/service.json"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_AUTOMATION=ON -DQUILLET_BUILD_BACKEND=OFF \
  -DQUILLET_TESTS=OFF "-DQUILLET_DIST_DIR=$PWD/$out/dist" >/dev/null
cmake --build "$out" -j"$(nproc)" --target quillet quillet-window >/dev/null
export QUILLET_BINARY=$PWD/$test_build/src/app/quillet
export QUILLET_GATEWAY=$PWD/$test_build/backend/gateway/quillet-gateway
export QUILLET_SITE=$PWD/$test_build/backend/site/quillet-site
export NO_AT_BRIDGE=1
scripts/netns-test.sh scripts/gui-test.sh node bench/sync/shell-push.mjs "$QUILLET_BINARY" "$PWD/$out/src/app/quillet"
