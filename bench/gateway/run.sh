#!/usr/bin/env bash
# Authenticated single-row REST reads through the gateway, against the same
# read sent straight to PostgreSQL by pgbench (same transaction shape: role
# and claims set, row-level security on, prepared statements, Unix socket).
#
#   bench/gateway/run.sh [--seconds N] [--rounds N] [--connections N] [--threads N]
#
# Needs wrk and pgbench (Debian: wrk, postgresql-15). Measures the release
# build of the gateway (make build-release) unless QUILLET_GATEWAY names
# another binary. QUILLET_GATEWAY_BASELINE names a second gateway binary (an
# older build, say) that runs beside it on the same database and is measured
# in the same rounds. Each round measures every target once, in an order that
# rotates from round to round, so a busy machine weighs on all of them alike;
# the summary is the median over the rounds (the lower middle one when
# their number is even).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=10 rounds=5 connections=32 threads=2 pg_clients=8
usage() { echo "usage: $0 [--seconds N] [--rounds N] [--connections N] [--threads N]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage
  case "$1" in
    --seconds) seconds=$2 ;;
    --rounds) rounds=$2 ;;
    --connections) connections=$2 ;;
    --threads) threads=$2 ;;
    *) usage ;;
  esac
  shift 2
done
command -v wrk >/dev/null || { echo "bench: wrk is missing (apt-get install wrk)" >&2; exit 1; }
PGBENCH=${QUILLET_PG_BIN:-/usr/lib/postgresql/15/bin}/pgbench
[ -x "$PGBENCH" ] || { echo "bench: pgbench is missing (apt-get install postgresql-15)" >&2; exit 1; }
export QUILLET_GATEWAY=${QUILLET_GATEWAY:-$root/build/release/backend/gateway/quillet-gateway}
[ -x "$QUILLET_GATEWAY" ] || { echo "bench: no gateway at $QUILLET_GATEWAY (make build-release)" >&2; exit 1; }
baseline=${QUILLET_GATEWAY_BASELINE:-}
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "bench: no baseline gateway at $baseline" >&2; exit 1; }

. "$root/backend/local-service.sh"
key=$(local_service publishableKey)
. "$root/bench/backend.sh"
QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key start_backend
current_url=$url
current_pid=$(pgrep -P "$serve" -xf "$QUILLET_GATEWAY .*")
[ -z "$baseline" ] || QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key start_gateway "$baseline"

# One user with one list and one task.
session=$(curl -sf "$url/auth/v1/signup" -H "apikey: $key" -H 'content-type: application/json' \
  -d '{"email":"bench@example.com","password":"bench-password"}')
token=$(node -e 'console.log(JSON.parse(process.argv[1]).access_token)' "$session")
user=$(node -e 'console.log(JSON.parse(process.argv[1]).user.id)' "$session")
# The claims the gateway sets for this token: its whole payload, which the
# policies parse on every read (handed to pgbench as a variable, so that the
# ":<digits>" inside it are not taken for pgbench's own).
claims=$(node -e 'console.log(Buffer.from(process.argv[1].split(".")[1], "base64url").toString())' "$token")
list=$(node -e 'console.log(require("crypto").randomUUID())')
task=$(node -e 'console.log(require("crypto").randomUUID())')
ts=$(node -e 'console.log(new Date().toISOString())')
rest() { curl -sf "$url/rest/v1/$1" -H "apikey: $key" -H "authorization: Bearer $token" -H 'content-type: application/json' -d "$2" >/dev/null; }
rest lists "{\"id\":\"$list\",\"owner_id\":\"$user\",\"org_id\":null,\"name\":\"Bench\",\"color\":null,\"icon\":null,\"position\":1,\"updated_at\":\"$ts\",\"deleted_at\":null}"
rest tasks "{\"id\":\"$task\",\"list_id\":\"$list\",\"title\":\"Read me\",\"notes\":null,\"completed_at\":null,\"important\":false,\"due_at\":null,\"remind_at\":null,\"recurrence\":null,\"my_day_on\":null,\"assignee_id\":null,\"created_by\":\"$user\",\"position\":1,\"updated_at\":\"$ts\",\"deleted_at\":null}"
read_path="/rest/v1/tasks?select=*&id=eq.$task"
for base in "$current_url" ${baseline:+"$gateway_url"}; do
  [ "$(curl -s "$base$read_path" -H "apikey: $key" -H "authorization: Bearer $token" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).length))')" = 1 ] ||
    { echo "bench: the task is not readable through the gateway at $base" >&2; exit 1; }
done

cat >"$data/read.sql" <<SQL
BEGIN;
SELECT set_config('role', 'authenticated', true), set_config('request.jwt.claims', :claims, true);
SELECT * FROM public.tasks WHERE id = '$task';
COMMIT;
SQL
conninfo=$("$root/backend/scripts/cluster.sh" conninfo "$data/pg" authenticator)

# One line per measurement: target round reads/s p50-ms p99-ms, and for a
# gateway its CPU time per read in microseconds.
results="$data/results.txt"
: >"$results"

# wrk prints latencies as 812.00us, 1.20ms or 2.01s.
to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /[0-9]s$/ && v !~ /ms$/) n *= 1000; printf "%.3f", n }'; }

# CPU time (user and system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks_per_s=$(getconf CLK_TCK)

measure_gateway() { # name base-url round pid
  local out="$data/wrk-$1-$3.txt" before
  before=$(cpu_ticks "$4")
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "apikey: $key" -H "Authorization: Bearer $token" \
    "$2$read_path" >"$out"
  [ -z "${BENCH_VERBOSE:-}" ] || cat "$out"
  if grep -q 'Non-2xx\|Socket errors' "$out"; then cat "$out"; echo "bench: some reads through $1 failed" >&2; exit 1; fi
  local rps reads
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  reads=$(awk '/requests in/ {print $1}' "$out")
  echo "$1 $3 $rps $(to_ms "$(awk '$1 == "50%" {print $2}' "$out")")" \
    "$(to_ms "$(awk '$1 == "99%" {print $2}' "$out")")" \
    "$(awk -v t=$(($(cpu_ticks "$4") - before)) -v hz="$ticks_per_s" -v n="$reads" 'BEGIN {printf "%.1f", t / hz * 1e6 / n}')" >>"$results"
}

measure_pgbench() { # round
  local dir="$data/pgbench-$1"
  mkdir -p "$dir"
  (cd "$dir" && "$PGBENCH" -n -M prepared -c "$pg_clients" -j "$pg_clients" -T "$seconds" -f ../read.sql -D claims="$claims" -l \
    --log-prefix=pgb "$conninfo" >pgbench.txt 2>&1) || { cat "$dir/pgbench.txt"; exit 1; }
  cat "$dir"/pgb.* | awk '{print $3}' | sort -n >"$dir/lat.txt"
  # pgbench's per-transaction log times from a per-thread clock that is not
  # always re-read under load (many entries read 0), so its middle is taken
  # from its own average; the tail of the log is still meaningful.
  echo "pgbench $1 $(awk '/^tps = / {print $3}' "$dir/pgbench.txt")" \
    "$(awk '/^latency average/ {print $4}' "$dir/pgbench.txt")" \
    "$(awk -v n="$(wc -l <"$dir/lat.txt")" 'NR == int((99 * n + 99) / 100) {printf "%.3f", $1 / 1000}' "$dir/lat.txt")" >>"$results"
}

targets=(current)
[ -z "$baseline" ] || targets=(baseline current)
targets+=(pgbench)
echo "gateway: $QUILLET_GATEWAY${baseline:+; baseline: $baseline}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$rounds rounds of ${seconds}s each: gateways wrk -t$threads -c$connections (HTTP keep-alive);" \
  "pgbench -M prepared -c$pg_clients -j$pg_clients (Unix socket)"
for round in $(seq 1 "$rounds"); do
  n=${#targets[@]}
  for i in $(seq 0 $((n - 1))); do
    target=${targets[$(((i + round - 1) % n))]}
    case "$target" in
      current) measure_gateway current "$current_url" "$round" "$current_pid" ;;
      baseline) measure_gateway baseline "$gateway_url" "$round" "${extra_gateways[0]}" ;;
      pgbench) measure_pgbench "$round" ;;
    esac
    tail -n1 "$results" | awk '{printf "  round %-3s %-9s %9.0f reads/s  p50 %7.3f ms  p99 %7.3f ms%s\n", $2, $1, $3, $4, $5,
      (NF > 5 ? sprintf("  CPU %5.1f us/read", $6) : "")}'
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Median per target over the rounds (p50 of pgbench is its average).
median() { awk -v t="$1" -v c="$2" '$1 == t {print $c}' "$results" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo
printf '%-40s %10s %10s %10s %14s\n' "median of $rounds rounds" "reads/s" "p50 ms" "p99 ms" "CPU us/read"
label() {
  case "$1" in
    current) echo "gateway (QUILLET_GATEWAY)" ;;
    baseline) echo "baseline (QUILLET_GATEWAY_BASELINE)" ;;
    pgbench) echo "pgbench, straight to PostgreSQL" ;;
  esac
}
for t in "${targets[@]}"; do
  printf '%-40s %10.0f %10.3f %10.3f %14s\n' "$(label "$t")" "$(median "$t" 3)" "$(median "$t" 4)" "$(median "$t" 5)" \
    "$([ "$t" = pgbench ] || median "$t" 6)"
done
awk -v gw="$(median current 3)" -v pg="$(median pgbench 3)" -v p99="$(median current 5)" 'BEGIN {
  printf "gateway / pgbench reads/s: %.2f (floor: keep >= 0.5); gateway p99 %.2f ms (keep <= 5 ms)\n", gw / pg, p99 }'
if [ -n "$baseline" ]; then
  awk -v cur="$(median current 3)" -v old="$(median baseline 3)" -v c99="$(median current 5)" -v o99="$(median baseline 5)" \
    -v ccpu="$(median current 6)" -v ocpu="$(median baseline 6)" -v pg="$(median pgbench 3)" 'BEGIN {
    printf "gateway / baseline: reads/s %.2f, p99 %.2f, CPU per read %.2f; baseline / pgbench reads/s: %.2f\n",
      cur / old, c99 / o99, ccpu / ocpu, old / pg }'
fi
