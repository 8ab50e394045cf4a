// Backup and restore of 10,000 tasks in Chromium: the store and the backup
// service built for production, run in a page as the app runs them. Prints the
// milliseconds of each step and the longest main-thread task during the
// restore. On demand:
//   npx vitest run --config bench/backup/vitest.config.ts
import path from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveBuiltPage, type PageServer } from '../../web/test/serve-page';
import { withProductionEnv } from '../lib/production';

const TASKS = Number(process.env.TASKS ?? 10_000);
const ROUNDS = Number(process.env.ROUNDS ?? 5);

type Timed = { ms: number; longestTask: number; tasks: number[] };
type Bench = {
  seed(size: number): { tasks: number; saved: boolean; stateChars: number };
  backup(): Promise<Timed & { bytes: number }>;
  restore(
    fresh: boolean,
  ): Promise<Timed & { taken: number; refused: string | null; tasksAfter: number; saved: boolean; stateChars: number }>;
};

let browser: Browser;
let server: PageServer;

beforeAll(async () => {
  server = await withProductionEnv(() =>
    serveBuiltPage({
      configFile: false,
      root: path.join(__dirname, 'page'),
      base: './',
      logLevel: 'error',
      build: { target: 'es2022', minify: true },
    }),
  );
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const mb = (chars: number) => `${(chars / 1e6).toFixed(1)} M characters`;
const saved = (r: { saved: boolean; stateChars: number; refused?: string | null }) =>
  r.refused ? `refused: "${r.refused}"` : `${mb(r.stateChars)}, ${r.saved ? 'saved' : 'not saved: local storage full'}`;

test(`backs up and restores ${TASKS} tasks`, async () => {
  const backups: number[] = [];
  const restores = { full: [] as number[], fresh: [] as number[] };
  const longest = { full: [] as number[], fresh: [] as number[] };
  for (let round = 1; round <= ROUNDS; round++) {
    // A fresh context each round: empty local storage, the same store size.
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await expect.poll(() => page.title()).toBe('ready');
    const { seed, backup, full, fresh } = await page.evaluate(async (n) => {
      const b = (window as unknown as { bench: Bench }).bench;
      const seed = b.seed(n);
      const backup = await b.backup();
      // Beside the TASKS held, then into an emptied store as on a new device.
      const full = await b.restore(false);
      const fresh = await b.restore(true);
      return { seed, backup, full, fresh };
    }, TASKS);
    await context.close();
    expect(seed.tasks).toBe(TASKS);
    // A restore the device cannot store is refused whole and changes nothing.
    expect([full.taken, full.tasksAfter]).toEqual(full.refused ? [0, TASKS] : [TASKS, 2 * TASKS]);
    expect([fresh.taken, fresh.tasksAfter]).toEqual(fresh.refused ? [0, 0] : [TASKS, TASKS]);
    expect([full.saved, fresh.saved]).toEqual([true, true]);
    backups.push(backup.ms);
    restores.full.push(full.ms);
    restores.fresh.push(fresh.ms);
    longest.full.push(full.longestTask);
    longest.fresh.push(fresh.longestTask);
    console.log(
      `round ${round}: seed ${saved(seed)}; backup ${backup.ms.toFixed(0)} ms ` +
        `(${(backup.bytes / 1e6).toFixed(1)} MB of text, longest task ${backup.longestTask} ms); ` +
        `restore beside ${TASKS} held ${full.ms.toFixed(0)} ms, long tasks [${full.tasks.join(', ')}] ms, ${saved(full)}; ` +
        `restore into an empty store ${fresh.ms.toFixed(0)} ms, long tasks [${fresh.tasks.join(', ')}] ms, ${saved(fresh)}`,
    );
  }
  console.log(
    `${TASKS} tasks, median of ${ROUNDS}: backup (buildBackup + backupText) ${median(backups).toFixed(0)} ms; ` +
      `restore (parseBackup + restoreBackup) beside ${TASKS} held ${median(restores.full).toFixed(0)} ms, ` +
      `longest main-thread task ${median(longest.full).toFixed(0)} ms; ` +
      `into an empty store ${median(restores.fresh).toFixed(0)} ms, ` +
      `longest main-thread task ${median(longest.fresh).toFixed(0)} ms`,
  );
});
