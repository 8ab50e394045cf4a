// The sync push in Chromium with the real store (one stored-state write per
// change, local storage included) and the real client library, against the
// local backend service: a run that pushes 1,000 new tasks, beside its floor,
// one bulk insert of as many rows from the same page. Runs interleaved;
// prints medians and the ratio. On demand:
//   npx vitest run --config bench/sync/vitest.config.ts bench/sync/push.browser.bench.test.ts
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveSyncPage, type SyncProbe } from '../../web/test/sync-page/serve';
import type { PageServer } from '../../web/test/serve-page';
import { backendService } from '../../web/sync/testing/service';
import { createAccount, type Account } from '../../web/sync/testing/accounts';

const TASKS = Number(process.env.TASKS ?? 1000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);

const service = backendService();
let browser: Browser;
let server: PageServer;
let account: Account;

beforeAll(async () => {
  // The page reaches the service on another loopback port, which sends no
  // CORS headers; this browser runs only this page.
  [browser, server, account] = await Promise.all([
    launchBrowser(['--disable-web-security']),
    serveSyncPage(),
    createAccount(service.url, service.key, 'pushbench'),
  ]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Round {
  run: number;
  runRequests: number;
  floor: number;
  floorRequests: number;
}

async function round(page: Page, requests: { count: number }): Promise<Round> {
  const measure = (kind: 'run' | 'floor') =>
    page.evaluate(
      async ({ kind, n }) => {
        const q = (window as unknown as { quillet: SyncProbe; bench: Record<string, unknown> }).quillet;
        const w = window as unknown as { bench: { engine: InstanceType<SyncProbe['SyncEngine']> } };
        const { engine } = w.bench;
        const { store, client } = engine;
        const userId = store.getState().userId;
        const listId = Object.keys(store.getState().lists)[0];
        const { tasks } = q.sampleRecords(n, { userId, at: q.nowIso(), listIds: [listId], newId: q.newId });
        if (kind === 'floor') {
          const t0 = performance.now();
          const { error } = await client.from('tasks').insert(Object.values(tasks) as never);
          if (error) throw new Error(error.message);
          return performance.now() - t0;
        }
        // Queued the way a restore queues records: one change, then the run.
        const state = store.getState();
        store.setState({
          tasks: { ...state.tasks, ...tasks },
          outbox: [...state.outbox, ...Object.keys(tasks).map((id) => ({ table: 'tasks' as const, id }))],
        });
        let inStore = 0;
        const setState = store.setState.bind(store);
        store.setState = (patch, replace) => {
          const s0 = performance.now();
          setState(patch, replace);
          inStore += performance.now() - s0;
        };
        const t0 = performance.now();
        await engine.requestSync();
        const ms = performance.now() - t0;
        store.setState = setState;
        (window as unknown as { inStore: number }).inStore = inStore;
        if (store.getState().outbox.length || !store.getState().online) throw new Error('the run did not push all');
        return ms;
      },
      { kind, n: TASKS },
    );
  requests.count = 0;
  const run = await measure('run');
  const runRequests = requests.count;
  console.log(
    `store writes: ${await page.evaluate(() => (window as unknown as { inStore: number }).inStore.toFixed(0))} ms`,
  );
  requests.count = 0;
  const floor = await measure('floor');
  return { run, runRequests, floor, floorRequests: requests.count };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it(`pushes ${TASKS} new tasks in one run, against one bulk insert`, async () => {
  const page = await browser.newPage();
  const requests = { count: 0 };
  page.on('request', (r) => {
    if (r.url().includes('/rest/v1/')) requests.count++;
  });
  await page.goto(server.url);
  await expect.poll(() => page.title()).toBe('ready');
  await page.evaluate(
    async ({ url, key, email, password }) => {
      const q = (window as unknown as { quillet: SyncProbe }).quillet;
      localStorage.clear();
      const client = q.createBackendClient(url, key, false);
      const { data, error } = await client.auth.signInWithPassword({ email, password });
      if (error || !data.user) throw new Error(error?.message ?? 'no user');
      const store = new q.Store(localStorage);
      const records = new q.RecordOperations(store);
      const engine = new q.SyncEngine({ store, client, logger: console });
      store.setState({ userId: data.user.id });
      records.createList('Push bench');
      await engine.requestSync();
      (window as unknown as { bench: unknown }).bench = { engine };
    },
    { url: service.url, key: service.key, email: account.email, password: account.password },
  );

  const rounds: Round[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await round(page, requests);
    rounds.push(r);
    console.log(
      `round ${i + 1}: run ${r.run.toFixed(0)} ms (${r.runRequests} requests), bulk insert ${r.floor.toFixed(0)} ms (${r.floorRequests})`,
    );
  }
  const run = median(rounds.map((r) => r.run));
  const floor = median(rounds.map((r) => r.floor));
  console.log(
    `push of ${TASKS} new tasks in Chromium: run ${run.toFixed(0)} ms, bulk insert ${floor.toFixed(0)} ms, ratio ${(run / floor).toFixed(1)}`,
  );
  await page.close();
}, 900_000);
