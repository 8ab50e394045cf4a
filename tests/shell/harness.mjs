// The one harness of the shell's tests against the real binary under Xvfb
// (each test file runs in its own bus and display, scripts/gui-test.sh): a
// scratch home, processes, the window manager and X windows, and a
// WebKitWebDriver session driving the program's main view. New real-shell
// checks add a tests/shell/<name>.test.mjs and list <name> in src/app/CMakeLists.txt.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { register } from 'node:module';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { processesOf, scratchDirs } from './home.mjs';

// Helpers shared with the browser tests are written in TypeScript.
register('./typescript-hooks.mjs', import.meta.url);
const { freePort } = await import('../../backend/tests/local-backend.ts');

export const binary = process.env.QUILLET_BINARY;
if (!binary) throw new Error('QUILLET_BINARY must name the program under test');

// A scratch home (see home.mjs); it goes when the test process ends.
export function scratchHome() {
  const { home, runtime, env, remove } = scratchDirs();
  process.once('exit', remove);
  return { home, runtime, env };
}

export { processesOf };

// The program's processes with `env`'s home and WebKit's helpers of it; not the driver.
export function programProcesses(env) {
  return processesOf(env).filter(
    ({ name }) =>
      name === 'quillet' || name === 'quillet-window' || (name.startsWith('WebKit') && name !== 'WebKitWebDriver'),
  );
}

// Whether the process has ended (a zombie not yet reaped counts as ended).
export function hasEnded(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8')
      .replace(/^.*\) /s, '')
      .startsWith('Z');
  } catch {
    return true;
  }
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
export async function until(what, probe, ms = 30000, describe = undefined) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) {
      // What the page showed at the end, so a failure says where it stood.
      const seen = describe ? ` (last seen: ${JSON.stringify(await describe())})` : '';
      throw new Error(`timed out waiting for ${what}${seen}`);
    }
    await sleep(50);
  }
}

export function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  return () => wm.kill();
}

// A search walks every window; one destroyed meanwhile (another program
// closing) ends it with an X error and nothing found, though the window looked
// for is there. Such a search is made again.
function xdotool(...args) {
  for (let attempt = 0; ; attempt++) {
    const run = spawnSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    if (run.status === 0) return run.stdout.trim();
    if (args[0] !== 'search' || !run.stderr.includes('BadWindow') || attempt === 5) return '';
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

// Asks the window manager to close the window, as the title bar's close
// button does (the manager then sends the program its delete request). Not
// Alt+F4: on a busy machine the window manager now and then let that key
// pass with the window active and focused, and the test waited in vain.
export async function closeWindow(id) {
  const run = spawnSync('wmctrl', ['-i', '-c', id], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`wmctrl could not close window ${id}: ${run.stderr}`);
}

// Sends a key press to the window as the X server would deliver it.
export function sendKey(id, keys) {
  xdotool('key', '--window', id, keys);
}

// Starts the program. An argument given as printf(1) %b text (`{ printf: '\\0377' }`)
// reaches it as those bytes, which need not be UTF-8.
export function startApp(env, args = []) {
  const child = args.some((a) => typeof a !== 'string')
    ? spawn(
        '/bin/sh',
        [
          '-c',
          'exec "$0" ' + args.map((_, i) => `"$(printf '%b' "$${i + 1}")"`).join(' '),
          binary,
          ...args.map((a) => (typeof a === 'string' ? a.replaceAll('\\', '\\\\') : a.printf)),
        ],
        {
          env,
          stdio: ['ignore', 'ignore', 'pipe'],
        },
      )
    : spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, stderr: () => stderr };
}

// Runs the program as a further start and answers how it ended, with what it
// wrote to stderr; a start still running after `ms` is killed and counts as a hang.
export async function runSecondStart(env, args = [], ms = 20000) {
  const app = startApp(env, args);
  const timer = setTimeout(() => app.child.kill('SIGKILL'), ms);
  const end = await app.exited;
  clearTimeout(timer);
  return { ...end, stderr: app.stderr() };
}

// Whether a process has ended within `ms`.
export async function endsWithin(exited, ms) {
  return Promise.race([exited.then(() => true), sleep(ms).then(() => false)]);
}

// Runs a helper program (xdotool, xprop, ...) and answers what it printed, or
// '' when it failed.
export function outputOf(program, args, env = process.env) {
  try {
    return execFileSync(program, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// A WebDriver session on the program, started by WebKitWebDriver with `env`;
// `program` may name another way to start it.
export async function openSession(env, args = [], program = binary) {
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
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } } },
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
    // Calls a shell command from the page: {ok: value} or {error: reason, type: typeof reason}.
    invoke: (cmd, args = {}) =>
      request('POST', `/session/${id}/execute/async`, {
        script: `const [cmd, args, done] = arguments;
          window.__QUILLET_SHELL__.invoke(cmd, args).then(
            (v) => done({ ok: v === undefined ? null : v }),
            (e) => done({ error: e, type: typeof e }));`,
        args: [cmd, args],
      }),
    refresh: () => request('POST', `/session/${id}/refresh`, {}),
    navigate: (url) => request('POST', `/session/${id}/url`, { url }),
    async click(css) {
      const element = await request('POST', `/session/${id}/element`, { using: 'css selector', value: css });
      await request('POST', `/session/${id}/element/${Object.values(element)[0]}/click`, {});
    },
    // Types into the field as a person would, so that the page sees every key;
    // for a file input, chooses the file at the path `text` names.
    async type(css, text) {
      const element = await request('POST', `/session/${id}/element`, { using: 'css selector', value: css });
      await request('POST', `/session/${id}/element/${Object.values(element)[0]}/value`, { text });
    },
    // The open script dialog: its text, and declining it.
    alertText: () => request('GET', `/session/${id}/alert/text`),
    dismissAlert: () => request('POST', `/session/${id}/alert/dismiss`, {}),
    // The driver ends the program with SIGKILL once its window has closed,
    // which no user does: the program then cannot wait for WebKit's helpers,
    // and its network process may still be writing local storage. So the
    // next session waits until all of them have gone, as a user's next start
    // does (the program holds its instance lock until then).
    async close() {
      try {
        await request('DELETE', `/session/${id}`);
      } catch {
        // the program may already have gone with its window
      }
      driver.kill();
      await until('the program and its helpers to end', () => programProcesses(env).length === 0);
    },
  };
  await until('the page', async () => (await session.run('return document.readyState')) === 'complete');
  return session;
}

// Makes a script the desktop's default handler of web and mail addresses in
// the scratch home; answers a function that reads the addresses it was
// asked to open, one a line.
export function registerLinkHandler(home) {
  const opened = join(home, 'opened.log');
  const handler = join(home, 'handler.sh');
  writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(handler, 0o700);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(
    join(home, '.local/share/applications/test-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${handler} %u\n` +
      'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n',
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=test-handler.desktop\n' +
      'x-scheme-handler/http=test-handler.desktop\nx-scheme-handler/mailto=test-handler.desktop\n',
  );
  return () => {
    try {
      return readFileSync(opened, 'utf8');
    } catch {
      return '';
    }
  };
}
