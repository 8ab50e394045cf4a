// The end: how long the program takes from SIGTERM to its window program's
// exit and to the last of WebKit's helpers gone, with its page loaded. With a
// second program, the two take turns, each turn in another order, so a busy
// machine weighs on both alike.
//
//   dbus-run-session -- xvfb-run -a node bench/shell/end.mjs <program> [runs] [other program]
import { spawn, spawnSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { processesOf, scratchDirs } from '../../tests/shell/home.mjs';

const [program, runsArg, other] = process.argv.slice(2);
if (!program) throw new Error('usage: end.mjs <program> [runs] [other program]');
const runs = Number(runsArg ?? 15);

const windowOf = () =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Quillet$'], { encoding: 'utf8' }).stdout.trim();

async function until(what, probe, ms = 60000) {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(2);
  }
}

// One start and end in a scratch home: [ms to the window program's exit, ms to no helper left].
async function once(binary) {
  const { env, remove } = scratchDirs();
  try {
    const launcher = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    launcher.stderr.on('data', (d) => (said += d));
    const exited = new Promise((r) => launcher.on('exit', r));
    await until('the window', () => {
      if (launcher.exitCode !== null || launcher.signalCode !== null)
        throw new Error(`${binary} ended before its window showed: ${said}`);
      return windowOf() !== '';
    });
    // The page settles: its first writes are done.
    await sleep(1500);
    const pid = Number(spawnSync('xdotool', ['getwindowpid', windowOf()], { encoding: 'utf8' }).stdout.trim());
    const t0 = performance.now();
    process.kill(pid, 'SIGTERM');
    // The launcher ends as the window program ended.
    await exited;
    const ended = performance.now() - t0;
    await until('the helpers to end', () => processesOf(env).length === 0);
    return [ended, performance.now() - t0];
  } finally {
    remove();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const programs = other ? [program, other] : [program];
const times = programs.map(() => ({ ended: [], gone: [] }));
for (let i = 0; i < runs; ++i) {
  const order = i % 2 ? [...programs.keys()].reverse() : [...programs.keys()];
  for (const k of order) {
    const [ended, gone] = await once(programs[k]);
    times[k].ended.push(ended);
    times[k].gone.push(gone);
  }
}
const line = (xs) =>
  `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}`;
programs.forEach((p, k) => {
  console.log(`${p}:`);
  console.log(`  SIGTERM to the window program's exit: ${line(times[k].ended)} (${runs} runs)`);
  console.log(`  SIGTERM to no helper left:            ${line(times[k].gone)}`);
});
if (other) console.log(`ratio of the medians, exit: ${(median(times[0].ended) / median(times[1].ended)).toFixed(2)}`);
