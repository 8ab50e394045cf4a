// The store probe page, served on one origin so that several pages share
// local storage and its events.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { launchBrowser } from '../browser';
import { serveBuiltPage, type PageServer } from '../serve-page';

export type StoreModule = typeof import('../../store');

export type ProbeServer = PageServer;

const here = path.dirname(fileURLToPath(import.meta.url));

export function serveStorePage(): Promise<ProbeServer> {
  return serveBuiltPage({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'error',
    build: { target: 'es2022', minify: true },
  });
}

/** A browser and the probe page's server for the tests of one file. */
export function setUpStoreProbe(): { browser: Browser; server: ProbeServer } {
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
