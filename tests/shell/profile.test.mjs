// The program's hold on its profile: one instance per data folder whatever
// runtime folder a start sees, a private data folder, further starts that
// need no display, the lock given back at exit, nothing written outside the
// data folder, and log lines the page cannot forge.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  scratchHome,
  openSession,
  startApp,
  runSecondStart,
  endsWithin,
  startWindowManager,
  findWindows,
  closeWindow,
  outputOf,
  programProcesses,
  until,
} from './harness.mjs';

const stopWm = startWindowManager();
after(stopWm);

const dataDir = (home) => join(home, '.local/share/com.quillet.app');
const lockFile = (home) => join(dataDir(home), 'com.quillet.app-sim');
const endpointOf = (home) => readFileSync(lockFile(home), 'utf8');
const mode = (path) => statSync(path).mode & 0o777;
const exitedZero = (end) =>
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, end.stderr);

async function firstWindow(app) {
  return until(`the window (${app.stderr()})`, () => findWindows('Quillet')[0]);
}

test('one instance per profile, whatever runtime folder a start sees', { timeout: 120000 }, async () => {
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    await page.runAsync(`
      const done = arguments[0];
      window.__links = [];
      const S = window.__QUILLET_SHELL__;
      const handler = S.transformCallback((e) => window.__links.push(e.payload));
      S.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler }).then(done);`);
    const otherRuntime = mkdtempSync(join(tmpdir(), 'quillet-run-'));
    after(() => rmSync(otherRuntime, { recursive: true, force: true }));
    const noRuntime = { ...env };
    delete noRuntime.XDG_RUNTIME_DIR;
    exitedZero(await runSecondStart({ ...env, XDG_RUNTIME_DIR: otherRuntime }, ['quillet://auth-callback?code=a']));
    exitedZero(await runSecondStart(noRuntime, ['quillet://auth-callback?code=b']));
    assert.deepEqual(
      await until('both links', () => page.run('return window.__links.length === 2 && window.__links')),
      [['quillet://auth-callback?code=a'], ['quillet://auth-callback?code=b']],
    );
    assert.equal(findWindows('Quillet').length, 1);
  } finally {
    await page.close();
  }
});

test('the data folder is private to the user', { timeout: 120000 }, async () => {
  for (const existing of [null, 0o755]) {
    const { home, env } = scratchHome();
    if (existing !== null) {
      mkdirSync(dataDir(home), { recursive: true });
      chmodSync(dataDir(home), existing);
    }
    const app = startApp(env);
    try {
      await firstWindow(app);
      await until('the web view profile', () => existsSync(join(dataDir(home), 'localstorage')));
      assert.equal(mode(dataDir(home)).toString(8), '700');
    } finally {
      app.child.kill();
      await app.exited;
    }
  }
});

test('a further start needs no display and is quick about it', { timeout: 120000 }, async () => {
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    await page.runAsync(`
      const done = arguments[0];
      window.__links = [];
      const S = window.__QUILLET_SHELL__;
      const handler = S.transformCallback((e) => window.__links.push(e.payload));
      S.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler }).then(done);`);
    const headless = { ...env, DISPLAY: '', WAYLAND_DISPLAY: '' };
    exitedZero(await runSecondStart(headless, ['quillet://auth-callback?code=headless']));
    assert.deepEqual(await until('the link', () => page.run('return window.__links.length === 1 && window.__links')), [
      ['quillet://auth-callback?code=headless'],
    ]);
  } finally {
    await page.close();
  }
});

test('the lock and its endpoint are given back at a normal exit', { timeout: 120000 }, async () => {
  const { env } = scratchHome();
  const { home } = { home: env.HOME };
  const app = startApp(env);
  const id = await firstWindow(app);
  const endpoint = await until('the endpoint', () => existsSync(lockFile(home)) && endpointOf(home));
  assert.ok(existsSync(endpoint));
  await closeWindow(id);
  assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
  assert.equal(existsSync(endpoint), false, 'the endpoint is removed');
  const next = startApp(env);
  try {
    await firstWindow(next);
    assert.equal(await endsWithin(next.exited, 500), false, 'the next start is the first');
  } finally {
    // Gone, window and all, before the next test looks for its own window.
    next.child.kill();
    await next.exited;
  }
});

test(
  'a signal to end closes as the window does, and a second while it closes ends it at once',
  { timeout: 120000 },
  async () => {
    const { env } = scratchHome();
    const app = startApp(env);
    await firstWindow(app);
    app.child.kill('SIGTERM');
    exitedZero({ ...(await app.exited), stderr: app.stderr() });

    // A stopped network process holds the close up, which waits for it.
    const stuck = startApp(env);
    await firstWindow(stuck);
    const network = await until('the network process', () =>
      programProcesses(env).find(({ name }) => name.startsWith('WebKitNetwork')),
    );
    process.kill(network.pid, 'SIGSTOP');
    try {
      stuck.child.kill('SIGTERM');
      await until('the window to close', () => findWindows('Quillet').length === 0);
      stuck.child.kill('SIGINT');
      assert.deepEqual(await stuck.exited, { code: null, signal: 'SIGINT' }, stuck.stderr());
    } finally {
      process.kill(network.pid, 'SIGCONT');
      await until('the helpers to end', () => programProcesses(env).length === 0);
    }
  },
);

test('the process tree writes nothing outside the data folder', { timeout: 120000 }, async () => {
  const { home, env } = scratchHome();
  const trace = join(mkdtempSync(join(tmpdir(), 'quillet-trace-')), 'trace');
  // Every file or folder the program and its children create, by path.
  const app = {
    child: spawn(
      'strace',
      [
        '-f',
        '-qq',
        '-e',
        'trace=openat,open,creat,mkdir,mkdirat,rename,renameat,renameat2,link,symlink',
        '-o',
        trace,
        process.env.QUILLET_BINARY,
      ],
      { env, stdio: 'ignore' },
    ),
  };
  const exited = new Promise((r) => app.child.on('exit', r));
  try {
    const id = await until('the window', () => findWindows('Quillet')[0], 60000);
    await until('the web view profile', () => existsSync(join(dataDir(home), 'localstorage')));
    await closeWindow(id);
    await exited;
  } finally {
    app.child.kill();
  }
  const created = new Set();
  for (const line of readFileSync(trace, 'utf8').split('\n')) {
    const creates = /(O_CREAT|mkdir|rename|link|creat\()/.test(line) && !/= -1 /.test(line);
    if (!creates) continue;
    for (const [, path] of line.matchAll(/"([^"]*)"/g)) if (path.startsWith('/')) created.add(path);
  }
  const allowed = [dataDir(home), env.XDG_RUNTIME_DIR, '/dev/', '/proc/', '/tmp/.X11-unix', '/run/user/'];
  // The data folder's parents are made on the way to it.
  const parents = [join(home, '.local'), join(home, '.local/share')];
  const outside = [...created]
    .filter((p) => !parents.includes(p))
    .filter((p) => !allowed.some((a) => p === a || p.startsWith(a.endsWith('/') ? a : a + '/')));
  assert.deepEqual(outside, []);
  assert.deepEqual(readdirSync(home).sort(), ['.local']);
  // The GL driver's shader cache is among what stays inside.
  assert.ok(
    [...created].some((p) => p.startsWith(join(dataDir(home), 'cache/gl'))),
    [...created].join('\n'),
  );
});

test('a call with a wrong key cannot forge log lines', { timeout: 120000 }, async () => {
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    await page.run(`window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({
      cmd: 'plugin:app|name\\ncommand bridge: forged by the command', payload: {}, callback: 1, error: 2,
      key: 'wrong\\ncommand bridge: forged by the key' }));`);
    await until('the refusal in the log', () => page.log().includes('invoke key mismatch'));
    const lines = page.log().split('\n');
    assert.deepEqual(
      lines.filter((l) => l.startsWith('command bridge: forged')),
      [],
    );
    assert.ok(
      lines.some((l) => l.includes('"plugin:app|name\\x0acommand bridge: forged by the command"')),
      page.log(),
    );
  } finally {
    await page.close();
  }
});

test(
  'a relative XDG_DATA_HOME is ignored, and an unusable data folder is said plainly',
  { timeout: 120000 },
  async () => {
    const { home, env } = scratchHome();
    // Relative to wherever the program is started: invalid, so ~/.local/share.
    const relative = `quillet-relative-${process.pid}`;
    const app = startApp({ ...env, XDG_DATA_HOME: relative });
    try {
      await firstWindow(app);
      await until('the web view profile', () => existsSync(join(dataDir(home), 'localstorage')));
      assert.equal(existsSync(relative), false);
    } finally {
      app.child.kill();
      await app.exited;
    }

    // A file where the data folder should be.
    const { home: other, env: otherEnv } = scratchHome();
    mkdirSync(join(other, '.local/share'), { recursive: true });
    writeFileSync(dataDir(other), 'not a folder');
    const end = await runSecondStart(otherEnv);
    assert.deepEqual({ code: end.code, signal: end.signal }, { code: 1, signal: null }, end.stderr);
    assert.equal(end.stderr, `Quillet cannot start: ${dataDir(other)} is not a folder of this user\n`);
    assert.deepEqual(findWindows('Quillet'), []);
  },
);

// Without a driver: under WebDriver the web view answers file inputs itself.
test(
  'the restore chooser opens without writing the toolkit’s settings or recent files',
  { timeout: 120000 },
  async () => {
    const { home, env } = scratchHome();
    mkdirSync(join(home, 'Downloads'));
    // Where the two buttons are in a window of the default size, read with a driver.
    const page = await openSession(env);
    const centre = (css) =>
      page.run(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
        css,
      );
    let backup, choose;
    try {
      await until('the app', () =>
        page.run('return document.querySelector(".main-header h1")?.textContent === "Today"'),
      );
      backup = await centre('button[aria-label="Backup and restore"]');
      await page.click('button[aria-label="Backup and restore"]');
      await until('the backup dialog', () =>
        page.run('return !!document.querySelector(".modal .backup-row button.ghost")'),
      );
      choose = await centre('.modal .backup-row button.ghost');
    } finally {
      await page.close();
    }

    const app = startApp(env);
    try {
      const window = await firstWindow(app);
      await until('the stored state', () => existsSync(join(dataDir(home), 'localstorage')));
      const clickAt = ([x, y]) => {
        outputOf('xdotool', ['mousemove', '--window', window, String(x), String(y)]);
        outputOf('xdotool', ['click', '1']);
      };
      // The page may not have drawn its buttons yet, nor fetched the dialog (a
      // module of its own): both are clicked again, now and then, until the
      // chooser is there (a click on the top bar's button with the dialog open
      // closes it, so a try that came too early is undone by the next).
      let step = 0;
      let clicked = 0;
      const chooser = await until('the chooser', () => {
        const open = findWindows('Restore from a file')[0];
        if (!open && Date.now() - clicked > 750) {
          clickAt(step++ % 2 === 0 ? backup : choose);
          clicked = Date.now();
        }
        return open;
      });
      await until('the chooser to have the focus', () => outputOf('xdotool', ['getactivewindow']).trim() === chooser);
      outputOf('xdotool', ['key', 'Escape']);
      await until('the chooser to close', () => findWindows('Restore from a file').length === 0);
      await closeWindow(window);
      assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
      assert.equal(existsSync(join(home, '.config/dconf')), false);
      assert.equal(existsSync(join(home, '.local/share/recently-used.xbel')), false);
    } finally {
      app.child.kill();
    }
  },
);
