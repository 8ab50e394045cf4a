// Shell start-up and idle memory, measured on the real shell code.
//
//   bench/shell/run.sh            (builds a release configuration, then runs this)
//   dbus-run-session -- xvfb-run -a node bench/shell/startup.mjs <probe> <program> [runs] [bare-probe] [dist]
//
// <probe> is quillet_shell_load_probe: the program's own start-up with a
// line on stdout when the page has loaded, one per answer of the local
// origin and one with the page's own timings. "Start to page loaded" is that
// moment minus the moment just before the process was spawned. <bare-probe>
// (quillet_shell_bare_probe) is the floor: a bare WebKitGTK page, started
// and timed the same way, its runs interleaved with the program's; given
// <dist>, the same bare probe also loads that folder's page on a plain
// custom scheme of its own, a third start in each turn. Memory is read 2 s
// after the load: the shell process, and the whole process tree (the web
// view's web and network processes included).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [probe, program, runsArg, bare, dist] = process.argv.slice(2);
if (!probe || !program) throw new Error('usage: startup.mjs <probe> <program> [runs] [bare-probe] [dist]');
const runs = Number(runsArg ?? 15);

const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
const kib = (pid, file, field) => {
  try {
    return Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/${file}`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (k) => (k / 1024).toFixed(1);

// The probe's lines: "<milestone> <epoch ms>", "answer <uri> <status>
// <bytes> <asked µs> <decoded µs> <answered µs>" and "page <json>".
function parse(out, spawned) {
  const marks = {};
  const answers = [];
  let page = null;
  for (const line of out.trim().split('\n')) {
    if (line.startsWith('answer ')) {
      const [, uri, , bytes, asked, , answered] = line.split(' ');
      answers.push({ uri, bytes: Number(bytes), asked: asked / 1000 - spawned, answered: answered / 1000 - spawned });
    } else if (line.startsWith('page ')) {
      page = JSON.parse(line.slice(5));
    } else {
      const at = line.lastIndexOf(' ');
      marks[line.slice(0, at)] = Number(line.slice(at + 1)) - spawned;
    }
  }
  return { marks, answers, page };
}

// What the page did: when its first request came, what was answered before
// WebKit reported the load finished, and when the first screen was there.
function pageSteps({ marks, answers, page }, spawned) {
  const loaded = marks['loaded main'];
  const before = answers.filter((a) => a.answered <= loaded);
  const steps = {};
  if (answers.length) {
    steps['index.html asked'] = answers[0].asked;
    steps['index.html answered'] = answers[0].answered;
    // WebKit taking in the page and our page scripts running come between these two.
    if (answers.length > 1) steps['next asked'] = Math.min(...answers.slice(1).map((a) => a.asked));
    steps['requests before load'] = before.length;
    steps['KiB before load'] = Math.round(before.reduce((s, a) => s + a.bytes, 0) / 1024);
    steps['last answer before load'] = Math.max(...before.map((a) => a.answered));
  }
  if (page) {
    const at = Object.fromEntries([...page.marks, ...page.paints].map((m) => [m.name, m.at - spawned]));
    steps['DOMContentLoaded'] = page.nav.domContentLoadedEventStart - spawned;
    steps['first screen'] = at['first-screen'];
    steps['first contentful paint'] = at['first-contentful-paint'];
  }
  return steps;
}

// One start of `exe` (with `args`) on a scratch home: its milestones and idle memory.
async function start(exe, args = []) {
  const home = mkdtempSync(join(tmpdir(), 'quillet-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: mkdtempSync(join(tmpdir(), 'quillet-bench-run-')),
    NO_AT_BRIDGE: '1',
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) delete env[k];
  const spawned = Date.now();
  const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  // The last of what it said, for when it fails.
  let said = '';
  child.stderr.on('data', (d) => (said = (said + d).slice(-2000)));
  const out = await new Promise((resolve, reject) => {
    let printed = '';
    child.stdout.on('data', (d) => {
      printed += d;
      // A load probe's page (this build's or the one compared) reports its timings a moment after the load.
      if (/loaded main \d+/.test(printed) && (exe === bare || /^page /m.test(printed))) resolve(printed);
    });
    child.on('exit', (code) => reject(new Error(`${exe} exited with ${code} before the page loaded:\n${said}`)));
  });
  const parsed = parse(out, spawned);
  const marks = parsed.marks;
  await sleep(Math.max(0, spawned + marks['loaded main'] + 2000 - Date.now()));
  const all = tree(child.pid);
  const memory = {
    rss: kib(child.pid, 'status', 'VmRSS'),
    treeRss: all.reduce((s, p) => s + kib(p, 'status', 'VmRSS'), 0),
    treePss: all.reduce((s, p) => s + kib(p, 'smaps_rollup', 'Pss'), 0),
  };
  child.kill();
  await new Promise((r) => child.on('exit', r));
  rmSync(home, { recursive: true, force: true });
  rmSync(env.XDG_RUNTIME_DIR, { recursive: true, force: true });
  return { load: marks['loaded main'], marks, steps: pageSteps(parsed, spawned), ...memory };
}

// The program and the floors take turns, each run in another order, so a
// busy machine weighs on all alike.
const shell = [];
const floor = [];
const files = [];
// AGAINST_PROBE: the load probe of another build (another checkout's
// build/bench-shell), started in the same turns, to compare two builds.
const against = process.env.AGAINST_PROBE;
const other = [];
// On a very busy machine the virtual display now and then refuses a new
// client; such a start is made again once, and counted.
let retried = 0;
const once = (exe, args) =>
  start(exe, args).catch((e) => {
    if (!/cannot open the display/.test(e.message)) throw e;
    retried++;
    return start(exe, args);
  });
const kinds = [() => once(probe).then((r) => shell.push(r))];
if (against) kinds.push(() => once(against).then((r) => other.push(r)));
if (bare) kinds.push(() => once(bare).then((r) => floor.push(r)));
if (bare && dist) kinds.push(() => once(bare, [dist]).then((r) => files.push(r)));
// AGAINST_DIST: another front-end build (a checkout's dist/), loaded by the
// bare probe in the same turns: what the page's files alone change.
const againstDist = process.env.AGAINST_DIST;
const otherFiles = [];
if (bare && dist && againstDist) kinds.push(() => once(bare, [againstDist]).then((r) => otherFiles.push(r)));
for (let i = 0; i < runs; i++) {
  for (let k = 0; k < kinds.length; k++) await kinds[(i + k) % kinds.length]();
}
const loads = shell.map((r) => r.load);
const steps = {};
for (const r of shell) for (const [k, v] of Object.entries(r.marks)) (steps[k] ??= []).push(v);
const pick = (rs, k) => rs.map((r) => r[k]);

const size = statSync(program).size;
execFileSync('strip', ['-o', join(tmpdir(), 'quillet-stripped'), program]);
const stripped = statSync(join(tmpdir(), 'quillet-stripped')).size;
console.log(`runs: ${runs}${retried ? ` (${retried} starts made again: the display refused them)` : ''}`);
console.log(
  `start to page loaded: median ${median(loads)} ms (min ${Math.min(...loads)}, max ${Math.max(...loads)}); target 300 ms`,
);
console.log(
  `  milestones (median ms after spawn): ${Object.entries(steps)
    .map(([k, v]) => `${k} ${median(v)}`)
    .join(', ')}`,
);
// The page's own steps over a build's starts, as one line.
const pageLine = (rs) => {
  const all = {};
  for (const r of rs) for (const [k, v] of Object.entries(r.steps)) if (Number.isFinite(v)) (all[k] ??= []).push(v);
  return `  the page (medians; ms after spawn, but for the counts): ${Object.entries(all)
    .map(([k, v]) => `${k} ${Math.round(median(v))}`)
    .join(', ')}`;
};
console.log(pageLine(shell));
if (bare) {
  const floorLoads = floor.map((r) => r.load);
  console.log(
    `bare WebKitGTK page loaded: median ${median(floorLoads)} ms (min ${Math.min(...floorLoads)}, max ${Math.max(...floorLoads)})`,
  );
  const floorSteps = {};
  for (const r of floor) for (const [k, v] of Object.entries(r.marks)) (floorSteps[k] ??= []).push(v);
  console.log(
    `  milestones (median ms after spawn): ${Object.entries(floorSteps)
      .map(([k, v]) => `${k} ${median(v)}`)
      .join(', ')}`,
  );
  // Each start beside the bare one next to it, too: steadier when the load
  // drifts during the run.
  const paired = loads.map((l, i) => l / floorLoads[i]);
  console.log(
    `ratio start to page loaded / bare page: ${(median(loads) / median(floorLoads)).toFixed(2)} of the medians, ` +
      `${median(paired).toFixed(2)} the median of each start's (keep <= 1.1)`,
  );
}
if (other.length) {
  const otherLoads = other.map((r) => r.load);
  console.log(
    `against ${against}: start to page loaded: median ${median(otherLoads)} ms (min ${Math.min(...otherLoads)}, max ${Math.max(...otherLoads)})`,
  );
  if (floor.length)
    console.log(
      `  its ratio / bare page: ${(median(otherLoads) / median(floor.map((r) => r.load))).toFixed(2)} of the medians, ` +
        `${median(otherLoads.map((l, i) => l / floor[i].load)).toFixed(2)} the median of each start's`,
    );
  console.log(pageLine(other));
  console.log(
    `  this build / against: ${(median(loads) / median(otherLoads)).toFixed(2)} of the medians, ` +
      `${median(loads.map((l, i) => l / otherLoads[i])).toFixed(2)} the median of each start's`,
  );
  console.log(
    `  its idle memory, process tree: median RSS ${mib(median(pick(other, 'treeRss')))} MiB, PSS ${mib(median(pick(other, 'treePss')))} MiB`,
  );
}
if (files.length) {
  const fileLoads = files.map((r) => r.load);
  console.log(
    `the same files on a bare custom scheme loaded: median ${median(fileLoads)} ms (min ${Math.min(...fileLoads)}, max ${Math.max(...fileLoads)})`,
  );
  console.log(pageLine(files));
  console.log(
    `ratio start to page loaded / same files on a bare scheme: ${(median(loads) / median(fileLoads)).toFixed(2)} of the medians, ` +
      `${median(loads.map((l, i) => l / fileLoads[i])).toFixed(2)} the median of each start's`,
  );
  if (otherFiles.length) {
    const otherLoads = otherFiles.map((r) => r.load);
    console.log(
      `  ${againstDist} on it: median ${median(otherLoads)} ms (min ${Math.min(...otherLoads)}, max ${Math.max(...otherLoads)}); ` +
        `these files / those: ${(median(fileLoads) / median(otherLoads)).toFixed(2)} of the medians, ` +
        `${median(fileLoads.map((l, i) => l / otherLoads[i])).toFixed(2)} the median of each start's`,
    );
  }
}
console.log(`idle memory, shell process: median RSS ${mib(median(pick(shell, 'rss')))} MiB`);
console.log(
  `idle memory, process tree: median RSS ${mib(median(pick(shell, 'treeRss')))} MiB, PSS ${mib(median(pick(shell, 'treePss')))} MiB`,
);
if (bare)
  console.log(
    `idle memory, bare page's process tree: median RSS ${mib(median(pick(floor, 'treeRss')))} MiB, PSS ${mib(median(pick(floor, 'treePss')))} MiB`,
  );
console.log(`program binary: ${(size / 1048576).toFixed(2)} MiB, stripped ${(stripped / 1048576).toFixed(2)} MiB`);
