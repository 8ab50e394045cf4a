#!/usr/bin/env bash
# Another user's one-row read latency while one user runs 8 parallel reads of
# 162.6 MB each (all of a list of 118,000 tasks with 1 kB of notes; --rows
# sets the list's size), and how long the large reads themselves took.
#
#   bench/gateway/large-reads.sh [--seconds N] [--parallel N] [--rows N]
#
# QUILLET_MAX_ANSWER_BYTES in the environment reaches the gateway (default
# 64 MiB, so the large reads are refused with 413). Uses the test build of the
# gateway unless QUILLET_GATEWAY names another binary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=10 parallel=8 rows=118000
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--parallel N] [--rows N]" >&2; exit 2 ;;
  esac
done
PSQL=${QUILLET_PG_BIN:-/usr/lib/postgresql/15/bin}/psql
. "$root/bench/backend.sh"
use_gateway test
QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key start_backend

big=$(signup big@example.com) small=$(signup small@example.com)
big_token=$(field "$big" access_token) big_user=$(field "$big" user.id)
small_token=$(field "$small" access_token) small_user=$(field "$small" user.id)

# The rows are made inside the database, as their owner, under row-level security.
conninfo=$("$root/backend/scripts/cluster.sh" conninfo "$data/pg" authenticator)
fill() { # user list-size notes-bytes
  "$PSQL" -q -o /dev/null -v ON_ERROR_STOP=1 "$conninfo" <<SQL
BEGIN;
SELECT set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true);
INSERT INTO public.lists VALUES ('$1', '$1', NULL, 'Bench', NULL, NULL, 1, '2026-01-01T00:00:00.000Z', NULL);
INSERT INTO public.tasks (id, list_id, title, notes, important, created_by, position, updated_at)
  SELECT gen_random_uuid(), '$1', 'task ' || i, repeat('n', $3), false, '$1', i, '2026-01-01T00:00:00.000Z'
  FROM generate_series(1, $2) i;
COMMIT;
SQL
}
fill "$big_user" "$rows" 1000
fill "$small_user" 1 10

# The two users read from separate processes, so the client's own handling
# of the large answers (and its garbage collection) does not count toward the
# one-row reads' latency. Both stop after the same number of seconds.
reads() { # role
  node - "$1" "$url" "$key" "$big_token" "$big_user" "$small_token" "$small_user" "$seconds" "$parallel" <<'JS'
const [role, url, key, bigToken, bigList, smallToken, smallList, seconds, parallel] = process.argv.slice(2);
const get = (token, path) => fetch(`${url}/rest/v1/${path}`, { headers: { apikey: key, authorization: `Bearer ${token}` } });
const until = Date.now() + Number(seconds) * 1000;
const statuses = {};
let bytes = 0;
const firsts = [], wholes = [];
async function large() {
  while (Date.now() < until) {
    const t = performance.now();
    const r = await get(bigToken, `tasks?select=*&list_id=eq.${bigList}`);
    firsts.push(performance.now() - t);
    const n = (await r.arrayBuffer()).byteLength; // awaited first: `bytes +=` would add to a stale total
    wholes.push(performance.now() - t);
    bytes += n;
    statuses[r.status] = (statuses[r.status] ?? 0) + 1;
  }
}
const s = (v) => (v / 1000).toFixed(1);
const mid = (v) => s(v.sort((a, b) => a - b)[v.length >> 1]);
const lat = [];
async function small() {
  while (Date.now() < until) {
    const t = performance.now();
    const r = await get(smallToken, `tasks?select=*&list_id=eq.${smallList}`);
    await r.arrayBuffer();
    if (r.status !== 200) throw new Error(`one-row read answered ${r.status}`);
    lat.push(performance.now() - t);
  }
}
(async () => {
  if (role === 'large') {
    await Promise.all(Array.from({ length: Number(parallel) }, large));
    console.log(`large reads: ${JSON.stringify(statuses)} (${(bytes / 1e6).toFixed(1)} MB answered); headers after` +
      ` ${mid(firsts)} s (median), whole after ${mid(wholes)} s (median), ${s(Math.max(...wholes))} s (max);` +
      ` the last ended ${s(Date.now() - until)} s after the ${seconds} s`);
    return;
  }
  await small();
  lat.sort((a, b) => a - b);
  const p = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))].toFixed(1);
  console.log(`one-row reads of another user: ${lat.length}, p50 ${p(0.5)} ms, p99 ${p(0.99)} ms, max ${p(1)} ms`);
})();
JS
}
reads large >"$data/large.txt" &
large=$!
reads small
wait "$large"
cat "$data/large.txt"
if [ -r "/proc/$(pgrep -P "$serve" -f quillet-gateway | head -1)/status" ]; then
  grep VmHWM "/proc/$(pgrep -P "$serve" -f quillet-gateway | head -1)/status"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
