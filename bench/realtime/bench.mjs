// Realtime delivery benchmark against a running local backend.
//
//   node bench/realtime/bench.mjs --url http://127.0.0.1:PORT --secret-file DIR/jwt-secret --pg DIR/pg
//
// Opens BENCH_CONNECTIONS WebSocket connections (default 1000), each joined to
// the "quillet" channel as a user of its own (BENCH_USERS distinct users). One
// more user writes to a list through REST (its account is made in the
// cluster of --pg); with BENCH_AUDIENCE=N the list belongs to an
// organisation whose admins are the first N users, so every change is read back under row-level
// security as each of them and delivered to them all. The time from sending
// each write to its event arriving on a subscribed connection is the delivery
// latency. Reports p50/p99/max and how many connections were still joined and
// answering heartbeats at the end.
import { execFileSync } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const base = arg('url');
const secret = readFileSync(arg('secret-file'), 'utf8').trim();
const apikey =
  process.env.QUILLET_PUBLISHABLE_KEY ||
  JSON.parse(readFileSync(new URL('../../backend/local-service.json', import.meta.url), 'utf8')).publishableKey;
const connections = Number(process.env.BENCH_CONNECTIONS || 1000);
const users = Number(process.env.BENCH_USERS || connections);
const writes = Number(process.env.BENCH_WRITES || 300);
const audience = Number(process.env.BENCH_AUDIENCE || 0);
const pgDir = arg('pg');
const watchers = 4; // the writer's own subscribed connections
if (audience > Math.min(users, connections)) throw new Error('BENCH_AUDIENCE cannot exceed the users');
if (!base || !secret || !pgDir) throw new Error('usage: bench.mjs --url URL --secret-file FILE --pg DIR');

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
function token(sub) {
  const now = Math.floor(Date.now() / 1000);
  const body = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({
    sub,
    role: 'authenticated',
    aud: 'authenticated',
    email: `${sub}@bench.invalid`,
    session_id: randomUUID(),
    iat: now,
    exp: now + 3600,
  })}`;
  return `${body}.${createHmac('sha256', secret).update(body).digest('base64url')}`;
}

const wsUrl = `${base.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(apikey)}&vsn=2.0.0`;
const join = (jwt) => [
  '1',
  '1',
  'realtime:quillet',
  'phx_join',
  {
    config: {
      broadcast: { ack: false, self: false },
      presence: { key: '', enabled: false },
      postgres_changes: [{ event: '*', schema: 'public' }],
      private: false,
    },
    access_token: jwt,
  },
];

// Opens one joined connection; onEvent gets each postgres_changes payload.
function open(jwt, onEvent) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsUrl);
    const state = { ws, joined: false, heartbeats: 0, closed: false, upTo: -1 };
    ws.on('open', () => ws.send(JSON.stringify(join(jwt))));
    ws.on('message', (raw) => {
      const [, ref, , event, payload] = JSON.parse(raw.toString());
      if (event === 'phx_reply' && ref === '1') {
        if (payload.status === 'ok') {
          state.joined = true;
          resolve(state);
        } else reject(new Error(`join refused: ${JSON.stringify(payload)}`));
      } else if (event === 'phx_reply') {
        state.heartbeats++;
      } else if (event === 'postgres_changes') {
        onEvent?.(payload, state);
      }
    });
    ws.on('error', reject);
    ws.on('close', () => {
      state.closed = true;
    });
  });
}

async function inBatches(n, size, fn) {
  const out = [];
  for (let i = 0; i < n; i += size)
    out.push(...(await Promise.all(Array.from({ length: Math.min(size, n - i) }, (_, j) => fn(i + j)))));
  return out;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

const userIds = Array.from({ length: users }, () => randomUUID());
const tokens = userIds.map(token);
const writer = randomUUID();
const writerJwt = token(writer);
// Write i renames the list to "w<i>". A connection has learnt of write i
// once an event shows that name or a later one: the server may fold a burst
// of changes to one row into one event carrying its newest state.
const sentAt = [];
const latencies = [];
const onEvent = (p, state) => {
  const m = /^w(\d+)$/.exec(p.data?.record?.name ?? '');
  if (!m) return;
  const now = performance.now();
  for (let i = state.upTo + 1; i <= Number(m[1]); i++) latencies.push(now - sentAt[i]);
  state.upTo = Math.max(state.upTo, Number(m[1]));
};

// The writer's account (the service refuses writes of accounts that do not
// exist) and, with an audience, the organisation and its admins are made
// directly in the database.
const orgId = audience ? randomUUID() : null;
const people = [writer, ...userIds.slice(0, audience)];
execFileSync(
  new URL('../../backend/scripts/cluster.sh', import.meta.url).pathname,
  ['psql', pgDir, '-q', '-v', 'ON_ERROR_STOP=1'],
  {
    input: `
    insert into auth.users (id, email, email_confirmed_at)
      select x::uuid, x || '@bench.invalid', now() from unnest(array['${people.join("','")}']) x;
    ${
      audience
        ? `insert into public.organizations (id, name, created_by) values ('${orgId}', 'bench', '${writer}');
    insert into public.org_members (org_id, user_id, role)
      select '${orgId}', x::uuid, 'admin' from unnest(array['${people.slice(1).join("','")}']) x;`
        : ''
    }
  `,
  },
);

const t0 = performance.now();
const crowd = await inBatches(connections, 100, (i) =>
  open(tokens[i % users], i % users < audience ? onEvent : undefined),
);
const openMs = performance.now() - t0;
const own = await Promise.all(Array.from({ length: watchers }, () => open(writerJwt, onEvent)));

const rest = (method, path, body) =>
  fetch(`${base}/rest/v1/${path}`, {
    method,
    headers: { apikey, authorization: `Bearer ${writerJwt}`, 'content-type': 'application/json' },
    body: body && JSON.stringify(body),
  });
const listId = randomUUID();
const created = await rest('POST', 'lists', {
  id: listId,
  owner_id: writer,
  org_id: orgId,
  name: 'bench',
  color: null,
  icon: null,
  position: 1,
  updated_at: new Date().toISOString(),
  deleted_at: null,
});
if (!created.ok) throw new Error(`cannot create the list: ${created.status} ${await created.text()}`);
await new Promise((r) => setTimeout(r, 300));
latencies.length = 0;

for (let i = 0; i < writes; i++) {
  const name = `w${i}`;
  sentAt[i] = performance.now();
  const res = await rest('PATCH', `lists?id=eq.${listId}`, { name, updated_at: new Date().toISOString() });
  if (!res.ok) throw new Error(`write ${i} failed: ${res.status} ${await res.text()}`);
  await new Promise((r) => setTimeout(r, 10));
}
await new Promise((r) => setTimeout(r, 1000));

// Everyone still there? One heartbeat round over every connection.
const all = [...crowd, ...own];
await Promise.all(all.map((s) => s.ws.send(JSON.stringify([null, 'hb', 'phoenix', 'heartbeat', {}]))));
await new Promise((r) => setTimeout(r, 1500));
const alive = all.filter((s) => !s.closed && s.heartbeats > 0).length;
// The gateway's memory while it holds them all (run.sh passes its pid).
const gatewayPid = arg('gateway-pid');
const rssMiB = gatewayPid
  ? Math.round(Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${gatewayPid}/status`, 'utf8'))?.[1] ?? 0) / 1024)
  : null;

const sorted = [...latencies].sort((a, b) => a - b);
const listeners = watchers + crowd.filter((_, i) => i % users < audience).length;
const expected = writes * listeners;
const report = {
  connections: all.length,
  distinct_users: users + 1,
  receiving_each_change: listeners,
  connect_and_join_ms: Math.round(openMs),
  held_and_answering: alive,
  gateway_rss_mib: rssMiB,
  deliveries_expected: expected,
  deliveries_seen: latencies.length,
  latency_ms: latencies.length
    ? { p50: +pct(sorted, 50).toFixed(2), p99: +pct(sorted, 99).toFixed(2), max: +sorted[sorted.length - 1].toFixed(2) }
    : null,
};
console.log(JSON.stringify(report, null, 2));
for (const s of all) s.ws.terminate();
const ok = alive === all.length && latencies.length === expected && report.latency_ms.p99 <= 100;
console.log(
  ok ? 'realtime bench: targets met (p99 <= 100 ms, all connections held)' : 'realtime bench: TARGETS MISSED',
);
process.exit(ok ? 0 : 1);
