// Connection limits of the gateway: caps per address and in all (realtime
// connections included, for their whole life), realtime connections that
// outlive their use, and what happens at the process's descriptor limit.
import { randomUUID } from 'node:crypto';
import { request } from 'node:http';
import { connect, type Socket } from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { PASSWORD, publishableKey, signedInUser, startExtraGateway } from './backend';

const stops: (() => Promise<void>)[] = [];
const held: Socket[] = [];
const clients: SupabaseClient[] = [];
const sockets: WebSocket[] = [];
afterEach(async () => {
  for (const s of held.splice(0)) s.destroy();
  for (const c of clients.splice(0)) {
    await c.removeAllChannels();
    await c.realtime.disconnect();
  }
  for (const ws of sockets.splice(0)) ws.terminate();
  for (const stop of stops.splice(0)) await stop();
});

// An open connection that sends nothing, from `localAddress` (any 127.x.y.z
// reaches a gateway on 127.0.0.1).
function hold(url: string, localAddress = '127.0.0.1'): Promise<Socket> {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect({ port: Number(port), host: hostname, localAddress }, () => resolve(socket));
    socket.on('error', reject);
    held.push(socket);
  });
}

async function gateway(env: Record<string, string>, launcher: string[] = []) {
  const g = await startExtraGateway(env, launcher);
  stops.push(g.stop);
  return g;
}

// fetch on a new connection from `localAddress` each time (the global
// fetch would reuse a pooled connection already admitted).
function freshFetch(localAddress: string): typeof fetch {
  return (input, init) =>
    new Promise<Response>((resolve, reject) => {
      const headers = Object.fromEntries(new Headers(init?.headers).entries());
      const req = request(
        String(input instanceof Request ? input.url : input),
        { method: init?.method ?? 'GET', headers, agent: false, localAddress },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => {
            const h = new Headers();
            for (const [k, v] of Object.entries(res.headers)) if (typeof v === 'string') h.set(k, v);
            resolve(new Response(Buffer.concat(chunks), { status: res.statusCode, headers: h }));
          });
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      if (typeof init?.body === 'string') req.write(init.body);
      req.end();
    });
}

const fresh = (url: string, localAddress = '127.0.0.2') => freshFetch(localAddress)(`${url}/health`);

// The gateway accepts in the background; a connection counts once accepted,
// which a request on it proves.
async function holdAccepted(url: string, n: number, localAddress = '127.0.0.1'): Promise<void> {
  for (let i = 0; i < n; i++) {
    const s = await hold(url, localAddress);
    await new Promise<void>((resolve, reject) => {
      s.once('data', () => resolve());
      s.once('error', reject);
      s.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
    });
  }
}

describe('connection caps', () => {
  it('refuses an address past its cap with a 503 the client library shows, and admits it again once it closes some', async () => {
    const g = await gateway({ QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '4', QUILLET_MAX_CONNECTIONS: '100' });
    // Not from 127.0.0.1: the pooled connection of the start-up check counts there.
    await holdAccepted(g.url, 4, '127.0.0.2');

    const refused = await fresh(g.url);
    expect(refused.status).toBe(503);
    expect(refused.headers.get('retry-after')).toBe('1');
    expect((await refused.json()).message).toMatch(/Too many connections/);

    const client = createClient(g.url, publishableKey(), {
      auth: { persistSession: false },
      global: { fetch: freshFetch('127.0.0.2') },
      realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
    });
    const { error } = await client.from('lists').select('id');
    expect(error?.message).toMatch(/Too many connections/);

    // Another address is not affected.
    await holdAccepted(g.url, 1, '127.0.0.3');
    expect((await fresh(g.url, '127.0.0.3')).status).toBe(200);

    held.shift()!.destroy();
    let after = await fresh(g.url);
    // The close reaches the gateway a moment after destroy() returns.
    while (after.status === 503) after = await fresh(g.url);
    expect(after.status).toBe(200);
  });

  it('refuses past the total cap whatever the address', async () => {
    const g = await gateway({ QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '100', QUILLET_MAX_CONNECTIONS: '4' });
    // Four at most are admitted (the start-up check's pooled connection may be
    // one of them), so the sixth connection is refused.
    await holdAccepted(g.url, 2, '127.0.0.2');
    await holdAccepted(g.url, 2, '127.0.0.3');
    await holdAccepted(g.url, 1, '127.0.0.4');
    const refused = await fresh(g.url, '127.0.0.5');
    expect(refused.status).toBe(503);
    expect((await refused.json()).message).toMatch(/Too many connections/);
  });
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers `want` or `ms` pass; answers the last value.
async function eventually<T>(probe: () => Promise<T>, want: T, ms = 10_000): Promise<T> {
  const until = Date.now() + ms;
  let got = await probe();
  while (got !== want && Date.now() < until) {
    await sleep(50);
    got = await probe();
  }
  return got;
}

// A client of the pinned library whose realtime socket comes from `localAddress`.
function realtimeClient(url: string, localAddress: string, heartbeatIntervalMs?: number): SupabaseClient {
  class FromAddress extends WebSocket {
    constructor(address: string, protocols?: string | string[]) {
      super(address, protocols, { localAddress });
    }
  }
  const client = createClient(url, publishableKey(), {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: FromAddress as unknown as typeof globalThis.WebSocket, heartbeatIntervalMs },
  });
  clients.push(client);
  return client;
}

// The front end's channel; `statuses` collects what its callback hears.
function subscribe(client: SupabaseClient, onChange: () => void = () => {}) {
  const statuses: string[] = [];
  client
    .channel('quillet')
    .on('postgres_changes', { event: '*', schema: 'public' }, onChange)
    .subscribe((status) => statuses.push(status));
  const reached = (status: string, ms = 10_000) =>
    eventually(async () => statuses.includes(status), true, ms).then((ok) => {
      if (!ok) throw new Error(`no ${status} in time (heard ${statuses.join(', ')})`);
    });
  return { statuses, reached };
}

// A plain websocket: how an upgrade was answered, and how the socket closed.
function rawSocket(url: string, localAddress = '127.0.0.1', apikey = publishableKey()) {
  const ws = new WebSocket(`${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${apikey}&vsn=2.0.0`, {
    localAddress,
  });
  sockets.push(ws);
  const opened = new Promise<{ status: number; retryAfter?: string }>((resolve, reject) => {
    ws.once('open', () => resolve({ status: 101 }));
    ws.once('unexpected-response', (_req, res) => {
      resolve({ status: res.statusCode ?? 0, retryAfter: res.headers['retry-after'] as string | undefined });
      res.resume();
    });
    ws.once('error', reject);
  });
  const closed = new Promise<{ code: number; reason: string }>((resolve) =>
    ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() })),
  );
  const send = (frame: unknown[]) => ws.send(JSON.stringify(frame));
  return { ws, opened, closed, send };
}

describe('realtime connections under the caps', () => {
  it('hold a place of their address for their whole life, and a socket refused at the cap gets in once one closes', async () => {
    const g = await gateway({ QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '3', QUILLET_MAX_CONNECTIONS: '100' });
    const from = '127.0.0.2';
    const open = [1, 2, 3].map(() => realtimeClient(g.url, from));
    for (const c of open) await subscribe(c).reached('SUBSCRIBED');

    // Upgraded long ago, still counted.
    expect((await fresh(g.url, from)).status).toBe(503);
    const plain = rawSocket(g.url, from);
    expect(await plain.opened).toEqual({ status: 503, retryAfter: '1' });

    // The client library hears a channel error and keeps reconnecting.
    const late = subscribe(realtimeClient(g.url, from));
    await late.reached('CHANNEL_ERROR');
    expect(late.statuses).not.toContain('SUBSCRIBED');

    await open[0].realtime.disconnect();
    await late.reached('SUBSCRIBED', 20_000);
  });

  it('give their place back when the upgrade is refused', async () => {
    const g = await gateway({ QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '2', QUILLET_MAX_CONNECTIONS: '100' });
    const from = '127.0.0.3';
    for (let i = 0; i < 5; i++) expect((await rawSocket(g.url, from, 'not-the-key').opened).status).toBe(401);
    expect(await eventually(async () => (await fresh(g.url, from)).status, 200)).toBe(200);
  });
});

describe('realtime connections that outlive their use', () => {
  it('closes sockets without a channel and silent ones, never a subscribed page', async () => {
    const g = await gateway({ QUILLET_REALTIME_IDLE_SECONDS: '2', QUILLET_REALTIME_SILENCE_SECONDS: '8' });

    // The app: signed in, subscribed, heartbeating every 2 s (the client
    // itself gives up on a reply after one interval, so not shorter).
    const user = await signedInUser('live');
    const app = realtimeClient(g.url, '127.0.0.1', 2000);
    const { error } = await app.auth.signInWithPassword({ email: user.email, password: PASSWORD });
    expect(error).toBeNull();
    let changes = 0;
    const feed = subscribe(app, () => changes++);
    await feed.reached('SUBSCRIBED');
    const subscribedAt = Date.now();

    // Heartbeats only: with no channel, after leaving the last one, or with a
    // channel joined by the publishable key alone (anyone can open such
    // sockets, so they keep no place).
    const heartbeating = async (channel: 'none' | 'left' | 'anonymous') => {
      const s = rawSocket(g.url);
      await s.opened;
      if (channel !== 'none') s.send(['1', '1', 'realtime:x', 'phx_join', { config: { postgres_changes: [] } }]);
      if (channel === 'left') s.send(['1', '2', 'realtime:x', 'phx_leave', {}]);
      const beat = setInterval(() => s.send([null, 'hb', 'phoenix', 'heartbeat', {}]), 300);
      const closed = await s.closed;
      clearInterval(beat);
      return closed;
    };
    // Joined signed in, then silent but for rejoining, as a client does,
    // when the channel is errored (another suite's ending of every change
    // feed of the cluster does that).
    const silent = async () => {
      const s = rawSocket(g.url);
      await s.opened;
      const join = () =>
        s.send([
          '1',
          '1',
          'realtime:x',
          'phx_join',
          { config: { postgres_changes: [] }, access_token: user.session.access_token },
        ]);
      s.ws.on('message', (data) => {
        if ((JSON.parse(String(data)) as unknown[])[3] === 'phx_error') join();
      });
      join();
      return s.closed;
    };
    // Joined with the publishable key, then given the user's token (what
    // the client library does when the sign-in lands after the join); it
    // rejoins an errored channel with that token, as the client does.
    const upgraded = rawSocket(g.url);
    await upgraded.opened;
    upgraded.send(['1', '1', 'realtime:x', 'phx_join', { config: { postgres_changes: [] } }]);
    upgraded.send(['1', '2', 'realtime:x', 'access_token', { access_token: user.session.access_token }]);
    const config = { postgres_changes: [] };
    upgraded.ws.on('message', (data) => {
      if ((JSON.parse(String(data)) as unknown[])[3] === 'phx_error')
        upgraded.send(['1', '3', 'realtime:x', 'phx_join', { config, access_token: user.session.access_token }]);
    });
    const upgradedBeat = setInterval(() => upgraded.send([null, 'hb', 'phoenix', 'heartbeat', {}]), 300);
    const [noChannel, leftAll, anon, quiet] = await Promise.all([
      heartbeating('none'),
      heartbeating('left'),
      heartbeating('anonymous'),
      silent(),
    ]);
    const idle = { code: 1000, reason: 'no signed-in channel joined for 2 s' };
    expect(noChannel).toEqual(idle);
    expect(leftAll).toEqual(idle);
    expect(anon).toEqual(idle);
    expect(quiet).toEqual({ code: 1000, reason: 'nothing heard for 8 s' });
    clearInterval(upgradedBeat);
    expect(upgraded.ws.readyState).toBe(WebSocket.OPEN);

    // Past both limits, the app's channel is still joined and hears changes.
    await sleep(Math.max(0, subscribedAt + 9000 - Date.now()));
    expect(feed.statuses).toEqual(['SUBSCRIBED']);
    const { error: insertError } = await app.from('lists').insert({
      id: randomUUID(),
      owner_id: user.userId,
      name: 'Still live',
      position: 1,
      updated_at: new Date().toISOString(),
    });
    expect(insertError).toBeNull();
    expect(await eventually(async () => changes > 0, true)).toBe(true);
  });
});

// CPU time (user + system) of a process, in clock ticks.
function cpuTicks(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

const openDescriptors = (pid: number) => readdirSync(`/proc/${pid}/fd`).length;

describe('at the descriptor limit', () => {
  it('backs off instead of spinning, and accepts again once connections close', async () => {
    const limit = 64;
    const g = await gateway({ QUILLET_IO_THREADS: '2', QUILLET_DB_POOL: '2', QUILLET_MAX_CONNECTIONS: '1000' }, [
      'prlimit',
      `--nofile=${limit}:${limit}`,
      '--',
    ]);
    expect(openDescriptors(g.pid)).toBeLessThan(limit - 8);
    // More than the descriptors left: the rest wait in the listen backlog.
    for (let i = 0; i < limit + 16; i++) await hold(g.url);
    while (openDescriptors(g.pid) < limit) await new Promise((r) => setTimeout(r, 50));

    // A spinning accept loop burns a whole core: about 100 ticks a second.
    const before = cpuTicks(g.pid);
    await new Promise((r) => setTimeout(r, 1000));
    expect(cpuTicks(g.pid) - before).toBeLessThan(20);

    for (const s of held.splice(0)) s.destroy();
    const after = await fresh(g.url);
    expect(after.status).toBe(200);
  });
});
