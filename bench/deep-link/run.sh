#!/usr/bin/env bash
# On demand: the time from a sign-in return link reaching the running shell
# to its signed-in top bar. Needs the test build (make build-test: the shell
# with WebDriver automation, the gateway, the web edition server) and root for
# the private network namespace. bench/deep-link/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
export QUILLET_BINARY=build/test/src/app/quillet
export QUILLET_GATEWAY=build/test/backend/gateway/quillet-gateway
export QUILLET_SITE=build/test/backend/site/quillet-site
export NO_AT_BRIDGE=1
exec scripts/netns-test.sh scripts/gui-test.sh node bench/deep-link/signin.mjs "${1:-5}"
