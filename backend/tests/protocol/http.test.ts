// The HTTP layer itself: pipelined requests, broken framing and limits, and
// the persistent connection a page's sequence of requests relies on.
import { randomUUID } from 'node:crypto';
import { connect, type Socket } from 'node:net';
import { describe, expect, it } from 'vitest';
import { backendUrl, publishableKey, signedInUser } from './backend';

// Writes `payload` on a fresh connection and collects everything until the
// server closes it or `ms` pass.
function exchange(payload: string | Buffer, ms = 3000): Promise<string> {
  const { hostname, port } = new URL(backendUrl());
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => socket.write(payload));
    let got = '';
    const done = () => {
      socket.destroy();
      resolve(got);
    };
    socket.on('data', (d) => (got += d.toString()));
    socket.on('end', done);
    socket.on('error', reject);
    setTimeout(done, ms);
  });
}

interface Answer {
  status: number;
  headers: Record<string, string>;
  body: string;
}

// One connection, one request at a time, each answer read to the end of the
// length it declares (as a browser does before reusing the connection).
function conversation() {
  const { hostname, port } = new URL(backendUrl());
  const socket: Socket = connect(Number(port), hostname);
  let pending = Buffer.alloc(0);
  let closed = false;
  let wake = () => {};
  socket.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    wake();
  });
  socket.on('close', () => {
    closed = true;
    wake();
  });
  const next = async (): Promise<Answer> => {
    for (;;) {
      const end = pending.indexOf('\r\n\r\n');
      if (end >= 0) {
        const [statusLine, ...lines] = pending.subarray(0, end).toString('latin1').split('\r\n');
        const headers = Object.fromEntries(
          lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]),
        );
        // A length-less answer would leave the browser waiting for the close.
        if (headers['content-length'] === undefined) throw new Error(`no Content-Length: ${statusLine}`);
        const length = Number(headers['content-length']);
        if (pending.length >= end + 4 + length) {
          const body = pending.subarray(end + 4, end + 4 + length).toString();
          pending = pending.subarray(end + 4 + length);
          return { status: Number(statusLine.split(' ')[1]), headers, body };
        }
      }
      if (closed) throw new Error('the connection closed before the answer was complete');
      await new Promise<void>((r) => (wake = r));
    }
  };
  return {
    ask(request: string): Promise<Answer> {
      socket.write(request);
      return next();
    },
    get closed() {
      return closed;
    },
    end: () => socket.destroy(),
  };
}

// Bodies carry no line end, so a status line may follow one directly.
const statuses = (text: string) => [...text.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]));

describe('HTTP/1.1', () => {
  it.each([
    ['a select that is not UTF-8', '/rest/v1/lists?select=%FF', ''],
    ['an order cut inside a character', '/rest/v1/lists?order=title%C3', ''],
    ['a column filter holding a surrogate', '/rest/v1/lists?name=eq.%ED%A0%80', ''],
    ['a profile header that is not UTF-8', '/rest/v1/lists', 'Accept-Profile: \xFFpublic\r\n'],
  ])('answers %s with 400 and a JSON reason', async (_what, path, extra) => {
    const request = `GET ${path} HTTP/1.1\r\nHost: x\r\napikey: ${publishableKey()}\r\n${extra}Connection: close\r\n\r\n`;
    const text = await exchange(Buffer.from(request, 'latin1'));
    expect(statuses(text)).toEqual([400]);
    const body = JSON.parse(text.slice(text.indexOf('\r\n\r\n') + 4));
    expect(body.message).toMatch(/UTF-8/);
  });

  it('answers pipelined requests in order on one connection', async () => {
    const get = (path: string, last = false) =>
      `GET ${path} HTTP/1.1\r\nHost: x\r\napikey: ${publishableKey()}\r\n${last ? 'Connection: close\r\n' : ''}\r\n`;
    const text = await exchange(get('/health') + get('/rest/v1/nope') + get('/auth/v1/settings', true));
    expect(statuses(text)).toEqual([200, 404, 200]);
    expect(text.indexOf('"status":"ok"')).toBeLessThan(text.indexOf('PGRST205'));
  });

  it('answers broken framing with 400 and oversized headers with 431, then closes', async () => {
    expect(statuses(await exchange('GARBAGE\r\n\r\n'))).toEqual([400]);
    const big = `GET /health HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(64 * 1024)}\r\n\r\n`;
    expect(statuses(await exchange(big))).toEqual([431]);
  });

  it('refuses a declared body over the limit before reading it', async () => {
    const text = await exchange('POST /rest/v1/lists HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n{');
    expect(statuses(text)).toEqual([413]);
    expect(text).toContain('PGRST413');
  });

  it('keeps one connection through the exchanges of a sync push, answers and refusals alike', async () => {
    const who = await signedInUser('keepalive');
    const origin = 'http://127.0.0.1:1420';
    const listId = randomUUID();
    const list = JSON.stringify({
      ...{ id: listId, owner_id: who.userId, org_id: null, name: 'Keep-alive', color: null, icon: null },
      ...{ position: 1, updated_at: new Date().toISOString(), deleted_at: null },
    });
    const request = (method: string, path: string, extra: string, body = '') =>
      `${method} ${path} HTTP/1.1\r\nHost: x\r\nOrigin: ${origin}\r\napikey: ${publishableKey()}\r\n` +
      `${extra}${body ? `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` : ''}\r\n${body}`;
    const signedIn = `Authorization: Bearer ${who.session.access_token}\r\n`;
    const byId = `/rest/v1/lists?id=eq.${listId}&select=id`;
    const c = conversation();
    try {
      // Each update goes to a URL of its own, so the page asks before each.
      const preflight = await c.ask(
        `OPTIONS ${byId} HTTP/1.1\r\nHost: x\r\nOrigin: ${origin}\r\nAccess-Control-Request-Method: PATCH\r\n` +
          'Access-Control-Request-Headers: apikey,authorization,content-type,prefer,x-client-info\r\n\r\n',
      );
      expect(preflight.status).toBe(204);
      expect(preflight.headers['access-control-allow-origin']).toBe('*');
      expect(preflight.headers['access-control-allow-methods']).toContain('PATCH');
      expect(preflight.headers['access-control-allow-headers']).toMatch(/apikey.*authorization.*content-type.*prefer/);
      // Long enough for the browsers' own caps (WebKit 10 minutes, Chromium 2 hours).
      expect(Number(preflight.headers['access-control-max-age'])).toBeGreaterThanOrEqual(600);

      const answers = [
        await c.ask(request('PATCH', byId, `${signedIn}Prefer: return=representation\r\n`, '{"name":"Renamed"}')),
        await c.ask(request('POST', '/rest/v1/lists', signedIn, list)),
        await c.ask(request('POST', '/rest/v1/lists', signedIn, list)),
        await c.ask(request('PATCH', byId, `${signedIn}Prefer: return=representation\r\n`, '{"name":"Renamed"}')),
        await c.ask(request('GET', '/rest/v1/lists?select=id', 'Authorization: Bearer not-a-token\r\n')),
        await c.ask(request('GET', '/health', '')),
      ];
      expect(answers.map((a) => a.status)).toEqual([200, 201, 409, 200, 401, 200]);
      expect(answers.map((a) => a.body.slice(0, 60))).toEqual([
        '[]',
        '',
        expect.stringContaining('23505'),
        JSON.stringify([{ id: listId }]),
        expect.stringContaining('PGRST'),
        expect.stringContaining('ok'),
      ]);
      for (const a of [preflight, ...answers]) expect(a.headers.connection ?? '').not.toMatch(/close/i);
      expect(c.closed).toBe(false);
    } finally {
      c.end();
    }
  });
});
