// A sync run with nothing to push whose pull brings back TASKS rows the store
// already holds unchanged (plus their steps and the four snapshots), in
// Chromium with the real store over local storage, the real engine and the
// real client library, from a page of another origin. Beside it, interleaved:
// its floor, the very requests of such a run replayed with bare `fetch` from
// the same page (the record queries at once, then the snapshot queries at
// once), bodies read as text, and the same with the bodies parsed. Prints per
// round the run's store writes, saves, listener calls and the rows whose
// record changed identity (each a redrawn row on the screens), then medians.
//   npx vitest run --config bench/sync/vitest.config.ts bench/sync/pull.browser.bench.test.ts
// AGAINST=<git revision>: that revision's page and this checkout's side by
// side, each with an account of its own, their runs in turn. PROFILE=<n>:
// then n more runs of this checkout's page under the CPU profiler (its page
// built unminified), and the functions that took most of their time.
// CHANGED=<k>: before each measured run k tasks change on the server, as a
// collaborator's edits, so that its pull brings k changed rows among the rest.
import { loadavg } from 'node:os';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveSyncPage, type SyncProbe } from '../../web/test/sync-page/serve';
import type { PageServer } from '../../web/test/serve-page';
import { serveSyncPageAt } from './syncPageAt';
import { backendService } from '../../web/sync/testing/service';
import { createAccount } from '../../web/sync/testing/accounts';

const TASKS = Number(process.env.TASKS ?? 1000);
const ROUNDS = Number(process.env.ROUNDS ?? 15);
const CHANGED = Number(process.env.CHANGED ?? 0);
const AGAINST = process.env.AGAINST;
const PROFILE = Number(process.env.PROFILE ?? 0);

const service = backendService();
let browser: Browser;
const servers: PageServer[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
  servers.push(await serveSyncPage(!PROFILE));
  if (AGAINST) servers.push(await serveSyncPageAt(AGAINST));
});

afterAll(async () => {
  await browser?.close();
  for (const s of servers) await s.close();
});

/** One request of a run, as the page sent it. */
interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

interface RunFigures {
  ms: number;
  storeWrites: number;
  storeWriteMs: number;
  saves: number;
  saveMs: number;
  listenerCalls: number;
  rowsRedrawn: number;
}

// What the page keeps between the steps.
interface Bench {
  engine: InstanceType<SyncProbe['SyncEngine']>;
  client: ReturnType<SyncProbe['createBackendClient']>;
  meter: Omit<RunFigures, 'ms'>;
}

// The headers the client library sets; the browser adds its own.
const replayed = new Set([
  'apikey',
  'authorization',
  'x-client-info',
  'content-type',
  'accept',
  'accept-profile',
  'content-profile',
  'prefer',
]);

/** A page of `url` signed in to a fresh account whose store holds TASKS tasks and their steps, pulled. */
async function openPage(url: string, name: string) {
  const account = await createAccount(service.url, service.key, name);
  const page = await browser.newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const capture: { sent: Sent[] | null } = { sent: null };
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!capture.sent || e.request.method === 'OPTIONS' || !e.request.url.startsWith(service.url)) return;
    const headers = Object.fromEntries(
      Object.entries(e.request.headers).filter(([k]) => replayed.has(k.toLowerCase())),
    );
    capture.sent.push({ url: e.request.url, method: e.request.method, headers, body: e.request.postData });
  });
  await page.goto(url);
  await expect.poll(() => page.title()).toBe('ready');
  const held = await page.evaluate(
    async ({ url, key, email, password, n }) => {
      const q = (window as unknown as { quillet: SyncProbe }).quillet;
      localStorage.clear();
      const client = q.createBackendClient(url, key, false);
      const { data, error } = await client.auth.signInWithPassword({ email, password });
      if (error || !data.user) throw new Error(error?.message ?? 'no user');
      const meter = { storeWrites: 0, storeWriteMs: 0, saves: 0, saveMs: 0, listenerCalls: 0, rowsRedrawn: 0 };
      // Local storage, with its writes counted.
      const storage = {
        getItem: (k: string) => localStorage.getItem(k),
        removeItem: (k: string) => localStorage.removeItem(k),
        setItem: (k: string, v: string) => {
          const t0 = performance.now();
          localStorage.setItem(k, v);
          meter.saveMs += performance.now() - t0;
          meter.saves++;
        },
      };
      const store = new q.Store(storage);
      const records = new q.RecordOperations(store);
      const engine = new q.SyncEngine({ store, client, logger: console });
      store.setState({ userId: data.user.id });
      const listId = records.createList('Pull bench');
      await engine.requestSync();
      const { tasks, subtasks } = q.sampleRecords(n, {
        userId: data.user.id,
        at: q.nowIso(),
        listIds: [listId],
        newId: q.newId,
      });
      // In parts: the service limits a request's body.
      for (const rows of [Object.values(tasks), Object.values(subtasks)]) {
        for (let i = 0; i < rows.length; i += 1000) {
          const table = 'task_id' in rows[0] ? 'subtasks' : 'tasks';
          const { error: failed } = await client.from(table).insert(rows.slice(i, i + 1000) as never);
          if (failed) throw new Error(failed.message);
        }
      }
      // The run that brings them in; the measured runs then find them unchanged.
      await engine.requestSync();
      const state = store.getState();
      // Every row on a screen is drawn again when its record is no longer the
      // one it was drawn with.
      const drawn = new Map(Object.entries(state.tasks));
      store.subscribe(() => {
        meter.listenerCalls++;
        const now = store.getState().tasks;
        for (const [id, rec] of drawn) {
          if (now[id] !== rec) {
            meter.rowsRedrawn++;
            drawn.set(id, now[id]);
          }
        }
      });
      const setState = store.setState.bind(store);
      store.setState = (patch, replace) => {
        const t0 = performance.now();
        setState(patch, replace);
        meter.storeWriteMs += performance.now() - t0;
        meter.storeWrites++;
      };
      (window as unknown as { bench: Bench }).bench = { engine, client, meter };
      return { tasks: Object.keys(state.tasks).length, steps: Object.keys(state.subtasks).length };
    },
    { url: service.url, key: service.key, email: account.email, password: account.password, n: TASKS },
  );
  if (held.tasks !== TASKS) throw new Error(`the store holds ${held.tasks} tasks, not ${TASKS}`);
  // One run unmeasured, its requests taken for the floor.
  capture.sent = [];
  await run(page);
  const sent = capture.sent;
  capture.sent = null;
  return { page, sent, held };
}

/** A run; before it, unmeasured, `changed` of the tasks get a new title on the server, as a collaborator's edits. */
function run(page: Page, changed = 0): Promise<RunFigures> {
  return page.evaluate(async (changed) => {
    const q = (window as unknown as { quillet: SyncProbe }).quillet;
    const { engine, client, meter } = (window as unknown as { bench: Bench }).bench;
    const ids = Object.keys(engine.store.getState().tasks);
    for (let i = 0; i < changed; i++) {
      const id = ids[Math.floor(Math.random() * ids.length)];
      const { error } = await client
        .from('tasks')
        .update({ title: `Changed ${Math.random()}`, updated_at: q.nowIso() } as never)
        .eq('id', id);
      if (error) throw new Error(error.message);
    }
    for (const k of Object.keys(meter) as Array<keyof typeof meter>) meter[k] = 0;
    const t0 = performance.now();
    await engine.requestSync();
    const ms = performance.now() - t0;
    if (!engine.store.getState().online) throw new Error('the run failed');
    return { ms, ...meter };
  }, changed);
}

// The run's requests again with bare fetch: the record queries (and the
// service's time) at once, then the four snapshots at once.
const snapshotTables = ['list_members', 'organizations', 'org_members', 'profiles'];
function floor(page: Page, sent: Sent[], parse: boolean): Promise<number> {
  const isSnapshot = (r: Sent) => snapshotTables.some((t) => new URL(r.url).pathname.endsWith(`/${t}`));
  const waves = [sent.filter((r) => !isSnapshot(r)), sent.filter(isSnapshot)];
  return page.evaluate(
    async ({ waves, parse }) => {
      const t0 = performance.now();
      for (const wave of waves) {
        await Promise.all(
          wave.map(async (r) => {
            const res = await fetch(r.url, { method: r.method, headers: r.headers, body: r.body });
            if (!res.ok) throw new Error(`bare fetch: ${res.status}`);
            const text = await res.text();
            if (parse) JSON.parse(text);
          }),
        );
      }
      return performance.now() - t0;
    },
    { waves, parse },
  );
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

it(`runs with nothing to push whose pull brings ${TASKS} unchanged tasks`, async () => {
  const names = AGAINST ? [`A = ${AGAINST}`, 'B = this checkout'] : ['this checkout'];
  // The AGAINST page first, so that A is the first column.
  const pages = [];
  for (const [i, s] of [...servers].reverse().entries()) pages.push(await openPage(s.url, `pullbench${i}`));
  console.log(
    `load average at start: ${load()}; ${pages[0].held.tasks} tasks and ${pages[0].held.steps} steps held; ` +
      `a run's requests: ${pages[0].sent.map((r) => `${r.method} ${new URL(r.url).pathname.split('/').at(-1)}`).join(', ')}`,
  );
  const runs: RunFigures[][] = pages.map(() => []);
  const floors: number[] = [];
  const parsed: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Which page goes first alternates, so that neither always follows the floor.
    const order = pages.map((_, p) => (i % 2 ? pages.length - 1 - p : p));
    for (const p of order) runs[p].push(await run(pages[p].page, CHANGED));
    floors.push(await floor(pages[0].page, pages[0].sent, false));
    parsed.push(await floor(pages[0].page, pages[0].sent, true));
    console.log(
      `round ${i + 1}: ` +
        pages
          .map((_, p) => {
            const r = runs[p][i];
            return (
              `${names[p]}: run ${r.ms.toFixed(1)} ms, ${r.storeWrites} writes ${r.storeWriteMs.toFixed(1)} ms, ` +
              `${r.saves} saves ${r.saveMs.toFixed(1)} ms, ${r.listenerCalls} listener calls, ${r.rowsRedrawn} rows redrawn`
            );
          })
          .join('; ') +
        `; floor ${floors[i].toFixed(1)} ms, parsed ${parsed[i].toFixed(1)} ms`,
    );
  }
  const lines = [
    `${ROUNDS} rounds, ${TASKS} tasks per pull, ${CHANGED} of them changed, medians (load average at end ${load()}):`,
  ];
  for (const [p, name] of names.entries()) {
    const m = (k: keyof RunFigures) => median(runs[p].map((r) => r[k]));
    lines.push(
      `  ${name}: run ${m('ms').toFixed(1)} ms; ${m('storeWrites')} store writes ${m('storeWriteMs').toFixed(1)} ms; ` +
        `${m('saves')} saves ${m('saveMs').toFixed(1)} ms; ${m('listenerCalls')} listener calls; ${m('rowsRedrawn')} rows redrawn; ` +
        `run / floor ${(m('ms') / median(floors)).toFixed(2)}`,
    );
  }
  if (AGAINST) {
    const ratios = runs[1].map((r, i) => r.ms / runs[0][i].ms).sort((a, b) => a - b);
    const q = (f: number) => ratios[Math.min(ratios.length - 1, Math.floor(f * ratios.length))].toFixed(2);
    lines.push(`  B/A run time per round: median ${q(0.5)}, middle half ${q(0.25)} to ${q(0.75)}`);
  }
  lines.push(
    `  floor, the same requests by bare fetch: ${median(floors).toFixed(1)} ms; with the bodies parsed ${median(parsed).toFixed(1)} ms`,
  );
  console.log(lines.join('\n'));
  if (PROFILE) console.log(await profile(pages.at(-1)!.page, PROFILE));
  for (const { page } of pages) await page.close();
}, 1_800_000);

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  children?: number[];
}

/** `n` runs under the CPU profiler: their wall time, the page's busy time, and the functions with most self time. */
async function profile(page: Page, n: number): Promise<string> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  let wall = 0;
  for (let i = 0; i < n; i++) wall += (await run(page, CHANGED)).ms;
  const { profile } = (await cdp.send('Profiler.stop')) as {
    profile: { nodes: ProfileNode[]; samples: number[]; timeDeltas: number[] };
  };
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map<string, number>();
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber } = byNode.get(id)!.callFrame;
    const name = `${functionName || '(anonymous)'} ${url.split('/').at(-1)}:${lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  });
  const idle = [...self]
    .filter(([k]) => k.startsWith('(idle)') || k.startsWith('(program)'))
    .reduce((a, [, v]) => a + v, 0);
  const busy = [...self.values()].reduce((a, b) => a + b, 0) - idle;
  const top = [...self]
    .filter(([k]) => !k.startsWith('(idle)'))
    .sort((a, b) => b[1] - a[1])
    .slice(0, 25)
    .map(([k, v]) => `    ${(v / n).toFixed(2).padStart(7)} ms  ${k}`);
  return [
    `profile of ${n} runs of this checkout: ${(wall / n).toFixed(1)} ms a run, of it ${(busy / n).toFixed(1)} ms of script and the engine's own work on the page's thread; by self time per run:`,
    ...top,
  ].join('\n');
}
