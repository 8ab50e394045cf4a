// The lists and tasks screens with 1,000 and 10,000 tasks in the desktop
// shell (WebKitGTK), driven through WebKitWebDriver as the shell's tests do,
// each figure beside its floor measured in the same page and interleaved
// with it: a view switch against the same markup put in with plain DOM, a
// keystroke in the detail panel's title against the store write alone.
// Run by run.sh, under Xvfb and a session bus of its own.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { findWindows, openSession, programProcesses, resize, scratchHome, until } from '../../tests/shell/harness.mjs';

// Loaded after the harness, whose hooks compile TypeScript.
const screens = await import('../lib/screens.ts');
const { views, storeOf, median, ms, ratio, STATE_KEY } = screens;

const here = path.dirname(fileURLToPath(import.meta.url));
const SIZES = (process.env.SIZES ?? '1000,10000').split(',').map(Number);
const KEYS_ONLY = process.env.KEYS_ONLY === '1';
// THREADS=1: each kind of the web process's threads' CPU time too.
const THREADS = process.env.THREADS === '1';
// PHASES=1: the switches' phases instead, each forced in turn (see phased()).
const PHASES = process.env.PHASES === '1';
// RULES=1: what each style rule costs the style of All tasks' markup instead (see ruleCosts()).
const RULES = process.env.RULES === '1';
// A variant to try, in the benchmark only: CSS put into the app's page before
// measuring, or a script run there (which may change the page's style sheets).
const VARIANT_CSS = process.env.VARIANT_CSS ?? '';
const VARIANT_SCRIPT = process.env.VARIANT_SCRIPT ?? '';
// With VARIANT_UNDO as well (a script that puts the page back as it was), the
// view switches with and without the variant instead, in the same page and
// interleaved, as AGAINST in bench/tasks compares two builds.
const VARIANT_UNDO = process.env.VARIANT_UNDO ?? '';
const switchRounds = (size) => Number(process.env.ROUNDS ?? (size >= 10_000 ? 5 : 11));
const KEY_BLOCKS = 4;
const KEYS_PER_BLOCK = 25;
// Slower than one keystroke's work, so that keys do not queue behind each other.
const keyDelay = (size) => (size >= 10_000 ? 200 : 50);
const viewport = { width: 1280, height: 900 };

/** The floor's store and text area, built as one script for the page. */
async function floorScript() {
  const { build } = await import('vite');
  const out = await build({
    configFile: false,
    logLevel: 'error',
    mode: 'production',
    build: {
      write: false,
      target: 'es2022',
      minify: true,
      lib: { entry: path.join(here, 'floor.ts'), formats: ['iife'], name: 'quilletFloorBundle' },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

/**
 * CPU time of the web process's main thread (the page's), of all its threads
 * together, and of each kind of thread (by name), in ms, from the
 * scheduler's own accounting (ns).
 */
function cpuMeter(pid) {
  const read = (file) => readFileSync(`/proc/${pid}/task/${file}`, 'utf8');
  return () => {
    const work = { main: 0, all: 0, threads: {} };
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      let ms;
      let name;
      try {
        ms = Number(read(`${tid}/schedstat`).split(' ')[0]) / 1e6;
        name = read(`${tid}/comm`).trim();
      } catch {
        continue; // the thread ended meanwhile
      }
      if (Number(tid) === pid) work.main = ms;
      work.all += ms;
      work.threads[name] = (work.threads[name] ?? 0) + ms;
    }
    return work;
  };
}

async function measured(meter, run) {
  const a = meter();
  const value = await run();
  const b = meter();
  const threads = Object.fromEntries(Object.entries(b.threads).map(([k, v]) => [k, v - (a.threads[k] ?? 0)]));
  return [value, { main: b.main - a.main, all: b.all - a.all, threads }];
}

/** Calls a self-contained function in the page with `args`, awaiting what it returns. */
function call(page, fn, ...args) {
  return page
    .runAsync(
      `const done = arguments[arguments.length - 1];
     Promise.resolve().then(() => (${fn})(...Array.from(arguments).slice(0, -1)))
       .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e && e.stack || e) }));`,
      ...args,
    )
    .then((r) => {
      if (r.error) throw new Error(`in the page: ${r.error}`);
      return r.ok;
    });
}

/** Starts the program in a scratch home, seeds its signed-out store with `size` tasks and reloads it. */
async function open(size) {
  const { env } = scratchHome();
  const page = await openSession(env);
  const [win] = await until('the window', () => findWindows('Quillet')[0] && findWindows('Quillet'));
  resize(win, viewport.width, viewport.height);
  await until(
    'the window size',
    async () => (await page.run('return [innerWidth, innerHeight]')).join() === `${viewport.width},${viewport.height}`,
  );
  const stored = await page.run(
    `try { localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]); return localStorage.getItem(arguments[0]).length; }
     catch (e) { return String(e); }`,
    STATE_KEY,
    storeOf(size),
  );
  if (typeof stored !== 'number') throw new Error(`the page could not store ${size} tasks: ${stored}`);
  await page.refresh();
  await until('the rows', () => page.run('return document.querySelectorAll("li.task").length > 0'), 60000);
  await call(page, screens.probe, false);
  if (VARIANT_CSS)
    await page.run(
      'const s = document.createElement("style"); s.textContent = arguments[0]; document.head.append(s);',
      VARIANT_CSS,
    );
  if (VARIANT_SCRIPT && !VARIANT_UNDO) await page.run(VARIANT_SCRIPT);
  // The web process that draws the page: the one whose main thread works on a frame.
  const webProcesses = programProcesses(env).filter(({ name }) => name.startsWith('WebKitWeb'));
  const before = webProcesses.map(({ pid }) => cpuMeter(pid)());
  await call(page, screens.waitFrames, 20);
  const after = webProcesses.map(({ pid }) => cpuMeter(pid)());
  const busiest = after.map((a, i) => a.main - before[i].main).reduce((m, x, i, xs) => (x > xs[m] ? i : m), 0);
  return { page, meter: cpuMeter(webProcesses[busiest].pid) };
}

const medianOf = (xs, k) => median(xs.map((x) => x[k]));
const cpu = (w) => `${w.main.toFixed(0).padStart(6)} (${w.all.toFixed(0).padStart(4)})`;

async function switches(page, meter, size, lines) {
  const app = new Map(views.map((v) => [v, []]));
  const floor = new Map(views.map((v) => [v, []]));
  const appWork = new Map(views.map((v) => [v, []]));
  const floorWork = new Map(views.map((v) => [v, []]));
  await call(page, screens.clickSidebarEntry, views[views.length - 1]);
  await call(page, screens.keepMarkup, views[views.length - 1]);
  for (let r = 0; r < switchRounds(size); r++) {
    for (const [i, view] of views.entries()) {
      await call(page, screens.waitFrames, 2);
      const [took, work] = await measured(meter, () => call(page, screens.clickSidebarEntry, view));
      app.get(view).push(took);
      appWork.get(view).push(work);
      if (r === 0) await call(page, screens.keepMarkup, view);
      const before = views[(i + views.length - 1) % views.length];
      await call(page, screens.showFloor, before);
      await call(page, screens.waitFrames, 2);
      const [floorTook, floorDid] = await measured(meter, () => call(page, screens.floorSwitch, view));
      floor.get(view).push(floorTook);
      floorWork.get(view).push(floorDid);
      await call(page, screens.hideFloor);
    }
  }
  lines.push(`${size} tasks, ${switchRounds(size)} rounds`);
  lines.push(
    '  switch to       app ms   floor ms   ratio    web process CPU ms, main thread (all threads): app  floor  ratio',
  );
  for (const view of views) {
    const [a, f] = [median(app.get(view)), median(floor.get(view))];
    const [aw, fw] = [appWork.get(view), floorWork.get(view)];
    const [am, fm] = [medianOf(aw, 'main'), medianOf(fw, 'main')];
    const both = (ws) => ({ main: medianOf(ws, 'main'), all: medianOf(ws, 'all') });
    lines.push(
      `  ${view.padEnd(12)} ${ms(a)}    ${ms(f)}    ${ratio(a, f)}    ${cpu(both(aw))}  ${cpu(both(fw))}  ${ratio(am, fm)}`,
    );
    if (THREADS) threadLines(aw, fw, 'per switch', lines);
  }
}

/**
 * A switch in phases, in the page: the DOM change (the app's click with
 * React's commit, or the floor's markup put in), style forced by a computed
 * style, layout forced by a geometry read, then the wait for the next frame's
 * callback and the frame itself to a task after it. Forcing them apart costs
 * a little more than the frame's own passes would.
 */
function phased(kind, label) {
  return new Promise((resolve) => {
    const marks = [performance.now()];
    if (kind === 'app') {
      const button = [...document.querySelectorAll('nav.sidebar .nav-item')].find(
        (b) => b.querySelector('.label')?.textContent === label,
      );
      button.click();
    } else {
      const twin = document.querySelector('main.floor');
      twin.className = `${window.markup[label].cls} floor`;
      twin.innerHTML = window.markup[label].html;
    }
    window.queueMicrotask(() => {
      marks.push(performance.now());
      // A row's style is resolved with the whole document's.
      const rows = document.querySelectorAll('li.task');
      if (rows.length) void window.getComputedStyle(rows[rows.length - 1]).color;
      marks.push(performance.now());
      void document.body.offsetHeight;
      marks.push(performance.now());
      window.requestAnimationFrame(() => {
        marks.push(performance.now());
        setTimeout(() => {
          marks.push(performance.now());
          resolve(marks.slice(1).map((m, i) => m - marks[i]));
        }, 0);
      });
    });
  });
}
/**
 * In the page: the style resolution of `view`'s markup in a twin of the
 * pane (`copies` times over), ms, median of `runs`, with the rule at `at`
 * ([sheet, index] among the page's style sheets' top-level rules) taken out,
 * or all of them in when `at` is null.
 */
function styleOfMarkup(view, copies, runs, at) {
  const w = window;
  const app = document.querySelector('.panes > main.main:not(.floor)');
  const twin = document.createElement('main');
  twin.className = `${w.markup[view].cls} floor`;
  app.after(twin);
  app.style.display = 'none';
  const sheet = at && document.styleSheets[at[0]];
  const text = sheet && sheet.cssRules[at[1]].cssText;
  if (sheet) sheet.deleteRule(at[1]);
  const html = w.markup[view].html.repeat(copies);
  const xs = [];
  for (let r = 0; r < runs; r++) {
    twin.innerHTML = '';
    void document.body.offsetHeight;
    twin.innerHTML = html;
    const rows = twin.querySelectorAll('li.task');
    const t0 = performance.now();
    void window.getComputedStyle(rows[rows.length - 1]).color;
    xs.push(performance.now() - t0);
  }
  if (sheet) sheet.insertRule(text, at[1]);
  twin.remove();
  app.style.display = '';
  xs.sort((a, b) => a - b);
  return [xs[Math.floor(runs / 2)], text ? text.slice(0, 100).replace(/\s+/g, ' ') : ''];
}

/** What each top-level style rule costs the style of All tasks' markup, by what taking it out saves. */
async function costlyRules(page, size, lines) {
  for (const view of views) {
    await call(page, screens.clickSidebarEntry, view);
    await call(page, screens.keepMarkup, view);
  }
  const copies = Number(process.env.COPIES ?? 1);
  const runs = Number(process.env.RUNS ?? 3);
  const sheets = await page.run('return [...document.styleSheets].map((s) => s.cssRules.length)');
  const [base] = await call(page, styleOfMarkup, 'All tasks', copies, 5, null);
  const saved = [];
  for (const [s, count] of sheets.entries())
    for (let i = 0; i < count; i++) {
      const [took, rule] = await call(page, styleOfMarkup, 'All tasks', copies, runs, [s, i]);
      saved.push([base - took, rule]);
    }
  const [end] = await call(page, styleOfMarkup, 'All tasks', copies, 5, null);
  lines.push(
    `${size} tasks: style of All tasks' markup in a twin of the pane, ${base.toFixed(0)} ms (${end.toFixed(0)} at the end); saved by taking out:`,
  );
  for (const [ms, rule] of saved.sort((a, b) => b[0] - a[0]).slice(0, 25))
    lines.push(`  ${ms.toFixed(0).padStart(5)} ms  ${rule}`);
}

const phaseNames = ['DOM change', 'style', 'layout', 'wait for the frame', 'the frame'];

async function phasedSwitches(page, size, lines) {
  const app = new Map(views.map((v) => [v, []]));
  const floor = new Map(views.map((v) => [v, []]));
  await call(page, screens.clickSidebarEntry, views[views.length - 1]);
  await call(page, screens.keepMarkup, views[views.length - 1]);
  for (const view of views) {
    await call(page, screens.clickSidebarEntry, view);
    await call(page, screens.keepMarkup, view);
  }
  for (let r = 0; r < switchRounds(size); r++) {
    for (const [i, view] of views.entries()) {
      await call(page, screens.waitFrames, 2);
      app.get(view).push(await call(page, phased, 'app', view));
      await call(page, screens.showFloor, views[(i + views.length - 1) % views.length]);
      await call(page, screens.waitFrames, 2);
      floor.get(view).push(await call(page, phased, 'floor', view));
      await call(page, screens.hideFloor);
    }
  }
  lines.push(`${size} tasks, ${switchRounds(size)} rounds, ms by phase (median), app / floor`);
  lines.push(`  switch to     ${phaseNames.map((n) => n.padStart(20)).join('')}`);
  for (const view of views) {
    const cell = (k) => `${medianOf(app.get(view), k).toFixed(0)} / ${medianOf(floor.get(view), k).toFixed(0)}`;
    lines.push(`  ${view.padEnd(12)}  ${phaseNames.map((_, k) => cell(k).padStart(20)).join('')}`);
  }
}

/**
 * The view switches as the page is (A) and with the variant (B), switch by
 * switch in turn (which goes first alternating by round), so that the
 * machine's load weighs on both alike; the median of the rounds' B/A ratios
 * with its 95 % confidence interval from the order statistics alone.
 */
async function compareVariant(page, meter, size, lines) {
  const rounds = Number(process.env.ROUNDS ?? (size >= 10_000 ? 9 : 21));
  const took = [0, 1].map(() => new Map(views.map((v) => [v, []])));
  const did = [0, 1].map(() => new Map(views.map((v) => [v, []])));
  const variant = async (on) => {
    await page.run(on ? VARIANT_SCRIPT : VARIANT_UNDO);
    await call(page, screens.waitFrames, 2);
  };
  // The view before each switch is shown in the variant of that switch.
  let previous = views[views.length - 1];
  for (let r = 0; r < rounds; r++)
    for (const view of views)
      for (const b of r % 2 === 0 ? [0, 1] : [1, 0]) {
        await variant(b === 1);
        await call(page, screens.clickSidebarEntry, previous);
        await call(page, screens.waitFrames, 2);
        const [ms, work] = await measured(meter, () => call(page, screens.clickSidebarEntry, view));
        took[b].get(view).push(ms);
        did[b].get(view).push(work.main);
        if (b === (r % 2 === 0 ? 1 : 0)) previous = view;
      }
  await variant(false);
  const interval = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const half = Math.ceil(0.98 * Math.sqrt(s.length));
    const lo = s[Math.max(0, Math.floor((s.length - 1) / 2) - half)];
    const hi = s[Math.min(s.length - 1, Math.ceil((s.length - 1) / 2) + half)];
    return `${median(s).toFixed(2)} [${lo.toFixed(2)}–${hi.toFixed(2)}]`;
  };
  const ratios = (of) => of[1].map((x, i) => x / of[0][i]);
  lines.push(`${size} tasks, ${rounds} rounds: A = the page as it is, B = with the variant`);
  lines.push(
    '  switch to       wall ms: A      B     main-thread CPU ms: A     B     B/A, median [95 % interval]: CPU      wall clock',
  );
  for (const view of views) {
    const [t, d] = [took.map((m) => m.get(view)), did.map((m) => m.get(view))];
    lines.push(
      `  ${view.padEnd(12)} ${ms(median(t[0]))} ${ms(median(t[1]))}          ${ms(median(d[0]))} ${ms(median(d[1]))}     ${interval(ratios(d))}  ${interval(ratios(t))}`,
    );
  }
  const total = (b) => did[b].get(views[0]).map((_, i) => views.reduce((sum, v) => sum + did[b].get(v)[i], 0));
  lines.push(`  all five${' '.repeat(60)}${interval(ratios([total(0), total(1)]))}`);
}

/** Types `count` keys, one at a time, into the field; the latencies the probe took of them. */
async function typeKeys(page, css, count, delay) {
  await page.run('window.keyLatencies = []');
  for (let k = 0; k < count; k++) {
    await page.type(css, 'x');
    await sleep(delay);
  }
  await sleep(delay * 4 + 200);
  return page.run('return window.keyLatencies');
}

async function keystrokes(page, meter, size, lines) {
  await call(page, screens.dropFloor);
  await call(page, screens.clickSidebarEntry, 'List 1');
  await page.click('li.task');
  const title = 'aside.detail textarea.detail-title';
  await until('the detail panel', () => page.run(`return document.querySelector(${JSON.stringify(title)}) !== null`));
  await page.run(await floorScript());
  const delay = keyDelay(size);
  const appKeys = [];
  const floorKeys = [];
  const appWork = [];
  const floorWork = [];
  const perKey = (w) => ({
    main: w.main / KEYS_PER_BLOCK,
    all: w.all / KEYS_PER_BLOCK,
    threads: Object.fromEntries(Object.entries(w.threads).map(([k, v]) => [k, v / KEYS_PER_BLOCK])),
  });
  // Each field is clicked before its block, so the mouse rests on the field
  // typed in, in both: the browser hit tests under a resting mouse.
  for (let b = 0; b < KEY_BLOCKS; b++) {
    await page.click(title);
    const [keys, work] = await measured(meter, () => typeKeys(page, title, KEYS_PER_BLOCK, delay));
    appKeys.push(...keys);
    appWork.push(perKey(work));
    await page.run('window.quilletFloor.begin()');
    await call(page, screens.waitFrames, 2);
    await page.click('textarea.bench-floor');
    const [fKeys, fWork] = await measured(meter, () => typeKeys(page, 'textarea.bench-floor', KEYS_PER_BLOCK, delay));
    floorKeys.push(...fKeys);
    floorWork.push(perKey(fWork));
    await page.run('window.quilletFloor.end()');
    await call(page, screens.waitFrames, 2);
  }
  const [a, f] = [median(appKeys), median(floorKeys)];
  const [am, fm] = [medianOf(appWork, 'main'), medianOf(floorWork, 'main')];
  lines.push(`  title keystroke to paint: app ${ms(a)} ms, store write alone ${ms(f)} ms, ratio ${ratio(a, f)}`);
  lines.push(
    `    web process CPU ms per key, main thread (all threads): app ${am.toFixed(1)} (${medianOf(appWork, 'all').toFixed(1)}), ` +
      `store write alone ${fm.toFixed(1)} (${medianOf(floorWork, 'all').toFixed(1)}), ratio ${ratio(am, fm)}`,
  );
  if (THREADS) threadLines(appWork, floorWork, 'per key', lines);
}

/** Each kind of thread's median CPU ms, app beside floor, the busiest first. */
function threadLines(app, floor, what, lines) {
  const names = [...new Set([...app, ...floor].flatMap((w) => Object.keys(w.threads)))];
  const of = (ws, name) => median(ws.map((w) => w.threads[name] ?? 0));
  const rows = names
    .map((name) => [name, of(app, name), of(floor, name)])
    .filter(([, a, f]) => a + f >= 0.05)
    .sort((x, y) => y[1] + y[2] - x[1] - x[2]);
  lines.push(`    web process CPU ms ${what} by thread: app  floor`);
  for (const [name, a, f] of rows)
    lines.push(`      ${name.padEnd(18)} ${a.toFixed(1).padStart(6)} ${f.toFixed(1).padStart(6)}`);
}

const lines = [];
for (const size of SIZES) {
  const { page, meter } = await open(size);
  try {
    if (VARIANT_SCRIPT && VARIANT_UNDO) {
      await compareVariant(page, meter, size, lines);
      console.log(lines.splice(0).join('\n'));
      continue;
    }
    if (RULES) {
      await costlyRules(page, size, lines);
      console.log(lines.splice(0).join('\n'));
      continue;
    }
    if (PHASES) {
      await phasedSwitches(page, size, lines);
      console.log(lines.splice(0).join('\n'));
      continue;
    }
    if (KEYS_ONLY) lines.push(`${size} tasks:`);
    else await switches(page, meter, size, lines);
    await keystrokes(page, meter, size, lines);
    console.log(lines.splice(0).join('\n'));
  } catch (error) {
    // Said before the session closes: a page still busy may hold the close up.
    console.error(error);
    process.exitCode = 1;
    break;
  } finally {
    await page.close();
  }
}
