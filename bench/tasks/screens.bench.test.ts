// The lists and tasks screens with 1,000 and 10,000 tasks, in Chromium, on
// production builds, each figure beside its floor measured in the same run:
// a view switch against the same markup put in with plain DOM, a keystroke in
// the detail panel's title against the store write alone.
import { afterAll, beforeAll, expect, test } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchBrowser } from '../../web/test/browser';
import { serveFolder, type FolderServer } from '../../web/test/static-server';
import { serveStorePage, type ProbeServer, type StoreModule } from '../../web/test/store-page/serve';
import { buildProductionApp, buildProductionAppAt, withProductionEnv } from '../lib/production';
import { refuseBackend } from '../../web/test/no-backend';
import {
  STATE_KEY,
  clickSidebarEntry,
  dropFloor,
  floorSwitch as floorSwitchInPage,
  hideFloor,
  keepMarkup as keepMarkupInPage,
  median,
  ms,
  probe,
  ratio,
  showFloor,
  sorted,
  storeOf,
  views,
  waitFrames,
} from '../lib/screens';

// SIZES=1000 runs one size only; KEYS_ONLY=1 only the title keystrokes.
const SIZES = (process.env.SIZES ?? '1000,10000').split(',').map(Number);
const KEYS_ONLY = process.env.KEYS_ONLY === '1';
// KEYS_TRACE=1: after the keystrokes, each page's keys phase by phase from
// Chromium traces (TRACE_ROUNDS blocks of 20 keys each, pages in turn).
const KEYS_TRACE = process.env.KEYS_TRACE === '1';
const traceRounds = Number(process.env.TRACE_ROUNDS ?? 4);
// SWITCH_TRACE=1: after the view switches, one more round traced, printing
// each switch's style passes and layouts, app beside floor, by their counts.
const SWITCH_TRACE = process.env.SWITCH_TRACE === '1';
// AGAINST=<git revision>: that revision's app and this checkout's side by
// side instead, their view switches interleaved (ROUNDS of them), or with
// KEYS_ONLY=1 their title keystrokes (ROUNDS blocks of keys each).
const AGAINST = process.env.AGAINST;
const compareRounds = (size: number) => Number(process.env.ROUNDS ?? (size >= 10_000 ? 15 : 31));
// Fewer rounds at 10,000 tasks, where one switch to All tasks takes a second.
const switchRounds = (size: number) => (size >= 10_000 ? 5 : 11);
const KEY_BLOCKS = 4;
const KEYS_PER_BLOCK = 25;
// Slower than one keystroke's work, so that keys do not queue behind each other.
const keyDelay = (size: number) => (size >= 10_000 ? 200 : 50);

let browser: Browser;
let server: FolderServer;
let floorServer: ProbeServer;
let baseURL: string;
let againstURL: string;
let floorURL: string;
let outDir: string;
let againstDir: string | undefined;
let againstServer: FolderServer | undefined;

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-'));
  buildProductionApp(outDir);
  server = await serveFolder(outDir, 'index.html');
  baseURL = `${server.origin}/`;
  if (AGAINST) {
    againstDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-bench-against-'));
    buildProductionAppAt(AGAINST, againstDir);
    againstServer = await serveFolder(againstDir, 'index.html');
    againstURL = `${againstServer.origin}/`;
  }
  floorServer = await withProductionEnv(serveStorePage);
  floorURL = floorServer.url;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await floorServer?.close();
  await againstServer?.close();
  fs.rmSync(outDir, { recursive: true, force: true });
  if (againstDir) fs.rmSync(againstDir, { recursive: true, force: true });
});

async function openWith(url: string, size: number, viewport = { width: 1280, height: 900 }): Promise<Page> {
  const page = await browser.newPage({ viewport });
  await refuseBackend(page);
  await page.goto(url);
  await page.evaluate(
    ([key, text]) => {
      localStorage.clear();
      localStorage.setItem(key, text);
    },
    [STATE_KEY, storeOf(size)],
  );
  await page.addInitScript(probe);
  await page.reload();
  return page;
}

/**
 * Main-thread time of the page, in thread ticks (CPU time, so the machine's
 * load counts less): all of it, and the parts in script (with the DOM calls
 * it makes), style recalculation and layout. Each page is a process of its
 * own (a page of its own browser context), so the figures are its alone.
 */
type Work = { cpu: number; script: number; style: number; layout: number };
const noWork: Work = { cpu: 0, script: 0, style: 0, layout: 0 };
const parts = ['cpu', 'script', 'style', 'layout'] as const;

async function workMeter(page: Page): Promise<() => Promise<Work>> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = new Map(metrics.map((x) => [x.name, x.value * 1000]));
    return {
      cpu: m.get('TaskDuration')!,
      script: m.get('ScriptDuration')!,
      style: m.get('RecalcStyleDuration')!,
      layout: m.get('LayoutDuration')!,
    };
  };
}

/** The main-thread work `run` brings about, and what it returns. */
async function measured<T>(meter: () => Promise<Work>, run: () => Promise<T>): Promise<[T, Work]> {
  const a = await meter();
  const value = await run();
  const b = await meter();
  return [value, Object.fromEntries(parts.map((k) => [k, b[k] - a[k]])) as Work];
}

/** Milliseconds from the click on a sidebar entry to the paint after it. */
function switchTo(page: Page, label: string): Promise<number> {
  return page.evaluate(clickSidebarEntry, label);
}

/**
 * The floor of a view switch: the markup the app showed for that view, put in
 * with plain DOM in place of the previous view's, in the same page, to the
 * paint after it. A twin of the pane stands in while the app's pane is hidden.
 */
async function floorSwitch<T>(
  page: Page,
  from: string,
  to: string,
  around: (run: () => Promise<number>) => Promise<T>,
): Promise<T> {
  await page.evaluate(showFloor, from);
  await page.evaluate(waitFrames, 2);
  const result = await around(() => page.evaluate(floorSwitchInPage, to));
  await page.evaluate(hideFloor);
  await page.evaluate(waitFrames, 2);
  return result;
}

/** Keeps the pane's markup after a switch, for the floor. */
function keepMarkup(page: Page, view: string): Promise<void> {
  return page.evaluate(keepMarkupInPage, view);
}

/** Types `count` keys into the focused text area; the latencies the probe took of them. */
async function typeKeys(page: Page, count: number, delay: number): Promise<number[]> {
  await page.evaluate(() => ((window as unknown as { keyLatencies: number[] }).keyLatencies = []));
  await page.keyboard.type('x'.repeat(count), { delay });
  await page.waitForTimeout(delay * 4 + 200);
  return page.evaluate(() => (window as unknown as { keyLatencies: number[] }).keyLatencies);
}

// Each part's own median.
const medianWork = (ws: Work[]): Work =>
  ws.length === 0 ? noWork : (Object.fromEntries(parts.map((k) => [k, median(ws.map((w) => w[k]))])) as Work);
const work = (w: Work) =>
  `${w.cpu.toFixed(0).padStart(6)} (${w.style.toFixed(0).padStart(4)}, ${w.layout.toFixed(0).padStart(3)})`;

/**
 * The median of `xs` with its 95 % confidence interval, from the order
 * statistics alone (no assumption about how the ratios spread).
 */
function interval(xs: number[]): string {
  const s = sorted(xs);
  const half = Math.ceil(0.98 * Math.sqrt(s.length));
  const lo = s[Math.max(0, Math.floor((s.length - 1) / 2) - half)];
  const hi = s[Math.min(s.length - 1, Math.ceil((s.length - 1) / 2) + half)];
  return `${median(s).toFixed(2)} [${lo.toFixed(2)}–${hi.toFixed(2)}]`;
}

test('lists and tasks screens against their floors', async () => {
  const lines: string[] = [];
  for (const size of SIZES) {
    if (AGAINST) {
      await (KEYS_ONLY ? compareKeys : compareSwitches)(size, lines);
      continue;
    }
    const page = await openWith(baseURL, size);
    await page.waitForFunction(() => (window as unknown as { firstRowPainted?: number }).firstRowPainted !== undefined);
    if (KEYS_ONLY) lines.push(`${size} tasks:`);
    else await switches(page, size, lines);
    await keystrokes(page, size, lines);
    await page.close();
  }
  console.log(['', ...lines, ''].join('\n'));
});

/** View switches, the app's and the floor's interleaved; leaves the page as the floor's twin left it. */
async function switches(page: Page, size: number, lines: string[]): Promise<void> {
  const firstToday = await page.evaluate(() => (window as unknown as { firstRowPainted: number }).firstRowPainted);
  const meter = await workMeter(page);
  const app = new Map<string, number[]>(views.map((v) => [v, []]));
  const floor = new Map<string, number[]>(views.map((v) => [v, []]));
  const appWork = new Map<string, Work[]>(views.map((v) => [v, []]));
  const floorWork = new Map<string, Work[]>(views.map((v) => [v, []]));
  await switchTo(page, views[views.length - 1]);
  await keepMarkup(page, views[views.length - 1]);
  for (let r = 0; r < switchRounds(size); r++) {
    for (const [i, view] of views.entries()) {
      const [took, work] = await measured(meter, () => switchTo(page, view));
      app.get(view)!.push(took);
      appWork.get(view)!.push(work);
      if (r === 0) await keepMarkup(page, view);
      const before = views[(i + views.length - 1) % views.length];
      const [floorTook, floorDid] = await floorSwitch(page, before, view, (run) => measured(meter, run));
      floor.get(view)!.push(floorTook);
      floorWork.get(view)!.push(floorDid);
    }
  }
  const traced: string[] = [];
  if (SWITCH_TRACE)
    for (const [i, view] of views.entries()) {
      const before = views[(i + views.length - 1) % views.length];
      const app = await passesOf(page, () => switchTo(page, view));
      const floor = await floorSwitch(page, before, view, (run) => passesOf(page, run));
      traced.push(`    ${before} to ${view}`.padEnd(28) + `app   ${app}`, ' '.repeat(28) + `floor ${floor}`);
    }
  lines.push(`${size} tasks: first Today painted ${ms(firstToday)} ms after navigation`);
  lines.push(
    '  switch to       app ms   floor ms   ratio    main-thread CPU ms: app (style, layout)  floor (style, layout)  ratio',
  );
  for (const view of views) {
    const [a, f] = [median(app.get(view)!), median(floor.get(view)!)];
    const [aw, fw] = [medianWork(appWork.get(view)!), medianWork(floorWork.get(view)!)];
    lines.push(
      `  ${view.padEnd(12)} ${ms(a)}    ${ms(f)}    ${ratio(a, f)}    ${work(aw)}  ${work(fw)}  ${ratio(aw.cpu, fw.cpu)}`,
    );
  }
  if (SWITCH_TRACE)
    lines.push(
      '  traced: elements restyled by each style pass, objects laid out by each layout (| the frame after the paint)',
      ...traced,
    );
}

type PassEvent = { name: string; ph: string; pid: number; tid: number; ts: number; args?: PassArgs };
type PassArgs = { elementCount?: number; beginData?: { dirtyObjects?: number }; data?: { type?: string } };

/**
 * The style passes and layouts of a switch, to the end of the frame after
 * its paint: the browser settles which `content-visibility: auto` rows are
 * near the screen frame by frame, and rows with no remembered size (the
 * floor's, and the app's back from a view that drew them at another height)
 * often take that frame too.
 */
async function passesOf(page: Page, run: () => Promise<unknown>): Promise<string> {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await run();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  const events: PassEvent[] = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  // The page's main thread: the one that ran the style passes.
  const threads = new Map<string, number>();
  for (const e of events)
    if (e.name === 'UpdateLayoutTree') threads.set(`${e.pid}:${e.tid}`, (threads.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = [...threads].sort((a, b) => b[1] - a[1])[0]?.[0];
  const all = events.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === main).sort((a, b) => a.ts - b.ts);
  // From the click, or the floor's parse, on.
  const start = all.find(
    (e) => e.name === 'ParseHTML' || (e.name === 'EventDispatch' && e.args?.data?.type === 'click'),
  );
  const from = all.filter((e) => e.ts >= (start?.ts ?? 0));
  // The frame of the paint and the one after it: each ends with its commit.
  const [frameEnd = Infinity, nextEnd = Infinity] = from.filter((e) => e.name === 'Commit').map((e) => e.ts);
  const mine = from.filter((e) => e.ts < nextEnd);
  const counts = (name: string, of: (a: PassArgs) => number | undefined) => {
    const [first, next] = [mine.filter((e) => e.ts < frameEnd), mine.filter((e) => e.ts >= frameEnd)].map((part) =>
      part
        .filter((e) => e.name === name)
        .map((e) => of(e.args ?? {}) ?? 0)
        .filter((n) => n > 0),
    );
    const total = [...first, ...next].reduce((a, b) => a + b, 0);
    return `${first.join('+') || '0'}${next.length ? ` | ${next.join('+')}` : ''} = ${total}`;
  };
  return (
    `style ${counts('UpdateLayoutTree', (a) => a.elementCount)}`.padEnd(34) +
    `layout ${counts('Layout', (a) => a.beginData?.dirtyObjects)}`
  );
}

/** Opens List 1's first task in the detail panel, whose title the keys are typed into. */
async function openFirstTask(page: Page): Promise<void> {
  await switchTo(page, 'List 1');
  await page.locator('li.task').first().click();
}

async function keystrokes(page: Page, size: number, lines: string[]): Promise<void> {
  // Keystrokes in the detail panel's title against the store write alone
  // (the floor page: the same store and stored state, a bare text area whose
  // every input is the same title change), interleaved in blocks.
  // The floor's twin of the pane (up to every row of All tasks, hidden) and
  // the markup kept for it are not the app's: the keystrokes run in the page
  // as the app alone leaves it.
  await page.evaluate(dropFloor);
  await openFirstTask(page);
  const floorPage = await openWith(floorURL, size);
  await expect.poll(() => floorPage.title()).toBe('ready');
  await floorPage.evaluate(() => {
    const q = (window as unknown as { quillet: StoreModule }).quillet;
    const first = Object.values(q.getState().tasks).find((t) => t.list_id.endsWith('0') && !t.completed_at)!;
    const area = document.createElement('textarea');
    area.value = first.title;
    area.addEventListener('input', () => q.updateTask(first.id, { title: area.value }));
    document.body.append(area);
  });
  const delay = keyDelay(size);
  const [appMeter, floorMeter] = [await workMeter(page), await workMeter(floorPage)];
  const appKeys: number[] = [];
  const floorKeys: number[] = [];
  // Main-thread CPU time per key of each block, including the work after the paint.
  const appWork: Work[] = [];
  const floorWork: Work[] = [];
  const perKey = (w: Work): Work => Object.fromEntries(parts.map((k) => [k, w[k] / KEYS_PER_BLOCK])) as Work;
  // Each page's field is clicked before its block, so the mouse rests on the
  // field typed in, in both: the browser hit tests under a resting mouse
  // after every layout, and the row clicked to open the task would otherwise
  // leave it over the app's rows while the floor's page has none under it.
  for (let b = 0; b < KEY_BLOCKS; b++) {
    await page.getByLabel('Title').click();
    const [keys, work] = await measured(appMeter, () => typeKeys(page, KEYS_PER_BLOCK, delay));
    appKeys.push(...keys);
    appWork.push(perKey(work));
    await floorPage.locator('textarea').click();
    const [floorKeysOfBlock, floorDid] = await measured(floorMeter, () => typeKeys(floorPage, KEYS_PER_BLOCK, delay));
    floorKeys.push(...floorKeysOfBlock);
    floorWork.push(perKey(floorDid));
  }
  const [a, f] = [median(appKeys), median(floorKeys)];
  const [aw, fw] = [medianWork(appWork), medianWork(floorWork)];
  lines.push(`  title keystroke to paint: app ${ms(a)} ms, store write alone ${ms(f)} ms, ratio ${ratio(a, f)}`);
  lines.push(
    `    main-thread CPU ms per key: app ${aw.cpu.toFixed(1)} (layout ${aw.layout.toFixed(1)}), ` +
      `store write alone ${fw.cpu.toFixed(1)} (layout ${fw.layout.toFixed(1)}), ratio ${ratio(aw.cpu, fw.cpu)}`,
  );
  if (KEYS_TRACE)
    await tracedKeys([page.getByLabel('Title'), floorPage.locator('textarea')], '    app   floor', delay, lines);
  await floorPage.close();
}

// The phases of a key, by the trace events that hold them (thread time,
// nested events counted in each that holds them).
const phases: [string, (e: TraceEvent) => boolean][] = [
  ['all main-thread work', (e) => e.name === 'ThreadControllerImpl::RunTask'],
  ['the key press (input event, editing, layouts)', (e) => dispatched(e, 'keypress')],
  ['  the input event (store write, subscribers, row)', (e) => dispatched(e, 'input')],
  ['  the layouts', (e) => e.name === 'Layout'],
  ['keydown, keyup, selectionchange', (e) => ['keydown', 'keyup', 'selectionchange'].some((t) => dispatched(e, t))],
  ['the frame', (e) => e.name === 'ProxyMain::BeginMainFrame'],
  ['  paint', (e) => e.name === 'Paint' && e.args?.data?.nodeName === '#document'],
  ['  layerize', (e) => e.name === 'Layerize'],
  ['  pre-paint', (e) => e.name === 'PrePaint'],
  ['  hover hit test', (e) => e.name === 'HitTest'],
  ['  content-visibility checks', (e) => e.name === 'IntersectionObserverController::computeIntersections'],
  ['  commit', (e) => e.name === 'Commit'],
];
type TraceEvent = {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  tdur?: number;
  args?: { data?: { type?: string; nodeName?: string } };
};
const dispatched = (e: TraceEvent, type: string) => e.name === 'EventDispatch' && e.args?.data?.type === type;

/** Main-thread thread time per key of each phase, from a trace of `count` keys typed into the page. */
async function tracedBlock(page: Page, count: number, delay: number): Promise<number[]> {
  await browser.startTracing(page, {
    categories: [
      'devtools.timeline',
      'disabled-by-default-devtools.timeline',
      'disabled-by-default-devtools.timeline.frame',
      'toplevel',
      'cc',
    ],
  });
  await typeKeys(page, count, delay);
  const events: TraceEvent[] = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  // The page's main thread: the renderer thread that dispatched the keys.
  const keys = new Map<string, number>();
  for (const e of events)
    if (dispatched(e, 'keydown')) keys.set(`${e.pid}:${e.tid}`, (keys.get(`${e.pid}:${e.tid}`) ?? 0) + 1);
  const main = [...keys].sort((a, b) => b[1] - a[1])[0]?.[0];
  if (main === undefined) throw new Error('the trace holds none of the keys typed');
  const mine = events.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === main);
  return phases.map(([, is]) => mine.filter(is).reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000 / count);
}

/** Blocks of traced keys into two fields in turn (each in a page of its own), headed `columns`. */
async function tracedKeys(fields: [Locator, Locator], columns: string, delay: number, lines: string[]): Promise<void> {
  const blocks: number[][][] = [[], []];
  for (let r = 0; r < traceRounds; r++)
    for (const [i, field] of fields.entries()) {
      await field.click();
      blocks[i].push(await tracedBlock(field.page(), 20, delay));
    }
  lines.push(`    traced, main-thread ms per key (median of ${traceRounds} blocks of 20):${columns}`);
  for (const [i, [name]] of phases.entries()) {
    const [a, b] = blocks.map((of) => median(of.map((x) => x[i])));
    lines.push(`      ${name.padEnd(50)} ${a.toFixed(2).padStart(6)}  ${b.toFixed(2).padStart(6)}`);
  }
}

/**
 * The view switches of two builds, AGAINST's (A) and this checkout's (B),
 * each in a page of its own, switch by switch in turn (which goes first
 * alternating by round), so that the machine's load weighs on both alike.
 * Prints per view each build's median main-thread work and the median of
 * the rounds' B/A ratios of it, with their middle half: a change shows as a
 * ratio whose middle half stays off 1.00.
 */
async function compareSwitches(size: number, lines: string[]): Promise<void> {
  const pages = [await openWith(againstURL, size), await openWith(baseURL, size)];
  for (const page of pages)
    await page.waitForFunction(() => (window as unknown as { firstRowPainted?: number }).firstRowPainted !== undefined);
  const meters = await Promise.all(pages.map(workMeter));
  // Each switch starts from a collected heap, so that neither build pays for
  // garbage the other's schedule happened to leave (a switch's own garbage
  // is mostly collected after its paint, outside the figures, in both).
  const sessions = await Promise.all(pages.map((page) => page.context().newCDPSession(page)));
  const collect = (p: number) => sessions[p].send('HeapProfiler.collectGarbage');
  // One round unmeasured: the first visit of each view also fills its caches.
  for (const page of pages) for (const view of views) await switchTo(page, view);
  const took = pages.map(() => new Map<string, number[]>(views.map((v) => [v, []])));
  const did = pages.map(() => new Map<string, Work[]>(views.map((v) => [v, []])));
  const rounds = compareRounds(size);
  for (let r = 0; r < rounds; r++)
    for (const view of views)
      for (const p of r % 2 === 0 ? [0, 1] : [1, 0]) {
        await collect(p);
        const [ms, work] = await measured(meters[p], () => switchTo(pages[p], view));
        took[p].get(view)!.push(ms);
        did[p].get(view)!.push(work);
      }
  for (const page of pages) await page.close();
  const ratios = (of: (p: number, i: number) => number) => did[1].get(views[0])!.map((_, i) => of(1, i) / of(0, i));
  const w = (x: Work) =>
    `${x.cpu.toFixed(0).padStart(4)} (${parts
      .slice(1)
      .map((k) => x[k].toFixed(0).padStart(3))
      .join(',')})`;
  lines.push(`${size} tasks, ${rounds} rounds: A = ${AGAINST}, B = this checkout`);
  lines.push(
    '  switch to     main-thread CPU ms (script, style, layout): A    B       B/A, median [95 % interval]: CPU    script            style             wall clock',
  );
  for (const view of views) {
    const [a, b] = [medianWork(did[0].get(view)!), medianWork(did[1].get(view)!)];
    const of = (k: keyof Work) => ratios((p, i) => did[p].get(view)![i][k]);
    const wall = ratios((p, i) => took[p].get(view)![i]);
    lines.push(
      `  ${view.padEnd(12)}  ${w(a)}  ${w(b)}    ${interval(of('cpu'))}  ${interval(of('script'))}  ${interval(of('style'))}  ${interval(wall)}`,
    );
  }
  // A round's five switches together: steadier than any one of them.
  const total = (p: number, i: number, k: keyof Work) => views.reduce((sum, v) => sum + did[p].get(v)![i][k], 0);
  lines.push(
    `  all five${' '.repeat(46)}${interval(ratios((p, i) => total(p, i, 'cpu')))}  ` +
      `${interval(ratios((p, i) => total(p, i, 'script')))}  ${interval(ratios((p, i) => total(p, i, 'style')))}`,
  );
}

/**
 * The title keystrokes of two builds, AGAINST's (A) and this checkout's (B),
 * each in a page of its own, a block of keys into one and then the other
 * (which goes first alternating by round). Prints each build's median
 * latency to the paint and main-thread work per key, and the median of the
 * rounds' B/A ratios with its 95 % interval.
 */
async function compareKeys(size: number, lines: string[]): Promise<void> {
  const pages = [await openWith(againstURL, size), await openWith(baseURL, size)];
  for (const page of pages) {
    await page.waitForFunction(() => (window as unknown as { firstRowPainted?: number }).firstRowPainted !== undefined);
    await openFirstTask(page);
  }
  const title = await pages[0].getByLabel('Title').inputValue();
  const meters = await Promise.all(pages.map(workMeter));
  const sessions = await Promise.all(pages.map((page) => page.context().newCDPSession(page)));
  const delay = keyDelay(size);
  const took = pages.map((): number[] => []);
  const did = pages.map((): Work[] => []);
  const block = async (p: number) => {
    const page = pages[p];
    // The title as it was before the first block, so that every block types
    // into a title of the same length (one store write, before the figures).
    await page.getByLabel('Title').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText(title);
    await page.waitForTimeout(delay * 4 + 200);
    await sessions[p].send('HeapProfiler.collectGarbage');
    const [keys, work] = await measured(meters[p], () => typeKeys(page, KEYS_PER_BLOCK, delay));
    took[p].push(median(keys));
    did[p].push(Object.fromEntries(parts.map((k) => [k, work[k] / KEYS_PER_BLOCK])) as Work);
  };
  // One block each unmeasured: the first keys also fill the pages' caches.
  for (const p of [0, 1]) await block(p);
  for (const p of [0, 1]) [took[p], did[p]] = [[], []];
  const rounds = compareRounds(size);
  for (let r = 0; r < rounds; r++) for (const p of r % 2 === 0 ? [0, 1] : [1, 0]) await block(p);
  const ratios = (of: (p: number, i: number) => number) => took[1].map((_, i) => of(1, i) / of(0, i));
  const [a, b] = did.map(medianWork);
  const w = (x: Work) =>
    `${x.cpu.toFixed(1).padStart(5)} (${parts
      .slice(1)
      .map((k) => x[k].toFixed(1).padStart(4))
      .join(',')})`;
  lines.push(`${size} tasks, ${rounds} rounds of ${KEYS_PER_BLOCK} keys: A = ${AGAINST}, B = this checkout`);
  lines.push(
    '  title keystroke   to paint ms: A    B    main-thread CPU ms per key (script, style, layout): A    B' +
      '            B/A, median [95 % interval]: latency   CPU               script            layout',
  );
  const of = (k: keyof Work) => interval(ratios((p, i) => did[p][i][k]));
  lines.push(
    `                        ${ms(median(took[0]))} ${ms(median(took[1]))}    ${w(a)}  ${w(b)}` +
      `    ${interval(ratios((p, i) => took[p][i]))}  ${of('cpu')}  ${of('script')}  ${of('layout')}`,
  );
  if (KEYS_TRACE)
    await tracedKeys([pages[0].getByLabel('Title'), pages[1].getByLabel('Title')], '      A       B', delay, lines);
  for (const page of pages) await page.close();
}
