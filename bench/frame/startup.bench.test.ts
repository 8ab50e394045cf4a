// The app frame's start: first contentful paint after navigation in Chromium
// (median; "cold" is a fresh page's first navigation, "warm" its second), and the JavaScript fetched on the start path, Brotli-
// compressed as the program embeds it, against the reference budget: the
// main module with the libraries loaded at start (161,103 bytes).
import { afterAll, beforeAll, expect, test } from 'vitest';
import zlib from 'node:zlib';
import type { TestProject } from 'vitest/node';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../../web/test/browser';
import serveDist from '../../web/test/serve-dist';
import fs from 'node:fs';
import { refuseBackend } from '../../web/test/no-backend';

const StartPathBudget = 161_103;
const FirstPaintTarget = 200;
const Rounds = 25;

let browser: Browser;
let baseURL = '';
let stop: () => Promise<void>;
beforeAll(async () => {
  stop = await serveDist({
    provide: (_key: string, value: string) => {
      baseURL = value;
    },
  } as unknown as TestProject);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await stop?.();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function newPage(): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await refuseBackend(page);
  return page;
}

// First contentful paint: the first frame that shows the frame's text.
async function firstContentfulPaint(page: Page): Promise<number> {
  await page.goto(baseURL + '/');
  await page.locator('.topbar').waitFor();
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        new PerformanceObserver((list) => {
          const fcp = list.getEntriesByName('first-contentful-paint')[0];
          if (fcp) resolve(fcp.startTime);
        }).observe({ type: 'paint', buffered: true });
      }),
  );
}

test('first paint and start-path script', async () => {
  const cold: number[] = [];
  const warm: number[] = [];
  for (let i = 0; i < Rounds; i++) {
    const page = await newPage();
    cold.push(await firstContentfulPaint(page));
    warm.push(await firstContentfulPaint(page));
    await page.close();
  }

  // Scripts requested before the calendar prefetch (4 s) and without any
  // screen opened: the start path.
  const page = await newPage();
  const scripts = new Map<string, Buffer>();
  page.on('response', async (response) => {
    if (response.request().resourceType() === 'script') scripts.set(response.url(), await response.body());
  });
  await page.goto(baseURL + '/');
  await page.locator('.topbar').waitFor();
  await page.waitForLoadState('networkidle');
  await page.close();

  const files = [...scripts].map(([url, body]) => ({
    file: new URL(url).pathname,
    raw: body.length,
    brotli: zlib.brotliCompressSync(body, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  }));
  const brotli = files.reduce((sum, f) => sum + f.brotli, 0);
  const figures = {
    firstContentfulPaintMs: { coldMedian: median(cold), warmMedian: median(warm), target: FirstPaintTarget },
    startPathScript: { files, brotliBytes: brotli, budgetBytes: StartPathBudget },
  };
  fs.writeFileSync(artefactPath('bench-frame.json'), JSON.stringify(figures, null, 2));
  console.table(files);
  console.log(
    `first contentful paint, median of ${Rounds}: cold ${median(cold).toFixed(1)} ms, warm ${median(warm).toFixed(1)} ms (target ≤ ${FirstPaintTarget} ms)`,
  );
  console.log(
    `start-path script: ${(brotli / 1000).toFixed(1)} kB Brotli (budget ${(StartPathBudget / 1000).toFixed(1)} kB)`,
  );
  expect(files.length).toBeGreaterThan(0);
});
