// The HTTP layer itself: pipelined requests, broken framing and limits.
import { connect } from 'node:net';
import { describe, expect, it } from 'vitest';
import { backendUrl, publishableKey } from './backend';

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
});
