import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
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
