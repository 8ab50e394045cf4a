#!/usr/bin/env bash
# A third user's one-row read latency while two users run slow filters over
# their own tasks, each on 8 keep-alive connections: first nothing (quiet),
# then `ilike` with 9,000 wildcards (--wildcards), then the costliest pattern
# the gateway lets through (256 bytes, 8 wildcards) over titles made to suit
# it. Each phase lasts --seconds, on loopback, and stops by itself.
#
#   bench/gateway/slow-callers.sh [--seconds N] [--rows N] [--wildcards N]
#
# Uses the test build of the gateway unless QUILLET_GATEWAY names another
# binary (an older build, to compare).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=15 rows=20000 wildcards=9000
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [--seconds N] [--rows N] [--wildcards N]" >&2; exit 2; }
  case "$1" in
    --seconds) seconds=$2 ;;
    --rows) rows=$2 ;;
    --wildcards) wildcards=$2 ;;
    *) echo "usage: $0 [--seconds N] [--rows N] [--wildcards N]" >&2; exit 2 ;;
  esac
  shift 2
done
PSQL=${QUILLET_PG_BIN:-/usr/lib/postgresql/15/bin}/psql
. "$root/bench/backend.sh"
use_gateway test
QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key start_backend

a=$(signup a@example.com) b=$(signup b@example.com) c=$(signup c@example.com)

# The rows are made inside the database, as their owner, under row-level
# security: titles of 200 letters of two kinds, which the patterns below
# match only after trying many ways.
conninfo=$("$root/backend/scripts/cluster.sh" conninfo "$data/pg" authenticator)
fill() { # user rows
  "$PSQL" -q -o /dev/null -v ON_ERROR_STOP=1 "$conninfo" <<SQL
BEGIN;
SELECT set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true);
INSERT INTO public.lists VALUES ('$1', '$1', NULL, 'Bench', NULL, NULL, 1, '2026-01-01T00:00:00.000Z', NULL);
INSERT INTO public.tasks (id, list_id, title, important, created_by, position, updated_at)
  SELECT gen_random_uuid(), '$1', translate(substr(repeat(md5(i::text), 7), 1, 200), '0123456789abcdef', 'aaaaaaaabbbbbbbb'),
         false, '$1', i, '2026-01-01T00:00:00.000Z'
  FROM generate_series(1, $2) i;
COMMIT;
SQL
}
fill "$(field "$a" user.id)" "$rows"
fill "$(field "$b" user.id)" "$rows"
fill "$(field "$c" user.id)" 1

node - "$url" "$key" "$(field "$a" access_token)" "$(field "$b" access_token)" "$(field "$c" access_token)" \
  "$(field "$c" user.id)" "$seconds" "$wildcards" <<'JS'
const [url, key, aToken, bToken, cToken, cList, seconds, wildcards] = process.argv.slice(2);
const get = (token, path) =>
  fetch(`${url}/rest/v1/${path}`, { headers: { apikey: key, authorization: `Bearer ${token}` } });
const phases = [
  ['quiet', null],
  [`${wildcards} wildcards`, '*a'.repeat(Number(wildcards) / 2) + '*c'],
  ['256 bytes, 8 wildcards', '*a*b*a*b*a*b*a*' + 'ab'.repeat(120) + 'c'],
];
(async () => {
  for (const [name, pattern] of phases) {
    const until = Date.now() + Number(seconds) * 1000;
    const statuses = {};
    const slow = async (token) => {
      while (Date.now() < until) {
        const r = await get(token, `tasks?select=id&title=ilike.${pattern}`);
        await r.arrayBuffer();
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
      }
    };
    const lat = [];
    const reads = async () => {
      while (Date.now() < until) {
        const t = performance.now();
        const r = await get(cToken, `tasks?select=*&list_id=eq.${cList}`);
        await r.arrayBuffer();
        if (r.status !== 200) throw new Error(`one-row read answered ${r.status}`);
        lat.push(performance.now() - t);
      }
    };
    const attackers = pattern ? [aToken, bToken].flatMap((t) => Array.from({ length: 8 }, () => slow(t))) : [];
    await Promise.all([reads(), ...attackers]);
    lat.sort((x, y) => x - y);
    const p = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))].toFixed(1);
    console.log(
      `${name.padEnd(24)} third user: ${String(lat.length).padStart(6)} reads, p50 ${p(0.5)} ms, p99 ${p(0.99)} ms,` +
        ` max ${p(1)} ms` + (pattern ? `; attackers' answers ${JSON.stringify(statuses)}` : ''),
    );
  }
})();
JS
echo "gateway: $QUILLET_GATEWAY; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
