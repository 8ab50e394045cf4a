// One instance per profile: the start-up link, further starts handing their
// links over and bringing the window forward, and a lock whose holder never
// answers or died.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  scratchHome,
  openSession,
  startApp,
  runSecondStart,
  endsWithin,
  startWindowManager,
  findWindows,
  outputOf,
  closeWindow,
  until,
  programProcesses,
} from './harness.mjs';

const stopWm = startWindowManager();
after(stopWm);

// Subscribes the page to the deep-link event; what arrives is kept in window.__links.
async function listenForLinks(page) {
  const r = await page.runAsync(`
    const done = arguments[0];
    window.__links = [];
    const S = window.__QUILLET_SHELL__;
    const handler = S.transformCallback((e) => window.__links.push(e.payload));
    S.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler })
      .then(() => done(true), (e) => done(String(e)));`);
  assert.equal(r, true);
}

// Ended, and its window with it, before the next test counts windows.
async function stop(app) {
  app.child.kill();
  await app.exited;
}

const exitedZero = (end) =>
  assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, end.stderr);

test('the start-up link is the current link', { timeout: 200000 }, async () => {
  const cases = [
    [['quillet://auth-callback?code=cold'], ['quillet://auth-callback?code=cold']],
    [['QUILLET://auth-callback?code=1'], ['quillet://auth-callback?code=1']],
    [[], null],
    [['quillet://auth-callback?code=cold', 'extra'], null],
    [['https://example.com/'], null],
  ];
  for (const [args, current] of cases) {
    const { env } = scratchHome();
    const page = await openSession(env, args);
    try {
      assert.deepEqual(await page.invoke('plugin:deep-link|get_current'), { ok: current }, args.join(' '));
    } finally {
      await page.close();
    }
  }
});

test('further starts hand their links over and end with 0', { timeout: 200000 }, async () => {
  const { env } = scratchHome();
  const page = await openSession(env);
  try {
    await listenForLinks(page);
    exitedZero(await runSecondStart(env));
    exitedZero(await runSecondStart(env, ['quillet://auth-callback?code=warm']));
    assert.deepEqual(await until('the link', () => page.run('return window.__links.length === 1 && window.__links')), [
      ['quillet://auth-callback?code=warm'],
    ]);
    assert.deepEqual(await page.invoke('plugin:deep-link|get_current'), { ok: ['quillet://auth-callback?code=warm'] });

    // After a reload the new page's listener gets the same callback id the old
    // page's had; the old subscription must not deliver to it as well. The
    // reloaded page asks again and gets the newer link.
    await page.refresh();
    await listenForLinks(page);
    assert.deepEqual(await page.invoke('plugin:deep-link|get_current'), { ok: ['quillet://auth-callback?code=warm'] });

    const ends = await Promise.all(
      [0, 1, 2, 3, 4].map((i) => runSecondStart(env, [`quillet://auth-callback?code=${i}`])),
    );
    ends.forEach(exitedZero);
    const links = await until('five links', () => page.run('return window.__links.length >= 5 && window.__links'));
    assert.deepEqual(
      links.map((l) => l[0]).sort(),
      [0, 1, 2, 3, 4].map((i) => `quillet://auth-callback?code=${i}`),
    );
    await sleep(300);
    assert.equal(await page.run('return window.__links.length'), 5);
  } finally {
    await page.close();
  }
});

test('a further start brings the window forward and makes none of its own', { timeout: 200000 }, async () => {
  const { env } = scratchHome();
  const app = startApp(env);
  try {
    const [id] = await until('the window', () => {
      const ids = findWindows('Quillet');
      return ids.length ? ids : null;
    });
    const hidden = () => outputOf('xprop', ['-id', id, '_NET_WM_STATE']).includes('_NET_WM_STATE_HIDDEN');
    const active = () => outputOf('xdotool', ['getactivewindow']).trim() === id;

    // Minimised: a further start restores it and gives it the focus.
    outputOf('xdotool', ['windowminimize', id]);
    await until('minimised', hidden);
    exitedZero(await runSecondStart(env));
    await until('restored and focused', () => !hidden() && active());

    // Another program in front: the window comes to the front again.
    const xlogo = spawn('xlogo', [], { env, stdio: 'ignore' });
    try {
      const otherId = await until(
        'the other window',
        () => outputOf('xdotool', ['search', '--onlyvisible', '--class', 'xlogo']).split('\n')[0],
      );
      outputOf('xdotool', ['windowactivate', '--sync', otherId]);
      await until('the other in front', () => !active());
      exitedZero(await runSecondStart(env, ['quillet://auth-callback?code=front']));
      await until('in front again', active);
    } finally {
      xlogo.kill();
    }
    assert.equal(findWindows('Quillet').length, 1);

    // After the first one ends normally (its window closed), a new start is the first again.
    await closeWindow(id);
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
    const again = startApp(env);
    try {
      assert.equal(await endsWithin(again.exited, 2000), false, 'the next start became the first instance');
    } finally {
      await stop(again);
    }
  } finally {
    await stop(app);
  }
});

test('a start while the first is ending waits for it and becomes the first', { timeout: 200000 }, async () => {
  const { env } = scratchHome();
  const app = startApp(env);
  const [id] = await until('the window', () => {
    const ids = findWindows('Quillet');
    return ids.length ? ids : null;
  });
  // The first still holds the lock while its helpers write the page's data.
  await closeWindow(id);
  const again = startApp(env);
  try {
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
    await until(
      'the new window',
      () => findWindows('Quillet').length === 1,
      30000,
      async () => ({
        windows: findWindows('Quillet'),
        ended: await endsWithin(again.exited, 0),
        stderr: again.stderr(),
      }),
    );
    assert.equal(await endsWithin(again.exited, 0), false, 'the start gave up instead of becoming the first');
  } finally {
    await stop(again);
  }
});

test('a lock holder that never answers, and one that died', { timeout: 200000 }, async () => {
  const { env, home } = scratchHome();
  const data = join(home, '.local/share/com.quillet.app');
  mkdirSync(data, { recursive: true, mode: 0o700 });
  const lock = join(data, 'com.quillet.app-sim');
  // The running instance names its endpoint in the lock file.
  const endpoint = () => (existsSync(lock) ? readFileSync(lock, 'utf8') : '');

  // Someone holds the lock but never answers: the start searches, gives up
  // and ends with 0, having made no window. (An earlier test's window may
  // still be on its way out.)
  await until('no window left', () => findWindows('Quillet').length === 0);
  // Its own process group: the lock is held by flock's child as well.
  const holder = spawn('flock', ['-x', lock, 'sleep', '60'], { stdio: 'ignore', detached: true });
  try {
    await until('the lock held', () => existsSync(lock));
    await sleep(200);
    exitedZero(await runSecondStart(env, ['quillet://auth-callback?code=lost']));
    assert.equal(findWindows('Quillet').length, 0);
  } finally {
    const gone = new Promise((r) => holder.on('exit', r));
    process.kill(-holder.pid, 'SIGKILL');
    await gone;
    // flock's exit says nothing of its child's: on a busy machine the killed
    // sleep can still hold the lock, and the next start would rightly give up
    // as a further one instead of becoming the first.
    await until('the lock released', () => spawnSync('flock', ['-n', lock, 'true']).status === 0);
  }

  // A first instance killed outright leaves its endpoint; the next start
  // takes over as the first instance all the same. Arguments that are not
  // UTF-8 end neither side.
  const first = startApp(env);
  const left = await until('the endpoint', () => endpoint() && existsSync(endpoint()) && endpoint());
  // The window program, not the process started, which would pass the end on.
  const program = await until('the window program', () =>
    programProcesses(env).find((p) => p.name === 'quillet-window'),
  );
  process.kill(program.pid, 'SIGKILL');
  await first.exited;
  assert.ok(existsSync(left));
  const next = startApp(env, [{ printf: 'quillet://auth-callback?code=\\0377\\0376' }]);
  try {
    await until('its window', () => findWindows('Quillet').length === 1);
    exitedZero(await runSecondStart(env, [{ printf: '\\0303(' }, { printf: 'quillet://\\0355\\0240\\0200' }]));
    exitedZero(await runSecondStart(env, [{ printf: 'quillet://\\0355\\0240\\0200' }]));

    // Another user session (another home and runtime folder) does not see this one.
    const elsewhere = scratchHome();
    const other = startApp(elsewhere.env);
    try {
      await until('two windows', () => findWindows('Quillet').length === 2);
      assert.equal(await endsWithin(other.exited, 0), false);
      assert.equal(await endsWithin(next.exited, 0), false);
    } finally {
      await stop(other);
    }
  } finally {
    await stop(next);
  }
});
