#!/usr/bin/env bash
# Measures the database alone under row-level security: single-row reads and
# complete task pulls per second, through pgbench over the Unix socket, as
# the gateway's login role with the request role and claims set.
#
#   bench-db.sh [SECONDS]     (default 10; uses a throwaway cluster)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
secs=${1:-10}
dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench.XXXXXX")
chmod 0755 "$dir"
trap '"$here/cluster.sh" destroy "$dir/db" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
"$here/cluster.sh" up "$dir/db" --fast 2>/dev/null
"$here/cluster.sh" psql "$dir/db" -q -f "$here/bench/fixture.sql" >/dev/null
conn=$("$here/cluster.sh" conninfo "$dir/db" authenticator)
for script in read-task pull-tasks push-task; do
  printf '%-12s ' "$script"
  /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c 8 -j 8 -T "$secs" -f "$here/bench/$script.pgbench" "$conn" 2>&1 |
    awk '/^latency average/ {lat=$4} /^tps/ {tps=$3} END {printf "%8.0f per second, %.3f ms each\n", tps, lat}'
done
