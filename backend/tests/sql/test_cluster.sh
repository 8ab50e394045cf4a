#!/usr/bin/env bash
# The cluster tool: first start, idempotent start and migrate, recovery from
# a killed server (stale postmaster.pid), stop, and the connection string.
set -euo pipefail
cluster=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/cluster.sh
top=$(mktemp -d "${TMPDIR:-/tmp}/quillet-clustertest.XXXXXX")
chmod 0755 "$top"
dir=$top/db
trap '"$cluster" destroy "$dir" >/dev/null 2>&1 || true; rm -rf "$top"' EXIT

failures=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}
query() { "$cluster" psql "$dir" -Atqc "$1"; }

"$cluster" up "$dir" --fast 2>/dev/null
check "the first start creates, starts and migrates" test "$(query 'select count(*) > 0 from _migrations.applied')" = t
check "the data folder is private" test "$(stat -c %a "$dir")" = 700
check "no TCP listener" test "$(query 'show listen_addresses')" = ""
check "a second up applies nothing and keeps running" \
  bash -c '[ -z "$("$0" up "$1" 2>&1)" ] && "$0" status "$1"' "$cluster" "$dir"
check "the connection string names the socket folder" \
  test "$("$cluster" conninfo "$dir" authenticator)" = "host=$dir port=5432 dbname=quillet user=authenticator"
check "the gateway's login role connects" \
  test "$(/usr/lib/postgresql/15/bin/psql -Atqc 'select current_user' "$("$cluster" conninfo "$dir" authenticator)")" = authenticator

pid=$(head -n1 "$dir/postmaster.pid")
kill -9 "$pid"
# Gone, or a zombie nobody reaps (as in a container without an init).
for _ in $(seq 50); do
  state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null || true)
  case "$state" in ''|Z) break ;; esac
  sleep 0.1
done
check "a killed server counts as stopped" bash -c '! "$0" status "$1"' "$cluster" "$dir"
"$cluster" start "$dir" 2>/dev/null
check "start recovers after the kill" test "$(query 'select 1')" = 1

"$cluster" stop "$dir"
check "stop stops" bash -c '! "$0" status "$1"' "$cluster" "$dir"
check "stopping a stopped cluster is no error" "$cluster" stop "$dir"
check "a folder with other files is refused" bash -c 'mkdir -p "$1/other" && touch "$1/other/x" && ! "$0" init "$1/other" 2>/dev/null' "$cluster" "$top"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
