// Connection limits of the gateway: caps per address and in all, and what
// happens at the process's descriptor limit.
import { request } from 'node:http';
import { connect, type Socket } from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { publishableKey, startExtraGateway } from './backend';

const stops: (() => Promise<void>)[] = [];
const held: Socket[] = [];
afterEach(async () => {
  for (const s of held.splice(0)) s.destroy();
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
