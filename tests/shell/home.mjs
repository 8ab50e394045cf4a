// A scratch home for one start of the program, and the processes started in
// it; shared by the real-shell tests' harness and the shell benchmarks.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// An empty home with every XDG folder left to its default inside it, and a
// runtime folder of its own, so the program is the only instance there.
export function scratchDirs() {
  const home = mkdtempSync(join(tmpdir(), 'quillet-home-'));
  const runtime = mkdtempSync(join(tmpdir(), 'quillet-run-'));
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
  const remove = () => {
    for (const dir of [home, runtime]) rmSync(dir, { recursive: true, force: true });
  };
  return { home, runtime, env, remove };
}

// The processes started with `env`'s home: the program, WebKit's helpers and
// the driver, as [{ pid, name }].
export function processesOf(env) {
  const mark = `\0HOME=${env.HOME}\0`;
  const out = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!('\0' + readFileSync(`/proc/${pid}/environ`, 'latin1')).includes(mark)) continue;
      out.push({ pid: Number(pid), name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return out;
}
