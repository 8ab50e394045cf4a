#!/usr/bin/env bash
# Another user's sign-in latency while one signed-in user keeps --parallel
# password changes in flight (each sent with the current password, so each
# costs one bcrypt check at the deployed cost), first with nothing else
# running. Each phase lasts --seconds, on loopback, and stops by itself.
#
#   bench/gateway/password-work.sh [--seconds N] [--parallel N]
#
# Uses the test build of the gateway unless QUILLET_GATEWAY names another
# binary (an older build, to compare); QUILLET_* settings in the environment
# reach it (QUILLET_BCRYPT_COST: 10 unless given).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=15 parallel=256
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [--seconds N] [--parallel N]" >&2; exit 2; }
  case "$1" in
    --seconds) seconds=$2 ;;
    --parallel) parallel=$2 ;;
    *) echo "usage: $0 [--seconds N] [--parallel N]" >&2; exit 2 ;;
  esac
  shift 2
done
. "$root/bench/backend.sh"
use_gateway test
# The two users come from different addresses, as a balancer on loopback
# forwards them.
QUILLET_BCRYPT_COST=${QUILLET_BCRYPT_COST:-10} QUILLET_EMAIL_CONFIRMATION=off QUILLET_PUBLISHABLE_KEY=$key \
  QUILLET_SIGNIN_PER_MIN=${QUILLET_SIGNIN_PER_MIN:-1000000} QUILLET_TRUSTED_PROXIES=127.0.0.1 start_backend

busy=$(signup busy@example.com)
signup other@example.com >/dev/null

# The two users run in separate processes, so the busy one's own handling of
# its answers does not count toward the other's latency.
run() { # role busy
  node - "$1" "$2" "$url" "$key" "$(field "$busy" access_token)" "$seconds" <<'JS'
const [role, busy, url, key, token, seconds] = process.argv.slice(2);
const json = { apikey: key, 'content-type': 'application/json' };
const until = Date.now() + Number(seconds) * 1000;
const signIn = () =>
  fetch(`${url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { ...json, 'x-forwarded-for': '198.51.100.2' },
    body: JSON.stringify({ email: 'other@example.com', password: 'bench-password' }),
  });
const change = () =>
  fetch(`${url}/auth/v1/user`, {
    method: 'PUT',
    headers: { ...json, authorization: `Bearer ${token}`, 'x-forwarded-for': '198.51.100.1' },
    body: JSON.stringify({ password: 'bench-password' }),
  });
(async () => {
  if (role === 'busy') {
    const statuses = {};
    const changes = async () => {
      while (Date.now() < until) {
        const r = await change();
        await r.arrayBuffer();
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
      }
    };
    await Promise.all(Array.from({ length: Number(busy) }, changes));
    console.log(`  the changes answered ${JSON.stringify(statuses)}`);
    return;
  }
  const lat = [];
  while (Date.now() < until) {
    const t = performance.now();
    const r = await signIn();
    await r.arrayBuffer();
    if (r.status !== 200) throw new Error(`sign-in answered ${r.status}`);
    lat.push(performance.now() - t);
  }
  lat.sort((x, y) => x - y);
  const p = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))].toFixed(1);
  console.log(
    `${busy.padStart(4)} changes in flight: other user's sign-ins ${String(lat.length).padStart(4)},` +
      ` p50 ${p(0.5)} ms, p99 ${p(0.99)} ms, max ${p(1)} ms`,
  );
})();
JS
}
run other 0
run busy "$parallel" >"$data/busy.txt" &
changes=$!
run other "$parallel"
wait "$changes"
cat "$data/busy.txt"
echo "gateway: $QUILLET_GATEWAY; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
