// The web edition's own files as the real server hands them to a browser:
// the page's head, the manifest, the icons and the build stamp.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { launchBrowser } from './browser';
import { startWebEdition, type WebEdition } from './web-edition';
import { refuseBackend } from './no-backend';

let site: WebEdition;
let browser: Browser;
const dist = path.resolve('dist');

beforeAll(async () => {
  [site, browser] = await Promise.all([startWebEdition(dist), launchBrowser()]);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

/** Width and height from a PNG's header, and whether it has an alpha channel. */
function pngInfo(bytes: Buffer) {
  expect(bytes.subarray(1, 4).toString('latin1')).toBe('PNG');
  const colourType = bytes[25];
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), alpha: colourType === 4 || colourType === 6 };
}

describe('web edition files', () => {
  it('has the head in order, every module loaded with anonymous cross-origin mode', async () => {
    const html = await (await fetch(`${site.origin}/`)).text();
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const elements = [...head.matchAll(/<(meta|link|title|script)\b([^>]*)>/g)].map(([, tag, attrs]) => {
      const attr = (name: string) => new RegExp(`\\b${name}="([^"]*)"`).exec(attrs)?.[1];
      if (tag === 'meta')
        return `meta ${attr('charset') ? `charset=${attr('charset')}` : `${attr('name')}=${attr('content')}${attr('media') ? ` ${attr('media')}` : ''}`}`;
      if (tag === 'title') return 'title';
      if (tag === 'script') return `script ${attr('type')} ${/\bcrossorigin\b/.test(attrs) ? 'anonymous' : 'no-cors'}`;
      const chunk = /assets\/(.+)-[\w-]{8}\.(js|css)$/.exec(attr('href') ?? '')?.[1];
      return `link ${attr('rel')} ${chunk ?? attr('href')}${/\bcrossorigin\b/.test(attrs) ? ' anonymous' : ''}${attr('type') ? ` ${attr('type')}` : ''}`;
    });
    const preloads = elements.filter((e) => e.startsWith('link modulepreload'));
    expect(elements.filter((e) => !e.startsWith('link modulepreload'))).toEqual([
      'meta charset=UTF-8',
      'meta viewport=width=device-width, initial-scale=1.0, viewport-fit=cover',
      'meta theme-color=#f5f6fa (prefers-color-scheme: light)',
      'meta theme-color=#101118 (prefers-color-scheme: dark)',
      'meta apple-mobile-web-app-capable=yes',
      'meta mobile-web-app-capable=yes',
      'meta apple-mobile-web-app-status-bar-style=default',
      'meta apple-mobile-web-app-title=Quillet',
      'link icon /icon.svg image/svg+xml',
      'link apple-touch-icon /apple-touch-icon.png',
      'link manifest /manifest.webmanifest',
      'title',
      'script module anonymous',
      'link stylesheet index anonymous',
    ]);
    // The preloads sit between the main script and the stylesheet, one per
    // role; code the first page shares with lazily loaded screens (the store,
    // the dialogs' focus handling, version comparison) comes as chunks of its own.
    expect(elements.indexOf(preloads[0])).toBe(elements.indexOf('script module anonymous') + 1);
    expect(preloads.map((p) => p.split(' ')[2]).sort()).toEqual(
      [
        'client',
        'focusTrap',
        'react-dom',
        'rolldown-runtime',
        'store',
        'supabase',
        'telemetry',
        'ui',
        'versions',
      ].sort(),
    );
    expect(preloads.every((p) => p.endsWith(' anonymous'))).toBe(true);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  // What the first page fetches before it can load: the main script and its
  // preloads. Screens and code not shown first are modules of their own,
  // fetched when first used; the backend library's file storage, which the
  // app never uses, is not built at all.
  it.each([
    ['the sign-in screen', 'Your tasks stay on this device until you sign in.', true],
    ['the password dialog', 'Save password', true],
    ["the pickers' date formatting", 'Format string contains an unescaped latin alphabet character', true],
    ["the date library's Greek locale", 'Ιανουάριος', true],
    ["the backend library's file storage", '/object/move', false],
  ])('leaves %s out of the modules the first page loads', async (_, marker, built) => {
    const html = await (await fetch(`${site.origin}/`)).text();
    const modules = [
      ...html.matchAll(/<(?:script type="module"[^>]*src|link rel="modulepreload"[^>]*href)="([^"]+)"/g),
    ];
    expect(modules.length).toBeGreaterThan(1);
    for (const [, file] of modules) expect(await (await fetch(site.origin + file)).text()).not.toContain(marker);
    const all = fs.readdirSync(path.join(dist, 'assets')).filter((f) => f.endsWith('.js'));
    expect(all.some((f) => fs.readFileSync(path.join(dist, 'assets', f), 'utf8').includes(marker))).toBe(built);
  });

  it('serves the manifest with its fields as application/manifest+json', async () => {
    const r = await fetch(`${site.origin}/manifest.webmanifest`);
    expect(r.headers.get('content-type')).toBe('application/manifest+json');
    expect(await r.json()).toEqual({
      name: 'Quillet',
      short_name: 'Quillet',
      description: 'Shared lists and tasks for people and teams',
      start_url: '/',
      display: 'standalone',
      background_color: '#f5f6fa',
      theme_color: '#6d5efc',
      icons: [
        { src: '/icon-192.png', sizes: '192x192', type: 'image/png' },
        { src: '/icon-512.png', sizes: '512x512', type: 'image/png' },
        { src: '/icon-maskable.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
      ],
    });
  });

  it.each([
    ['/icon-192.png', 192, true],
    ['/icon-512.png', 512, true],
    ['/icon-maskable.png', 512, false],
    ['/apple-touch-icon.png', 180, true],
  ])('serves %s at %i pixels', async (file, size, alpha) => {
    const r = await fetch(site.origin + file);
    expect(r.headers.get('content-type')).toBe('image/png');
    expect(pngInfo(Buffer.from(await r.arrayBuffer()))).toEqual({ width: size, height: size, alpha });
  });

  it('serves the master drawing as SVG', async () => {
    const r = await fetch(`${site.origin}/icon.svg`);
    expect(r.headers.get('content-type')).toBe('image/svg+xml');
    const svg = await r.text();
    for (const part of ['viewBox="0 0 512 512"', 'rx="116"', '#8b7dff', '#5b4bf5', 'stroke-width="44"'])
      expect(svg).toContain(part);
    expect(svg).toContain('points="112,270 182,340 310,190"');
    expect(svg).toMatch(/points="262,318 284,340 412,190" stroke-opacity="0.75"/);
  });

  it('writes the build stamp into version.json, uncached', async () => {
    const r = await fetch(`${site.origin}/version.json`);
    expect(r.headers.get('cache-control')).toBe('no-store');
    const stamp = (await r.json()) as { version: string; build: string };
    expect(stamp.version).toBe('0.4.0');
    expect(stamp.build).toMatch(/^\d{13}$/);
    // The same value is compiled into the page: one source for both.
    const scripts = fs
      .readdirSync(path.join(dist, 'assets'))
      .filter((f) => f.endsWith('.js'))
      .map((f) => fs.readFileSync(path.join(dist, 'assets', f), 'utf8'));
    const literal = new RegExp(`["'\u0060]${stamp.build}["'\u0060]`);
    expect(scripts.some((js) => literal.test(js))).toBe(true);
  });

  it.each([
    ['light', '#f5f6fa'],
    ['dark', '#101118'],
  ] as const)('gives the address bar the %s background colour', async (colorScheme, colour) => {
    const page = await browser.newPage({ colorScheme });
    try {
      await refuseBackend(page);
      await page.goto(`${site.origin}/`);
      const applied = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')]
          .filter((m) => matchMedia(m.media).matches)
          .map((m) => m.content),
      );
      expect(applied).toEqual([colour]);
      const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
      expect(bg).toBe(colour);
    } finally {
      await page.close();
    }
  });
});
