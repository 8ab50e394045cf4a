// The sync push in Chromium with the real store (one stored-state write per
// change, local storage included) and the real client library, against the
// local backend service, from a page of another origin as in the web edition
// (so with the CORS preflights the browser sends). A run that pushes 1,000
// new tasks, beside its floors: one bulk insert of as many rows from the same
// page, and as many bare sequential `fetch` calls as the run made round trips,
// from the same page and from Node. Runs interleaved; prints medians and the
// ratios. On demand:
//   npx vitest run --config bench/sync/vitest.config.ts bench/sync/push.browser.bench.test.ts
import { loadavg } from 'node:os';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveSyncPage, type SyncProbe } from '../../web/test/sync-page/serve';
import type { PageServer } from '../../web/test/serve-page';
import { serveSyncPageAt } from './syncPageAt';
import { backendService } from '../../web/sync/testing/service';
import { createAccount, type Account } from '../../web/sync/testing/accounts';

const TASKS = Number(process.env.TASKS ?? 1000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
// CORS=off lets the page skip the preflights (--disable-web-security), as
// the figures before they were counted did.
const CORS = process.env.CORS !== 'off';
// AGAINST=<git revision>: the realtime case runs that revision's page and
// this checkout's in turn (BURSTS of each, which goes first alternating), each
// burst on a fresh account.
const AGAINST = process.env.AGAINST;
const BURSTS = Number(process.env.BURSTS ?? (AGAINST ? 2 : 1));

const service = backendService();
let browser: Browser;
let server: PageServer;
let againstServer: PageServer | undefined;
let account: Account;

beforeAll(async () => {
  [browser, server, account, againstServer] = await Promise.all([
    launchBrowser(CORS ? [] : ['--disable-web-security']),
    serveSyncPage(),
    createAccount(service.url, service.key, 'pushbench'),
    AGAINST ? serveSyncPageAt(AGAINST) : undefined,
  ]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await againstServer?.close();
});

type Kind = 'run' | 'bulk' | 'fetch';

// What the page keeps between the steps.
interface Bench {
  engine: InstanceType<SyncProbe['SyncEngine']>;
  client: ReturnType<SyncProbe['createBackendClient']>;
}

interface Round {
  run: number;
  /** Requests of the run by method, preflights (OPTIONS) included. */
  runRequests: Record<string, number>;
  bulk: number;
  /** Per request, `roundTrips` sequential bare fetches. */
  pageFetch: number;
  nodeFetch: number;
  storeWrites: number;
  storeWriteMs: number;
}

// The cheapest request that still passes the gateway's sign-in check and the
// database: a one-row read, with the headers the client library sends.
const floorPath = '/rest/v1/tasks?select=id&limit=1';

function measure(
  page: Page,
  kind: Kind,
  n: number,
): Promise<{ ms: number; storeWrites: number; storeWriteMs: number }> {
  return page.evaluate(
    async ({ kind, n, url, key, floorPath }) => {
      const q = (window as unknown as { quillet: SyncProbe }).quillet;
      const { engine, client } = (window as unknown as { bench: Bench }).bench;
      const { store } = engine;
      if (kind === 'fetch') {
        const { data } = await client.auth.getSession();
        const headers = { apikey: key, authorization: `Bearer ${data.session!.access_token}` };
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          const res = await fetch(url + floorPath, { headers });
          if (!res.ok) throw new Error(`bare fetch: ${res.status}`);
          await res.text();
        }
        return { ms: performance.now() - t0, storeWrites: 0, storeWriteMs: 0 };
      }
      const userId = store.getState().userId;
      const listId = Object.keys(store.getState().lists)[0];
      const { tasks } = q.sampleRecords(n, { userId, at: q.nowIso(), listIds: [listId], newId: q.newId });
      if (kind === 'bulk') {
        const t0 = performance.now();
        const { error } = await client.from('tasks').insert(Object.values(tasks) as never);
        if (error) throw new Error(error.message);
        return { ms: performance.now() - t0, storeWrites: 0, storeWriteMs: 0 };
      }
      // Queued the way a restore queues records: one change, then the run.
      const state = store.getState();
      store.setState({
        tasks: { ...state.tasks, ...tasks },
        outbox: [...state.outbox, ...Object.keys(tasks).map((id) => ({ table: 'tasks' as const, id }))],
      });
      let storeWrites = 0;
      let storeWriteMs = 0;
      const setState = store.setState.bind(store);
      store.setState = (patch, replace) => {
        const s0 = performance.now();
        setState(patch, replace);
        storeWriteMs += performance.now() - s0;
        storeWrites++;
      };
      const t0 = performance.now();
      await engine.requestSync();
      const ms = performance.now() - t0;
      store.setState = setState;
      if (store.getState().outbox.length || !store.getState().online) throw new Error('the run did not push all');
      return { ms, storeWrites, storeWriteMs };
    },
    { kind, n, url: service.url, key: service.key, floorPath },
  );
}

async function fetchFromNode(n: number, token: string): Promise<number> {
  const headers = { apikey: service.key, authorization: `Bearer ${token}` };
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const res = await fetch(service.url + floorPath, { headers });
    if (!res.ok) throw new Error(`bare fetch from Node: ${res.status}`);
    await res.text();
  }
  return performance.now() - t0;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const total = (counts: Record<string, number>) => Object.values(counts).reduce((a, b) => a + b, 0);
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

// A page signed in as `who`, with its store, engine and one list, and a
// count of its requests to the tables by method while `counting` is set.
async function openPage(who: Account, url = server.url) {
  const page = await browser.newPage();
  // Preflights are not page requests to Playwright; the protocol sees them.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const requests: { counting: Record<string, number> | null } = { counting: null };
  cdp.on('Network.requestWillBeSent', (e) => {
    const counting = requests.counting;
    if (counting && e.request.url.includes('/rest/v1/'))
      counting[e.request.method] = (counting[e.request.method] ?? 0) + 1;
  });
  await page.goto(url);
  await expect.poll(() => page.title()).toBe('ready');
  const token = await page.evaluate(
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
      (window as unknown as { bench: Bench }).bench = { engine, client };
      return data.session!.access_token;
    },
    { url: service.url, key: service.key, email: who.email, password: who.password },
  );
  return { page, token, requests };
}

it(`pushes ${TASKS} new tasks in one run, against one bulk insert and bare fetches`, async () => {
  const { page, token, requests } = await openPage(account);

  console.log(`load average at start: ${load()}; CORS ${CORS ? 'on (preflights counted)' : 'off'}`);
  const rounds: Round[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const runRequests: Record<string, number> = {};
    requests.counting = runRequests;
    const run = await measure(page, 'run', TASKS);
    requests.counting = null;
    const roundTrips = total(runRequests);
    const bulk = await measure(page, 'bulk', TASKS);
    const pageFetch = (await measure(page, 'fetch', roundTrips)).ms / roundTrips;
    const node = (await fetchFromNode(roundTrips, token)) / roundTrips;
    const r: Round = {
      run: run.ms,
      runRequests,
      bulk: bulk.ms,
      pageFetch,
      nodeFetch: node,
      storeWrites: run.storeWrites,
      storeWriteMs: run.storeWriteMs,
    };
    rounds.push(r);
    console.log(
      `round ${i + 1}: run ${r.run.toFixed(0)} ms (${JSON.stringify(runRequests)}; ${r.storeWrites} store writes, ${r.storeWriteMs.toFixed(0)} ms), ` +
        `bulk insert ${r.bulk.toFixed(0)} ms, bare fetch ${pageFetch.toFixed(2)} ms/request in the page, ` +
        `${node.toFixed(2)} in Node`,
    );
  }
  const run = median(rounds.map((r) => r.run));
  const bulk = median(rounds.map((r) => r.bulk));
  const roundTrips = median(rounds.map((r) => total(r.runRequests)));
  const pageFetch = median(rounds.map((r) => r.pageFetch));
  const nodeFetch = median(rounds.map((r) => r.nodeFetch));
  const pageFloor = pageFetch * roundTrips;
  console.log(
    [
      `push of ${TASKS} new tasks in Chromium, medians of ${ROUNDS} (load average at end ${load()}):`,
      `  run ${run.toFixed(0)} ms, ${roundTrips} round trips, ${(run / roundTrips).toFixed(2)} ms each; ${median(rounds.map((r) => r.storeWrites))} store writes, ${median(rounds.map((r) => r.storeWriteMs)).toFixed(0)} ms`,
      `  bulk insert ${bulk.toFixed(0)} ms: ratio ${(run / bulk).toFixed(1)}`,
      `  ${roundTrips} bare sequential fetches: ${pageFloor.toFixed(0)} ms in the page (${pageFetch.toFixed(2)} ms each), ` +
        `${(nodeFetch * roundTrips).toFixed(0)} ms in Node (${nodeFetch.toFixed(2)} ms each)`,
      `  run / page fetches ${(run / pageFloor).toFixed(2)}; page fetches / bulk insert ${(pageFloor / bulk).toFixed(1)}`,
    ].join('\n'),
  );

  await page.close();
}, 1_800_000);

// What a signed-in page then does: with the realtime channel joined, every
// change event of the run's own inserts requests a run of its own, chained
// one after another, and each run pulls the rows changed in the last 10
// minutes. A fresh account each time, so that those are the pushed rows only.
async function burst(url: string, name: string) {
  const { page, requests } = await openPage(await createAccount(service.url, service.key, name), url);
  const afterRequests: Record<string, number> = {};
  requests.counting = afterRequests;
  const after = await page.evaluate(
    async ({ n }) => {
      const q = (window as unknown as { quillet: SyncProbe }).quillet;
      const { engine, client } = (window as unknown as { bench: Bench }).bench;
      const { store } = engine;
      engine.setUpSyncTriggers();
      const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
      while (client.getChannels()[0]?.state !== 'joined') await sleep(50);
      // Runs are counted by their "Syncing" going on; the rest of the
      // listener calls are the views being told.
      let runs = 0;
      let told = 0;
      let wasSyncing = false;
      let lastChange = performance.now();
      store.subscribe(() => {
        const { syncing } = store.getState();
        if (syncing && !wasSyncing) runs++;
        wasSyncing = syncing;
        told++;
        lastChange = performance.now();
      });
      const userId = store.getState().userId;
      const listId = Object.keys(store.getState().lists)[0];
      const { tasks } = q.sampleRecords(n, { userId, at: q.nowIso(), listIds: [listId], newId: q.newId });
      const state = store.getState();
      store.setState({
        tasks: { ...state.tasks, ...tasks },
        outbox: [...state.outbox, ...Object.keys(tasks).map((id) => ({ table: 'tasks' as const, id }))],
      });
      const t0 = performance.now();
      await engine.requestSync();
      const run = performance.now() - t0;
      // Quiet: no run under way and nothing changed for 3 s.
      while (store.getState().syncing || performance.now() - lastChange < 3000) await sleep(250);
      return { run, runs, told, quietAfter: lastChange - t0 };
    },
    { n: TASKS },
  );
  requests.counting = null;
  await page.close();
  return { ...after, requests: afterRequests };
}

it(`pushes ${TASKS} new tasks with the realtime channel joined, until the page is quiet`, async () => {
  const builds = AGAINST ? [`A = ${AGAINST}`, 'B = this checkout'] : ['this checkout'];
  const urls = AGAINST ? [againstServer!.url, server.url] : [server.url];
  for (let i = 0; i < BURSTS; i++) {
    for (let j = 0; j < builds.length; j++) {
      const b = i % 2 ? builds.length - 1 - j : j;
      const after = await burst(urls[b], `pushfollow${i}${b}`);
      console.log(
        `${builds[b]}, with the realtime channel joined: the run ${after.run.toFixed(0)} ms, then ${after.runs - 1} more runs ` +
          `until ${after.quietAfter.toFixed(0)} ms (${((after.quietAfter - after.run) / Math.max(1, after.runs - 1)).toFixed(1)} ms a run), ` +
          `${after.told} listener calls, ${total(after.requests)} round trips in all (${JSON.stringify(after.requests)}); ` +
          `load average ${load()}`,
      );
    }
  }
}, 3_600_000);
