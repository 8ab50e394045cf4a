import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import { connect, type Socket } from 'node:net';
import path from 'node:path';
import { startWebEdition, type WebEdition } from './web-edition';

// The built dist/ through the real server: what a browser gets at each kind
// of address.
describe('web edition server', () => {
  let site: WebEdition;
  const dist = path.resolve('dist');
  const page = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
  beforeAll(async () => {
    site = await startWebEdition(dist);
  });
  afterAll(() => site.close());

  it('serves the page at the root and at addresses inside the app, uncached', async () => {
    for (const address of ['/', '/?forgot=a%40b.example', '/lists/abc']) {
      const r = await fetch(site.origin + address);
      expect(r.status, address).toBe(200);
      expect(r.headers.get('cache-control'), address).toBe('no-store');
      expect(await r.text(), address).toBe(page);
    }
  });

  it('serves the hashed build files for good and a missing one as 404', async () => {
    const script = /src="\.?\/(assets\/[^"]+\.js)"/.exec(page)?.[1];
    expect(script).toBeTruthy();
    const r = await fetch(`${site.origin}/${script}`);
    expect(r.status).toBe(200);
    expect(r.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
    expect(r.headers.get('cache-control')).toBe('public, max-age=31536000, immutable');

    const gone = await fetch(`${site.origin}/assets/index-0000000.js`);
    expect(gone.status).toBe(404);
    expect(await gone.text()).not.toContain('<html');
  });
});

// Connection handling shared with the gateway: caps, and a paused accept
// loop at the descriptor limit.
describe('web edition server connections', () => {
  const dist = path.resolve('dist');
  const held: Socket[] = [];
  const sites: WebEdition[] = [];
  afterEach(async () => {
    for (const s of held.splice(0)) s.destroy();
    for (const s of sites.splice(0)) await s.close();
  });

  const hold = (origin: string, localAddress = '127.0.0.1') =>
    new Promise<Socket>((resolve, reject) => {
      const { hostname, port } = new URL(origin);
      const socket = connect({ port: Number(port), host: hostname, localAddress }, () => resolve(socket));
      socket.on('error', reject);
      held.push(socket);
    });

  // CPU time (user + system) of a process, in clock ticks.
  const cpuTicks = (pid: number) => {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  };
  const openDescriptors = (pid: number) => fs.readdirSync(`/proc/${pid}/fd`).length;

  it('backs off instead of spinning at the descriptor limit, and serves again once connections close', async () => {
    const limit = 64;
    const site = await startWebEdition(dist, {
      launcher: ['prlimit', `--nofile=${limit}:${limit}`, '--'],
      env: { QUILLET_MAX_CONNECTIONS: '1000', QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '1000' },
    });
    sites.push(site);
    for (let i = 0; i < limit + 16; i++) await hold(site.origin);
    while (openDescriptors(site.pid) < limit) await new Promise((r) => setTimeout(r, 50));

    // A spinning accept loop burns a whole core on an idle machine (about 100
    // ticks a second) and still more than 10 on a busy one; a paused one
    // wakes at most once a second.
    const before = cpuTicks(site.pid);
    await new Promise((r) => setTimeout(r, 2000));
    expect(cpuTicks(site.pid) - before).toBeLessThan(6);

    for (const s of held.splice(0)) s.destroy();
    const r = await fetch(`${site.origin}/version.json`);
    expect(r.status).toBe(200);
  });

  it('answers past the cap of an address with a 503, and other addresses as usual', async () => {
    const site = await startWebEdition(dist, { env: { QUILLET_MAX_CONNECTIONS_PER_ADDRESS: '3' } });
    sites.push(site);
    for (let i = 0; i < 3; i++) await hold(site.origin, '127.0.0.2');
    const refused = await new Promise<string>((resolve, reject) => {
      const s = connect({ port: Number(new URL(site.origin).port), host: '127.0.0.1', localAddress: '127.0.0.2' });
      held.push(s);
      let got = '';
      s.on('connect', () => s.write('GET / HTTP/1.1\r\nHost: x\r\n\r\n'));
      s.on('data', (d) => (got += d));
      s.on('end', () => resolve(got));
      s.on('error', reject);
    });
    expect(refused).toMatch(/^HTTP\/1\.1 503 /);
    expect(refused).toMatch(/\r\nRetry-After: 1\r\n/i);
    expect((await fetch(`${site.origin}/version.json`)).status).toBe(200);
  });

  it('refuses a bad setting in plain words', async () => {
    await expect(startWebEdition(dist, { env: { QUILLET_MAX_CONNECTIONS: 'many' } })).rejects.toThrow(
      /QUILLET_MAX_CONNECTIONS.*"many"/,
    );
  });
});
