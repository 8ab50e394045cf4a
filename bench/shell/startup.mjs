// Shell start-up and idle memory, measured on the real shell code.
//
//   bench/shell/run.sh            (builds a release configuration, then runs this)
//   dbus-run-session -- xvfb-run -a node bench/shell/startup.mjs <probe> <program> [runs] [bare-probe]
//
// <probe> is quillet_shell_load_probe: the program's own start-up with a
// line on stdout when the page has loaded. "Start to page loaded" is that
// moment minus the moment just before the process was spawned. <bare-probe>
// (quillet_shell_bare_probe) is the floor: a bare WebKitGTK page, started
// and timed the same way, its runs interleaved with the program's. Memory is
// read after 2 s of idling: the shell process, and the whole process tree
// (the web view's web and network processes included).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [probe, program, runsArg, bare] = process.argv.slice(2);
if (!probe || !program) throw new Error('usage: startup.mjs <probe> <program> [runs] [bare-probe]');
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

// One start of `exe` on a scratch home: its milestones and idle memory.
async function start(exe) {
  const home = mkdtempSync(join(tmpdir(), 'quillet-bench-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: mkdtempSync(join(tmpdir(), 'quillet-bench-run-')),
    NO_AT_BRIDGE: '1',
  };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) delete env[k];
  const spawned = Date.now();
  const child = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  // The last of what it said, for when it fails.
  let said = '';
  child.stderr.on('data', (d) => (said = (said + d).slice(-2000)));
  const marks = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (/loaded main \d+/.test(out))
        resolve(
          Object.fromEntries(
            out
              .trim()
              .split('\n')
              .map((l) => {
                const at = l.lastIndexOf(' ');
                return [l.slice(0, at), Number(l.slice(at + 1)) - spawned];
              }),
          ),
        );
    });
    child.on('exit', (code) => reject(new Error(`${exe} exited with ${code} before the page loaded:\n${said}`)));
  });
  await sleep(2000);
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
  return { load: marks['loaded main'], marks, ...memory };
}

// The program and the bare page take turns, each run in the other order, so
// a busy machine weighs on both alike.
const shell = [];
const floor = [];
for (let i = 0; i < runs; i++) {
  if (i % 2 === 0) {
    shell.push(await start(probe));
    if (bare) floor.push(await start(bare));
  } else {
    if (bare) floor.push(await start(bare));
    shell.push(await start(probe));
  }
}
const loads = shell.map((r) => r.load);
const steps = {};
for (const r of shell) for (const [k, v] of Object.entries(r.marks)) (steps[k] ??= []).push(v);
const pick = (rs, k) => rs.map((r) => r[k]);

const size = statSync(program).size;
execFileSync('strip', ['-o', join(tmpdir(), 'quillet-stripped'), program]);
const stripped = statSync(join(tmpdir(), 'quillet-stripped')).size;
console.log(`runs: ${runs}`);
console.log(
  `start to page loaded: median ${median(loads)} ms (min ${Math.min(...loads)}, max ${Math.max(...loads)}); target 300 ms`,
);
console.log(
  `  milestones (median ms after spawn): ${Object.entries(steps)
    .map(([k, v]) => `${k} ${median(v)}`)
    .join(', ')}`,
);
if (bare) {
  const floorLoads = floor.map((r) => r.load);
  console.log(
    `bare WebKitGTK page loaded: median ${median(floorLoads)} ms (min ${Math.min(...floorLoads)}, max ${Math.max(...floorLoads)})`,
  );
  // Each start beside the bare one next to it, too: steadier when the load
  // drifts during the run.
  const paired = loads.map((l, i) => l / floorLoads[i]);
  console.log(
    `ratio start to page loaded / bare page: ${(median(loads) / median(floorLoads)).toFixed(2)} of the medians, ` +
      `${median(paired).toFixed(2)} the median of each start's (keep <= 1.1)`,
  );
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
