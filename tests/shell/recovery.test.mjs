// What the window does when things break under it: its page's process
// killed (once: the page comes back and says so; twice in a row: a plain
// message with a way to quit) and a stored copy that cannot be read (kept
// aside, and said).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  findWindows,
  openSession,
  programProcesses,
  scratchHome,
  outputOf,
  startApp,
  startWindowManager,
  until,
} from './harness.mjs';

const stopWm = startWindowManager();
after(stopWm);

const notice = (page) => page.run('return document.querySelector(".recovery-notice span")?.textContent ?? null');

// The page's process once it has started up and talks to the program (a
// process killed before that takes WebKit down with it, which no crash of
// a running page does).
function runningPageProcess(env, but = 0) {
  const threads = (pid) => {
    try {
      return readdirSync(`/proc/${pid}/task`).map((t) => readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim());
    } catch {
      return [];
    }
  };
  return until('the page process', () =>
    programProcesses(env).find(
      ({ name, pid }) => name.startsWith('WebKitWebProces') && pid !== but && threads(pid).includes('EventDispatcher'),
    ),
  );
}

// Without a driver: WebDriver ends its session when the page's process dies.
// What the page says when it comes back is the frame's tests' (RecoveryNotice).
test('a page whose process dies comes back once, then the window offers to quit', { timeout: 200000 }, async () => {
  const { env } = scratchHome();
  const app = startApp(env);
  try {
    const window = await until('the window', () => findWindows('Quillet')[0]);
    // The page has started: it stores its first list.
    await until('the stored state', () => existsSync(join(env.HOME, '.local/share/com.quillet.app/localstorage')));
    const first = await runningPageProcess(env);
    process.kill(first.pid, 'SIGKILL');
    // Loaded again in a new process, in the same window.
    const second = await runningPageProcess(env, first.pid);
    assert.deepEqual(findWindows('Quillet'), [window]);
    assert.deepEqual(findWindows('Quillet stopped working'), []);

    process.kill(second.pid, 'SIGKILL');
    const dialog = await until('the message', () => findWindows('Quillet stopped working')[0]);
    // Its default answer is to quit: the program ends as when its window is closed.
    await until('the message to have the focus', () => outputOf('xdotool', ['getactivewindow']).trim() === dialog);
    outputOf('xdotool', ['key', 'Return']);
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
    assert.match(app.stderr(), /^shell: the page's process ended unexpectedly$/m);
  } finally {
    app.child.kill('SIGKILL');
  }
});

test('a stored copy that cannot be read is kept aside and said', { timeout: 200000 }, async () => {
  const { env } = scratchHome();
  const cut = '{"userId":"00000000-0000-0000-0000-000000000000","lists":{"l1":{"id":"l1","name":"Gro';
  let page = await openSession(env);
  try {
    await until('the app', () => page.run('return document.querySelector(".main-header h1")?.textContent === "Today"'));
    await page.run('localStorage.setItem("quillet.state.v1", arguments[0])', cut);
    await page.close();
    page = await openSession(env);
    const said = await until('the notice', () => notice(page));
    assert.match(said, /^The copy of your lists on this device could not be read/);
    assert.equal(await page.run('return localStorage.getItem("quillet.state.v1.unreadable")'), cut);
    // The app goes on with a fresh list, saved beside the kept copy.
    assert.deepEqual(
      Object.values(await page.run('return JSON.parse(localStorage.getItem("quillet.state.v1")).lists')).map(
        (l) => l.name,
      ),
      ['Tasks'],
    );
  } finally {
    await page.close();
  }
});

test(
  'a local storage file that cannot be a database is kept aside before the web view drops it',
  { timeout: 200000 },
  async () => {
    const { env, home } = scratchHome();
    const dataDir = join(home, '.local/share/com.quillet.app');
    const storage = join(dataDir, 'localstorage');
    let page = await openSession(env);
    try {
      await until('the app', () =>
        page.run('return document.querySelector(".main-header h1")?.textContent === "Today"'),
      );
      for (const [what, bytes] of [
        ['random bytes', Buffer.from('\x13\x37 not a database '.repeat(300), 'latin1')],
        ['an empty file', Buffer.alloc(0)],
      ]) {
        await page.close();
        const name = readdirSync(storage).find((f) => f.endsWith('.localstorage'));
        writeFileSync(join(storage, name), bytes);
        // The journal goes with a file cut short, as it would on a full disk.
        if (bytes.length === 0) for (const j of ['-wal', '-shm']) rmSync(join(storage, name + j), { force: true });
        page = await openSession(env);
        assert.match(
          (await until('the notice', () => notice(page))) ?? '',
          /^The copy of your lists on this device could not be read/,
          what,
        );
        const kept = readdirSync(join(dataDir, 'unreadable')).filter((f) =>
          /\.localstorage\.\d{8}T\d{6}Z(-\d+)?$/.test(f),
        );
        assert.ok(
          kept.some((f) => readFileSync(join(dataDir, 'unreadable', f)).equals(bytes)),
          `${what}: ${kept.join(', ')}`,
        );
        assert.equal(await page.url(), 'quillet-app://localhost/index.html', what);
      }
    } finally {
      await page.close();
    }
  },
);
