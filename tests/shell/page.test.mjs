// The page inside the real program, driven through WebKitWebDriver: it comes
// from the embedded files, has the command bridge, and keeps its storage.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  scratchHome,
  openSession,
  findWindows,
  sendKey,
  until,
  closeWindow,
  startWindowManager,
  outputOf,
  programProcesses,
  hasEnded,
  binary,
} from './harness.mjs';

const { env, home } = scratchHome();
let page;
before(
  async () => {
    page = await openSession(env);
  },
  { timeout: 100000 },
);
after(async () => page?.close());

test('the page is the embedded index.html on the local origin', async () => {
  assert.equal(await page.title(), 'Quillet');
  assert.equal(await page.url(), 'quillet-app://localhost/index.html');
  assert.equal(await page.run('return window.isSecureContext && typeof crypto.randomUUID()'), 'string');
});

test('a fetch of an asset answers its status and exactly two headers', async () => {
  const answers = await page.runAsync(`
    const done = arguments[arguments.length - 1];
    const paths = ['/index.html', '/no/such/file', '/index.html?x=1#y'];
    Promise.all(paths.map(async (p) => {
      const r = await fetch(p);
      return { status: r.status, headers: [...r.headers].sort(), length: (await r.text()).length };
    })).then(done, (e) => done(String(e)));
  `);
  for (const a of answers) {
    assert.equal(a.status, 200);
    assert.deepEqual(a.headers, [
      ['access-control-allow-origin', 'quillet-app://localhost'],
      ['content-type', 'text/html'],
    ]);
    assert.ok(a.length > 0);
  }
});

test('the bridge is there, answers with plain strings, and its key cannot be found', async () => {
  const seen = await page.runAsync(`
    const done = arguments[arguments.length - 1];
    const shell = window.__QUILLET_SHELL__;
    const out = { present: typeof shell.invoke === 'function', keys: Object.keys(shell).sort() };
    out.frozen = Object.isFrozen(shell);
    out.replaceable = (() => { try { window.__QUILLET_SHELL__ = {}; } catch {} return window.__QUILLET_SHELL__ !== shell; })();
    // Everything a page could look at without the shell's help.
    const texts = [JSON.stringify(shell), Object.getOwnPropertyNames(shell).join(),
      ...Object.getOwnPropertyNames(shell).map((k) => String(shell[k])),
      document.documentElement.outerHTML, Object.getOwnPropertyNames(window).join()];
    out.texts = texts;
    // A key leaks only if a page hook runs while a call is packed.
    let hooked = '';
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { hooked += ' ' + Object.values(this).filter((v) => typeof v === 'string').map((v) => '"' + v + '"').join(); return undefined; } });
    const orig = JSON.stringify;
    JSON.stringify = (...a) => { hooked += ' stringify'; return orig(...a); };
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }));
    Promise.all([
      settle(shell.invoke('plugin:tray|new', { a: 1 })),
      settle(shell.invoke('nope')),
      settle(shell.invoke('plugin:__channel__|fetch', { id: 3 })),
      settle(shell.invoke('plugin:x|y', [1])),
    ]).then((r) => {
      delete Object.prototype.toJSON;
      JSON.stringify = orig;
      out.results = r;
      out.hooked = hooked;
      done(out);
    });
  `);
  assert.equal(seen.present, true);
  assert.equal(seen.frozen, true);
  assert.equal(seen.replaceable, false);
  assert.deepEqual(seen.keys, [
    'channelFetchCommand',
    'invoke',
    'os',
    'runCallback',
    'transformCallback',
    'unregisterCallback',
  ]);
  assert.equal(seen.results[0].type, 'string');
  assert.deepEqual(
    seen.results.map((r) => r.err),
    [
      'plugin tray not found',
      'Command nope not found',
      'channel 3 not found',
      'invalid arguments for plugin:x|y: expected an object',
    ],
  );
  // No 20-character Z85 run in anything the page could see is the key: the
  // shell answers none of them (the markup has such runs of its own, a
  // 20-letter class name for one). Messages are read in order, so once a real
  // call made after them is answered, every one was judged.
  const z85run = /["']([0-9a-zA-Z.\-:+=^!/*?&<>()[\]{}@%$#]{20})["']/g;
  const runs = [...new Set([...seen.texts, seen.hooked].flatMap((t) => [...t.matchAll(z85run)].map((m) => m[1])))];
  const accepted = await page.runAsync(
    `const [runs, done] = arguments;
    const shell = window.__QUILLET_SHELL__;
    const accepted = [];
    for (const run of runs) {
      const answer = shell.transformCallback(() => accepted.push(run), true);
      window.webkit.messageHandlers.quillet.postMessage(JSON.stringify(
        { cmd: 'nope', payload: {}, callback: answer, error: answer, key: run }));
    }
    shell.invoke('nope').catch(() => done(accepted));`,
    runs,
  );
  assert.deepEqual(accepted, []);
});

test('a message with a wrong key gets no answer', async () => {
  const r = await page.runAsync(`
    const done = arguments[arguments.length - 1];
    let answered = false;
    const shell = window.__QUILLET_SHELL__;
    const ok = shell.transformCallback(() => { answered = true; }, true);
    const err = shell.transformCallback(() => { answered = true; }, true);
    window.webkit.messageHandlers.quillet.postMessage(JSON.stringify(
      { cmd: 'nope', payload: {}, callback: ok, error: err, key: '00000000000000000000' }));
    // A real call made after it is answered, so the wrong one was read and dropped.
    shell.invoke('nope').catch(() => done(answered));
  `);
  assert.equal(r, false);
  // Dropped with one line that names what was received, never the real key.
  const lines = page
    .log()
    .split('\n')
    .filter((l) => l.includes('invoke key mismatch (received "0000'));
  assert.deepEqual(lines, ['command bridge: dropped "nope": invoke key mismatch (received "00000000000000000000")']);
});

test('the browser keys act when the page leaves them alone', async () => {
  const [id] = findWindows('Quillet');
  assert.ok(id, 'the window');
  const marked = () => page.run('return window.__mark === 1');

  // The page takes F5 itself: no reload.
  await page.run(`window.__mark = 1; window.__seen = 0;
    addEventListener('keydown', (e) => { if (e.key === 'F5') { e.preventDefault(); window.__seen++; } });`);
  sendKey(id, 'F5');
  await until('the page to see F5', () => page.run('return window.__seen === 1'));
  await sleep(300); // time for a reload that should not come
  assert.equal(await marked(), true);

  // Ctrl+R is the page's to ignore: the view reloads.
  sendKey(id, 'ctrl+r');
  await until(
    'the reload',
    async () => (await page.run('return document.readyState')) === 'complete' && !(await marked()),
  );

  // Back and forward. A page's own navigation before its load event has run
  // replaces its history entry instead of adding one, so the move to the
  // second page waits for the reloaded page's load event; on a busy machine
  // that can come well after `readyState` says complete. Then there is
  // history to go back to once the window's history counts the new entry.
  const shown = () => page.run('return location.search');
  const state = () => page.run('return location.search + " " + history.length');
  await until('the load event', () =>
    page.run("return performance.getEntriesByType('navigation')[0]?.loadEventEnd > 0"),
  );
  const before = await page.run('return history.length');
  await page.run(`location.href = 'quillet-app://localhost/index.html?second'`);
  await until('the second page', async () => (await state()) === `?second ${before + 1}`, 30000, state);
  sendKey(id, 'alt+Left');
  await until('going back', async () => (await shown()) === '', 30000, state);
  sendKey(id, 'alt+Right');
  await until('going forward', async () => (await shown()) === '?second', 30000, state);
  assert.equal(await page.url(), 'quillet-app://localhost/index.html?second');
});

test('local storage survives a restart', async () => {
  await page.run(`localStorage.setItem('quillet.test', 'kept ✓')`);
  await page.close();
  page = await openSession(env);
  assert.equal(await page.run(`return localStorage.getItem('quillet.test')`), 'kept ✓');
});

// The window program's pid has ended (a zombie counts): by then WebKit's
// helpers must be gone. The launcher, its parent, ends once it has reaped it,
// a moment later on a busy machine.
const helpersLeft = (env) => programProcesses(env).filter(({ name }) => name !== 'quillet');
const launcherEnded = (env) =>
  until(
    'the launcher to end',
    () => programProcesses(env).length === 0,
    10000,
    () => programProcesses(env),
  );

// WebKit's network process writes local storage as it ends, after the
// window program has let go of it. The program holds its instance lock until
// then, so a start right after a close reads what was written before it.
test('a write just before the window is closed is kept, and the program ends after its helpers', async () => {
  const stopWindowManager = startWindowManager();
  try {
    const [id] = await until('the window', () => findWindows('Quillet').length > 0 && findWindows('Quillet'));
    // The window manager has taken the window when it has framed it.
    await until('the window manager', () => outputOf('xprop', ['-id', id, '_NET_FRAME_EXTENTS']).includes('='));
    const pid = Number(outputOf('xdotool', ['getwindowpid', id]).trim());
    assert.ok(pid > 0);
    await page.run(`localStorage.setItem('quillet.test', 'closed ✓')`);
    await closeWindow(id);
    await until(
      'the program to end',
      () => hasEnded(pid),
      30000,
      () => ({ processes: programProcesses(env), windows: findWindows('Quillet') }),
    );
    assert.deepEqual(helpersLeft(env), []);
    await launcherEnded(env);
    await page.close();
    page = await openSession(env);
    assert.equal(await page.run(`return localStorage.getItem('quillet.test')`), 'closed ✓');
  } finally {
    stopWindowManager();
  }
});

// The signals that ask a program to end (a session logging out or shutting
// down, `kill`, a closed terminal, Ctrl+C) end this one as closing its window
// does: the page's state is written before the next start can read it.
test('a write just before the program is asked to end by a signal is kept', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const [id] = await until('the window', () => findWindows('Quillet').length > 0 && findWindows('Quillet'));
    const pid = Number(outputOf('xdotool', ['getwindowpid', id]).trim());
    assert.ok(pid > 0);
    await page.run(`localStorage.setItem('quillet.test', '${signal} ✓')`);
    process.kill(pid, signal);
    await until(
      `the program to end after ${signal}`,
      () => hasEnded(pid),
      30000,
      () => programProcesses(env),
    );
    assert.deepEqual(helpersLeft(env), [], signal);
    await launcherEnded(env);
    await page.close();
    page = await openSession(env);
    assert.equal(await page.run(`return localStorage.getItem('quillet.test')`), `${signal} ✓`);
  }
});

// A terminal sends Ctrl+C, and its hang-up, to every process of the job it
// started, not to the program alone. Started here as a shell starts a job,
// in a process group of its own.
test('Ctrl+C or a hang-up sent to the whole job keeps the last write', async () => {
  const startedAs = join(home, 'job-pid');
  const job = join(home, 'job.sh');
  writeFileSync(job, `#!/bin/sh\necho $$ > '${startedAs}'\nexec setsid '${binary}' "$@"\n`, { mode: 0o755 });
  for (const signal of ['SIGINT', 'SIGHUP']) {
    await page.close();
    page = await openSession(env, [], job);
    await page.run(`localStorage.setItem('quillet.test', 'job ${signal} ✓')`);
    const group = Number(readFileSync(startedAs, 'utf8'));
    assert.ok(group > 0);
    process.kill(-group, signal);
    await until(
      `the job to end after ${signal}`,
      () => hasEnded(group) && programProcesses(env).length === 0,
      30000,
      () => programProcesses(env),
    );
    await page.close();
    page = await openSession(env);
    assert.equal(await page.run(`return localStorage.getItem('quillet.test')`), `job ${signal} ✓`);
  }
});

// The socket of process `from`'s connection to process `to`, as `socket:[inode]`.
function socketBetween(from, to) {
  const sockets = (pid) =>
    readdirSync(`/proc/${pid}/fd`).flatMap((fd) => {
      try {
        return [readlinkSync(`/proc/${pid}/fd/${fd}`)];
      } catch {
        return [];
      }
    });
  const theirs = new Set(sockets(to));
  // ss lists each local socket with its peer's inode last.
  const peers = new Map(
    outputOf('ss', ['-xaHn'])
      .split('\n')
      .map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields.length >= 4)
      .map((fields) => [`socket:[${fields.at(-3)}]`, `socket:[${fields.at(-1)}]`]),
  );
  return sockets(from).find((socket) => theirs.has(peers.get(socket)));
}

// The web process passes the page's storage writes on to the network process
// on a connection of its own, apart from the program's. Here that connection
// is slow (strace holds its first send, or its first receive, back for two
// seconds) while the program is asked to end right after the write: the
// write must be stored all the same, whichever way the end comes.
test('a write still on its way to the network process is kept at the end', async () => {
  const stopWindowManager = startWindowManager();
  const faults = [
    { process: 'WebKitWebProces', peer: 'WebKitNetworkPr', call: 'sendmsg' },
    { process: 'WebKitNetworkPr', peer: 'WebKitWebProces', call: 'recvmsg' },
  ];
  const ends = {
    SIGTERM: (id, pid) => process.kill(pid, 'SIGTERM'),
    'a closed window': (id) => closeWindow(id),
  };
  const read = {};
  const written = {};
  try {
    for (const { process: held, peer, call } of faults) {
      for (const [how, end] of Object.entries(ends)) {
        const name = `${held} ${call} ${how}`;
        const [id] = await until('the window', () => findWindows('Quillet').length > 0 && findWindows('Quillet'));
        await until('the window manager', () => outputOf('xprop', ['-id', id, '_NET_FRAME_EXTENTS']).includes('='));
        const pid = Number(outputOf('xdotool', ['getwindowpid', id]).trim());
        const helper = (comm) => programProcesses(env).find((p) => p.name === comm)?.pid;
        const traced = helper(held);
        const socket = socketBetween(traced, helper(peer));
        assert.ok(pid > 0 && socket, name);
        const tracer = spawn(
          'strace',
          [
            '-qq',
            '-f',
            '-o',
            '/dev/null',
            '-p',
            String(traced),
            '-P',
            socket,
            '-e',
            `trace=${call}`,
            '-e',
            `inject=${call}:delay_enter=2000000:when=1`,
          ],
          { stdio: ['ignore', 'ignore', 'pipe'] },
        );
        let said = '';
        tracer.stderr.on('data', (d) => (said += d));
        try {
          const attached = () =>
            readdirSync(`/proc/${traced}/task`).every((task) =>
              /^TracerPid:\s*[1-9]/m.test(readFileSync(`/proc/${traced}/task/${task}/status`, 'utf8')),
            );
          await until('strace to attach', () => {
            if (tracer.exitCode !== null) throw new Error(`strace could not trace ${held}: ${said}`);
            return attached();
          });
          await page.run(`localStorage.setItem('quillet.test', '${name} ✓')`);
          await end(id, pid);
          await until(
            `the program to end after ${how}`,
            () => hasEnded(pid),
            30000,
            () => programProcesses(env),
          );
          await launcherEnded(env);
        } finally {
          tracer.kill();
        }
        await page.close();
        page = await openSession(env);
        read[name] = await page.run(`return localStorage.getItem('quillet.test')`);
        written[name] = `${name} ✓`;
      }
    }
    assert.deepEqual(read, written);
  } finally {
    stopWindowManager();
  }
});
