#!/usr/bin/env bash
# Realtime benchmark, on demand: starts a throwaway backend (cluster and
# gateway on a free loopback port) and runs bench.mjs against it twice with
# 1000 connections of 1000 users: first nobody but the writer may see the
# changed list, then 200 of the users may (each change is read back under
# row-level security as each of them). Settings of bench.mjs
# (BENCH_CONNECTIONS, BENCH_USERS, BENCH_WRITES, BENCH_AUDIENCE) apply to a
# single run instead when given.
#
# Uses the gateway of build/release (make build-release), else build/test,
# else $QUILLET_GATEWAY.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

# Many sockets in one process, on both ends, all from one address: past the
# gateway's cap per address unless it is raised.
ulimit -n 65536 2>/dev/null || true
export QUILLET_MAX_CONNECTIONS_PER_ADDRESS=${QUILLET_MAX_CONNECTIONS_PER_ADDRESS:-8192}
. "$root/bench/backend.sh"
start_backend

gateway_pid=$(pgrep -P "$serve" quillet-gateway || true)
bench() {
  node bench/realtime/bench.mjs --url "$url" --secret-file "$data/jwt-secret" --pg "$data/pg" \
    ${gateway_pid:+--gateway-pid "$gateway_pid"}
}
status=0
if env | grep -q '^BENCH_'; then
  bench || status=1
else
  echo "== 1000 connections, only the writer sees the changes"
  BENCH_AUDIENCE=0 bench || status=1
  echo "== 1000 connections, 200 of them see every change"
  BENCH_AUDIENCE=200 bench || status=1
fi
exit $status
