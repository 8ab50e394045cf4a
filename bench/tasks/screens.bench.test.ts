// The lists and tasks screens with 1,000 and 10,000 tasks, in Chromium, on
// a production build of the app: time to the first painted Today, time from
// a click in the sidebar to the painted view, and keystroke-to-paint in the
// task detail panel's title (every keystroke is one full store write).
import { afterAll, beforeAll, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveFolder, type FolderServer } from '../../web/test/static-server';
import { todayKey } from '../../web/tasks/views';
import { LocalUserId } from '../../web/store/types';
import { sampleRecords } from '../../web/test/records';

// SIZES=1000 runs one size only.
const SIZES = (process.env.SIZES ?? '1000,10000').split(',').map(Number);
// Fewer rounds at 10,000 tasks, where one switch to All tasks takes seconds.
const switchRounds = (size: number) => (size >= 10_000 ? 3 : 10);
const KEYSTROKES = 120;

let browser: Browser;
let server: FolderServer;
let baseURL: string;
let outDir: string;

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-'));
  execFileSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    stdio: 'inherit',
  });
  server = await serveFolder(outDir, 'index.html');
  baseURL = `${server.origin}/`;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(outDir, { recursive: true, force: true });
});

/** Five lists and the fixture module's varied tasks and steps. */
function storeOf(size: number): string {
  const { lists, tasks, subtasks } = sampleRecords(size, {
    userId: LocalUserId,
    at: new Date().toISOString(),
    today: todayKey(),
  });
  return JSON.stringify({
    userId: LocalUserId,
    lists,
    tasks,
    subtasks,
    members: [],
    profiles: {},
    orgs: {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

// Installed before the app's scripts: notes the moment after the first frame
// that shows a task row, and the paint after every keystroke.
function probe() {
  const w = window as unknown as { firstRowPainted?: number; keyLatencies: number[] };
  w.keyLatencies = [];
  const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));
  const observer = new MutationObserver(() => {
    if (!document.querySelector('li.task')) return;
    observer.disconnect();
    afterPaint(() => (w.firstRowPainted = performance.now()));
  });
  observer.observe(document, { childList: true, subtree: true });
  document.addEventListener(
    'keydown',
    (event) => {
      if (!(event.target instanceof HTMLTextAreaElement)) return;
      const start = event.timeStamp;
      afterPaint(() => w.keyLatencies.push(performance.now() - start));
    },
    true,
  );
}

async function openWith(size: number): Promise<{ page: Page; firstToday: number }> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.route('http://127.0.0.1:54321/**', (route) => route.abort());
  await page.goto(baseURL);
  await page.evaluate((text) => {
    localStorage.clear();
    localStorage.setItem('quillet.state.v1', text);
  }, storeOf(size));
  await page.addInitScript(probe);
  await page.reload();
  await page.waitForFunction(() => (window as unknown as { firstRowPainted?: number }).firstRowPainted !== undefined);
  const firstToday = await page.evaluate(() => (window as unknown as { firstRowPainted: number }).firstRowPainted);
  return { page, firstToday };
}

/** Milliseconds from the click on a sidebar entry to the paint after it. */
function switchTo(page: Page, label: string): Promise<number> {
  return page.evaluate(
    (text) =>
      new Promise<number>((resolve) => {
        const button = [...document.querySelectorAll<HTMLButtonElement>('nav.sidebar .nav-item')].find(
          (b) => b.querySelector('.label')?.textContent === text,
        )!;
        const t0 = performance.now();
        button.click();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
      }),
    label,
  );
}

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs: number[]) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const ms = (x: number) => x.toFixed(1).padStart(8);

test('lists and tasks screens', async () => {
  const views = ['Today', 'Starred', 'Scheduled', 'List 1', 'All tasks'];
  const lines = [
    `first Today (ms from navigation) | switch to ${views.join(' / ')}: median ms | title keystroke-to-paint median / p95 ms`,
  ];
  for (const size of SIZES) {
    const { page, firstToday } = await openWith(size);
    const switches = new Map<string, number[]>(views.map((v) => [v, []]));
    for (let r = 0; r < switchRounds(size); r++) {
      for (const view of views) switches.get(view)!.push(await switchTo(page, view));
    }
    await switchTo(page, 'List 1');
    await page.locator('li.task').first().click();
    const title = page.getByLabel('Title');
    await title.click();
    await title.press('End');
    await page.keyboard.type('x'.repeat(KEYSTROKES), { delay: 20 });
    await page.waitForTimeout(200);
    const keys = await page.evaluate(() => (window as unknown as { keyLatencies: number[] }).keyLatencies);
    lines.push(
      `${String(size).padStart(6)} tasks: ${ms(firstToday)} | ${views.map((v) => ms(median(switches.get(v)!))).join(' /')} | ${ms(median(keys))} /${ms(p95(keys))} (${keys.length} keys)`,
    );
    await page.close();
  }
  console.log(['', ...lines, ''].join('\n'));
});
