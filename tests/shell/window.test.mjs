// The real program's window under a window manager: title, size, minimum
// size, closing exits 0, and nothing but the data folder is written.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  scratchHome,
  startWindowManager,
  startApp,
  findWindows,
  geometry,
  resize,
  closeWindow,
  until,
  listTree,
} from './harness.mjs';

const stopWm = startWindowManager();
after(stopWm);

test(
  'window "Quillet" opens at 1100x720, keeps 720x480 at least, and closing it exits 0',
  { timeout: 100000 },
  async (t) => {
    const { home, env } = scratchHome();
    const app = startApp(env);
    t.after(() => app.child.kill());
    const [id] = await until('the window', () => {
      const ids = findWindows('Quillet');
      return ids.length ? ids : null;
    });
    assert.deepEqual(
      await until('the mapped size', () => {
        const g = geometry(id);
        return g.width ? g : null;
      }),
      { width: 1100, height: 720 },
    );

    // The window icon made from the program's embedded icon.
    const icon = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], { encoding: 'utf8' });
    assert.match(icon, /_NET_WM_ICON = 48, 48, /);

    resize(id, 500, 300);
    const shrunk = await until('the resize', () => {
      const g = geometry(id);
      return g.width !== 1100 ? g : null;
    });
    assert.deepEqual(shrunk, { width: 720, height: 480 });

    resize(id, 1600, 1000);
    assert.deepEqual(
      await until('the growth', () => {
        const g = geometry(id);
        return g.width === 1600 ? g : null;
      }),
      { width: 1600, height: 1000 },
    );

    await closeWindow(id);
    const end = await app.exited;
    assert.deepEqual(end, { code: 0, signal: null }, app.stderr());

    // The web view's profile under the data folder is all the run left behind.
    const written = listTree(home);
    const outside = written.filter(
      (p) => !p.startsWith('.local/share/com.quillet.app') && !['.local', '.local/share'].includes(p),
    );
    assert.deepEqual(outside, []);
    assert.ok(written.includes('.local/share/com.quillet.app'), written.join('\n'));
  },
);
