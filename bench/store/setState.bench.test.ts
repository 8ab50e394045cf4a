// Milliseconds per saved change (a task title edit) with 1,000, 5,000 and
// 10,000 tasks in the store, in Chromium. "own copy": the stored text is the
// one this window wrote last (the usual case); "foreign copy": another window
// wrote in between, so the stored text is parsed and merged.
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { openProbe, serveStorePage, type ProbeServer, type StoreModule } from '../../web/test/store-page/serve';
import { withProductionEnv } from '../lib/production';
import { LocalUserId } from '../../web/store/types';
import { sampleRecords } from '../../web/test/records';

const SIZES = [1_000, 5_000, 10_000];
const ROUNDS = 200;

// The probe page built for production, like the app users run.
const probe = {} as { browser: Browser; server: ProbeServer };
beforeAll(async () => {
  probe.server = await withProductionEnv(serveStorePage);
  probe.browser = await launchBrowser();
});
afterAll(async () => {
  await probe.browser?.close();
  await probe.server?.close();
});

interface Figures {
  size: number;
  storedChars: number;
  own: number[];
  foreign: number[];
}

async function measure(page: Page, size: number): Promise<Figures> {
  const { lists, tasks } = sampleRecords(size, { userId: LocalUserId, at: new Date().toISOString(), lists: 1 });
  return page.evaluate(
    ({ lists, tasks, rounds }) => {
      const q = (window as unknown as { quillet: StoreModule }).quillet;
      q.resetStore();
      q.setState({ lists, tasks });
      const ids = Object.keys(tasks);
      const own: number[] = [];
      const foreign: number[] = [];
      for (let r = 0; r < rounds; r++) {
        const id = ids[(r * 7919) % ids.length];
        if (r % 2) {
          // Another window's write: the same state with one later record.
          const text = localStorage.getItem('quillet.state.v1')!;
          const other = JSON.parse(text);
          const otherId = ids[(r * 104729) % ids.length];
          other.tasks[otherId] = {
            ...other.tasks[otherId],
            title: `edited elsewhere ${r}`,
            updated_at: new Date(Date.now() + 1000).toISOString(),
          };
          localStorage.setItem('quillet.state.v1', JSON.stringify(other));
        }
        const t0 = performance.now();
        q.updateTask(id, { title: `Renamed ${r}` });
        (r % 2 ? foreign : own).push(performance.now() - t0);
      }
      return { size: ids.length, storedChars: localStorage.getItem('quillet.state.v1')!.length, own, foreign };
    },
    { lists, tasks, rounds: ROUNDS },
  );
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const ms = (x: number) => x.toFixed(2).padStart(7);

test('milliseconds per task title change', async () => {
  const page = await openProbe(await probe.browser.newPage(), probe.server);
  const rows: string[] = ['tasks   stored chars | own copy: median   mean    p95 | foreign copy: median   mean    p95'];
  for (const size of SIZES) {
    const f = await measure(page, size);
    rows.push(
      `${String(size).padStart(6)} ${String(f.storedChars).padStart(13)}   |          ${ms(median(f.own))}${ms(mean(f.own))}${ms(p95(f.own))} |              ${ms(median(f.foreign))}${ms(mean(f.foreign))}${ms(p95(f.foreign))}`,
    );
  }
  console.log(['', ...rows, ''].join('\n'));
  await page.close();
});
