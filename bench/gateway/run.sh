#!/usr/bin/env bash
# Authenticated single-row REST reads through the gateway, against the same
# read sent straight to PostgreSQL by pgbench (same transaction shape: role
# and claims set, row-level security on, prepared statements, Unix socket).
#
#   bench/gateway/run.sh [--seconds N] [--connections N] [--threads N]
#
# Needs wrk and pgbench (Debian: wrk, postgresql-15). Uses the release build
# of the gateway unless QUILLET_GATEWAY names another binary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=10 connections=32 threads=2 pg_clients=8
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--connections N] [--threads N]" >&2; exit 2 ;;
  esac
done
command -v wrk >/dev/null || { echo "bench: wrk is missing (apt-get install wrk)" >&2; exit 1; }
PGBENCH=${QUILLET_PG_BIN:-/usr/lib/postgresql/15/bin}/pgbench
export QUILLET_GATEWAY=${QUILLET_GATEWAY:-$root/build/release/backend/gateway/quillet-gateway}
[ -x "$QUILLET_GATEWAY" ] || { echo "bench: no gateway at $QUILLET_GATEWAY (make build-release)" >&2; exit 1; }

key=sb_publishable_quillet_local_dev_key
. "$root/bench/backend.sh"
QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key start_backend

# One user with one list and one task.
session=$(curl -sf "$url/auth/v1/signup" -H "apikey: $key" -H 'content-type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}')
token=$(node -e 'console.log(JSON.parse(process.argv[1]).access_token)' "$session")
user=$(node -e 'console.log(JSON.parse(process.argv[1]).user.id)' "$session")
# The claims the policies read. (pgbench would take ":<digits>" inside the
# full token payload for its own variables.)
claims="{\"sub\":\"$user\",\"role\":\"authenticated\",\"email\":\"bench@example.com\"}"
list=$(node -e 'console.log(require("crypto").randomUUID())')
task=$(node -e 'console.log(require("crypto").randomUUID())')
ts=$(node -e 'console.log(new Date().toISOString())')
rest() { curl -sf "$url/rest/v1/$1" -H "apikey: $key" -H "authorization: Bearer $token" -H 'content-type: application/json' -d "$2" >/dev/null; }
rest lists "{\"id\":\"$list\",\"owner_id\":\"$user\",\"org_id\":null,\"name\":\"Bench\",\"color\":null,\"icon\":null,\"position\":1,\"updated_at\":\"$ts\",\"deleted_at\":null}"
rest tasks "{\"id\":\"$task\",\"list_id\":\"$list\",\"title\":\"Read me\",\"notes\":null,\"completed_at\":null,\"important\":false,\"due_at\":null,\"remind_at\":null,\"recurrence\":null,\"my_day_on\":null,\"assignee_id\":null,\"created_by\":\"$user\",\"position\":1,\"updated_at\":\"$ts\",\"deleted_at\":null}"
target="$url/rest/v1/tasks?select=*&id=eq.$task"
[ "$(curl -s "$target" -H "apikey: $key" -H "authorization: Bearer $token" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).length))')" = 1 ] ||
  { echo "bench: the task is not readable through the gateway" >&2; exit 1; }

echo "== gateway: wrk -t$threads -c$connections -d${seconds}s (HTTP keep-alive)"
wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "apikey: $key" -H "Authorization: Bearer $token" \
  "$target" >"$data/wrk.txt"
[ -z "${BENCH_VERBOSE:-}" ] || cat "$data/wrk.txt"
grep -q 'Non-2xx' "$data/wrk.txt" && { cat "$data/wrk.txt"; echo "bench: some reads failed" >&2; exit 1; }
gw_rps=$(awk '/^Requests\/sec:/ {print $2}' "$data/wrk.txt")
gw_p50=$(awk '$1 == "50%" {print $2}' "$data/wrk.txt")
gw_p99=$(awk '$1 == "99%" {print $2}' "$data/wrk.txt")

echo "== PostgreSQL direct: pgbench -M prepared -c$pg_clients -j$pg_clients -T$seconds"
cat >"$data/read.sql" <<SQL
BEGIN;
SELECT set_config('role', 'authenticated', true), set_config('request.jwt.claims', '$claims', true);
SELECT * FROM public.tasks WHERE id = '$task';
COMMIT;
SQL
conninfo=$("$root/backend/scripts/cluster.sh" conninfo "$data/pg" authenticator)
(cd "$data" && "$PGBENCH" -n -M prepared -c "$pg_clients" -j "$pg_clients" -T "$seconds" -f read.sql -l \
  --log-prefix=pgb "$conninfo" >pgbench.txt 2>&1) || { cat "$data/pgbench.txt"; exit 1; }
pg_tps=$(awk '/^tps = / {print $3}' "$data/pgbench.txt")
cat "$data"/pgb.* | awk '{print $3}' | sort -n >"$data/lat.txt"
n=$(wc -l <"$data/lat.txt")
pct() { sed -n "$(( ($1 * n + 99) / 100 ))p" "$data/lat.txt"; }
# pgbench's per-transaction log times from a per-thread clock that is not
# always re-read under load (many entries read 0), so its middle is taken
# from its own average; the tail of the log is still meaningful.
pg_p50="$(awk '/^latency average/ {print $4}' "$data/pgbench.txt")ms(avg)"
pg_p99=$(awk -v us="$(pct 99)" 'BEGIN {printf "%.3fms", us / 1000}')

echo
printf '%-32s %14s %10s %10s\n' "" "reads/s" "p50" "p99"
printf '%-32s %14.0f %10s %10s\n' "gateway (HTTP, $connections conns)" "$gw_rps" "$gw_p50" "$gw_p99"
printf '%-32s %14.0f %10s %10s\n' "pgbench (socket, $pg_clients clients)" "$pg_tps" "$pg_p50" "$pg_p99"
awk -v a="$pg_tps" -v b="$gw_rps" 'BEGIN {printf "ratio pgbench / gateway: %.2f (target: gateway >= 40000 reads/s, p99 <= 5 ms)\n", a / b}'
