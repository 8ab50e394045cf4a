// Milliseconds per reminder poll with 10,000 tasks, in Chromium: every pass
// walks all tasks. Three states: no task reminds yet (all in the future),
// every reminder already handled (the steady state), and a mix where one
// reminder in a hundred comes due in each pass.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveBuiltPage, type PageServer } from '../../web/test/serve-page';
import { USER, byId, taskRecord } from '../../web/test/records';

const TASKS = 10_000;
const PASSES = 200;
const here = path.dirname(fileURLToPath(import.meta.url));
const BASE = Date.parse('2026-12-05T10:00:00.000Z');

// One reminder a minute after BASE; one task in ten is done.
const benchTasks = () =>
  byId(
    ...Array.from({ length: TASKS }, (_, i) =>
      taskRecord(`00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, {
        title: `Task ${i}`,
        completed_at: i % 10 === 0 ? new Date(BASE).toISOString() : null,
        remind_at: new Date(BASE + (i + 1) * 60_000).toISOString(),
        position: i,
      }),
    ),
  );

let browser: Browser;
let server: PageServer;
beforeAll(async () => {
  [browser, server] = await Promise.all([
    launchBrowser(),
    serveBuiltPage({ configFile: false, root: path.join(here, 'page'), base: './', logLevel: 'error' }),
  ]);
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

test('reminder poll at 10,000 tasks', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === 'ready');
  const rows = await page.evaluate(
    ({ size, passes, tasks, user }) => {
      type Mod = {
        FiredReminders: new (s: Storage | null) => { add(k: string): void; has(k: string): boolean };
        makePollReminders: (deps: unknown) => () => void;
      };
      const m = (window as unknown as { reminders: Mod }).reminders;
      const base = Date.parse('2026-12-05T10:00:00.000Z');
      const state = { userId: user, lists: { home: { id: 'home', name: 'Home' } }, tasks };
      const measure = (label: string, now: (pass: number) => number) => {
        localStorage.clear();
        const fired = new m.FiredReminders(localStorage);
        let pass = 0;
        const poll = m.makePollReminders({
          getState: () => state,
          now: () => now(pass),
          fired,
          isPushActive: () => true, // records without showing: the pass itself is measured
          ensureNotificationPermission: async () => false,
          notifyUser: async () => undefined,
        });
        const times: number[] = [];
        for (pass = 0; pass < passes; pass++) {
          const t0 = performance.now();
          poll();
          times.push(performance.now() - t0);
        }
        times.sort((a, b) => a - b);
        const mean = times.reduce((a, b) => a + b, 0) / times.length;
        return { label, median: times[times.length >> 1], mean, max: times[times.length - 1] };
      };
      return [
        measure('nothing due', () => base),
        // 100 more reminders come due in each pass (one a minute, 100 minutes a pass).
        measure('100 due per pass', (p) => base + (p + 1) * 100 * 60_000),
        measure('all handled', () => base + (size + 1) * 60_000),
      ];
    },
    { size: TASKS, passes: PASSES, tasks: benchTasks(), user: USER },
  );
  console.log(`\nreminder poll, ${TASKS} tasks, ${PASSES} passes (ms):`);
  for (const r of rows)
    console.log(
      `  ${r.label.padEnd(18)} median ${r.median.toFixed(2)}  mean ${r.mean.toFixed(2)}  max ${r.max.toFixed(2)}`,
    );
});
