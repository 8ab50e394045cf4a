// Helpers for the shell's tests against the real binary under Xvfb: a
// scratch home, the window manager, the X window, and a WebKitWebDriver
// session driving the program's main view.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const binary = process.env.QUILLET_BINARY;
if (!binary) throw new Error('QUILLET_BINARY must name the program under test');

// An empty home with every XDG folder left to its default inside it, and a
// runtime folder of its own, so the program is the only instance there.
// Both go when the test process ends.
export function scratchHome() {
  const home = mkdtempSync(join(tmpdir(), 'quillet-home-'));
  const runtime = mkdtempSync(join(tmpdir(), 'quillet-run-'));
  process.once('exit', () => {
    for (const dir of [home, runtime]) rmSync(dir, { recursive: true, force: true });
  });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
  return { home, env };
}

// Every file and folder under `dir`, relative to it.
export function listTree(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      out.push(relative(dir, p));
      if (statSync(p).isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out.sort();
}

// Generous: a loaded machine running several WebKit instances can take a
// while to map a window; only a hang should fail here.
export async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  return () => wm.kill();
}

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// The visible top-level windows titled exactly `title`.
export function findWindows(title) {
  return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
}

export function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  const field = (k) => Number(new RegExp(`(?:^|\\n)${k}=(\\d+)`).exec(out)?.[1]);
  return { width: field('WIDTH'), height: field('HEIGHT') };
}

export function resize(id, w, h) {
  xdotool('windowsize', '--sync', id, String(w), String(h));
}

// Asks the window manager to close the window, as the title bar's close button does.
export function closeWindow(id) {
  xdotool('windowactivate', '--sync', id);
  xdotool('key', 'alt+F4');
}

// Sends a key press to the window as the X server would deliver it.
export function sendKey(id, keys) {
  xdotool('key', '--window', id, keys);
}

export function startApp(env, args = []) {
  const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, stderr: () => stderr };
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// A WebDriver session on the program, started by WebKitWebDriver with `env`.
export async function openSession(env, args = []) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // The program's own stderr arrives here too; shown when a session fails.
  let log = '';
  driver.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body) => {
    const res = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  await until('the driver', async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  });
  let timer;
  const created = await Promise.race([
    request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    }),
    new Promise((_, reject) => {
      timer = setTimeout(() => {
        driver.kill();
        reject(new Error(`no WebDriver session within 20 s; driver and program said:\n${log}`));
      }, 20000);
    }),
  ]).finally(() => clearTimeout(timer));
  const id = created.sessionId;
  const session = {
    // What the driver and the program wrote to stderr so far.
    log: () => log,
    title: () => request('GET', `/session/${id}/title`),
    url: () => request('GET', `/session/${id}/url`),
    // Runs `fn`'s body in the page and returns its result.
    run: (script, ...args) => request('POST', `/session/${id}/execute/sync`, { script, args }),
    // Runs an async script: its last argument is the callback to call with the result.
    runAsync: (script, ...args) => request('POST', `/session/${id}/execute/async`, { script, args }),
    async close() {
      try {
        await request('DELETE', `/session/${id}`);
      } catch {
        // the program may already have gone with its window
      }
      driver.kill();
    },
  };
  await until('the page', async () => (await session.run('return document.readyState')) === 'complete');
  return session;
}
