// A second start: how long a start takes to hand its link to the running
// instance and exit, with and without a display.
//
//   dbus-run-session -- xvfb-run -a node bench/shell/second-start.mjs <program> [runs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [program, runsArg] = process.argv.slice(2);
if (!program) throw new Error('usage: second-start.mjs <program> [runs]');
const runs = Number(runsArg ?? 21);

const home = mkdtempSync(join(tmpdir(), 'quillet-bench-home-'));
const runtime = mkdtempSync(join(tmpdir(), 'quillet-bench-run-'));
const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];

const first = spawn(program, [], { env, stdio: 'ignore' });
await sleep(3000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function measure(label, extra) {
  const times = [];
  const codes = new Set();
  for (let i = 0; i < runs; ++i) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(program, [`quillet://auth-callback?code=${i}`], { env: { ...env, ...extra }, stdio: 'ignore' });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    codes.add(r.status ?? r.signal);
  }
  console.log(
    `${label}: median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)}, ` +
      `max ${Math.max(...times).toFixed(1)} (${runs} runs; exit ${[...codes].join(', ')})`,
  );
}
try {
  measure('second start with a display', {});
  measure('second start without a display', { DISPLAY: '', WAYLAND_DISPLAY: '' });
} finally {
  first.kill();
  await new Promise((r) => first.on('exit', r));
  rmSync(home, { recursive: true, force: true });
  rmSync(runtime, { recursive: true, force: true });
}
