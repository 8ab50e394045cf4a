// Builds the store probe page into a scratch folder and serves it on one
// origin, so that several pages share local storage and its events.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect } from 'vitest';
import { launchBrowser, scratchDir } from '../browser';

export type StoreModule = typeof import('../../store');

export interface ProbeServer {
  url: string;
  close(): Promise<void>;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript' };

export async function serveStorePage(): Promise<ProbeServer> {
  const outDir = scratchDir('quillet-store-page-');
  await build({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, target: 'es2022', minify: true },
  });
  const server = http.createServer((req, res) => {
    const name = new URL(req.url ?? '/', 'http://x').pathname;
    const file = path.join(outDir, name === '/' ? 'index.html' : decodeURIComponent(name));
    if (!file.startsWith(outDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((resolve) => server.close(() => {
      fs.rmSync(outDir, { recursive: true, force: true });
      resolve();
    })),
  };
}

/** A browser and the probe page's server for the tests of one file. */
export function useStoreProbe(): { browser: Browser; server: ProbeServer } {
  const probe = {} as { browser: Browser; server: ProbeServer };
  beforeAll(async () => {
    [probe.browser, probe.server] = await Promise.all([launchBrowser(), serveStorePage()]);
  });
  afterAll(async () => {
    await probe.browser?.close();
    await probe.server?.close();
  });
  return probe;
}

/** Loads the probe page and waits until its store is up. */
export async function openProbe(page: Page, server: ProbeServer): Promise<Page> {
  await page.goto(server.url);
  await expect.poll(() => page.title()).toBe('ready');
  return page;
}
