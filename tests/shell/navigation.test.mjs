// The window shows the app and nothing else: links and files dropped onto it
// from another program, addresses a script or the history would load, and a
// link the user follows all leave the app where it was, the followed link
// opening in the desktop's browser instead.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import {
  findWindows,
  openSession,
  outputOf,
  registerLinkHandler,
  scratchHome,
  sendKey,
  startWindowManager,
  until,
} from './harness.mjs';

const stopWm = startWindowManager();
after(stopWm);

// The middle of a window, in screen coordinates.
function centre(id) {
  const out = outputOf('xdotool', ['getwindowgeometry', '--shell', id]);
  const field = (k) => Number(new RegExp(`(?:^|\\n)${k}=(-?\\d+)`).exec(out)?.[1]);
  return { x: field('X') + Math.floor(field('WIDTH') / 2), y: field('Y') + Math.floor(field('HEIGHT') / 2) };
}

// Drags `uri` from another program onto the window `target`, as a person
// does with the mouse, and answers once the drag is over.
async function dropOnto(target, uri) {
  const source = spawn(process.env.QUILLET_DRAG_SOURCE, [uri], { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  source.stdout.on('data', (d) => (said += d));
  try {
    const id = await until('the drag source', () => findWindows('quillet-drag-source')[0]);
    const from = centre(id);
    const to = centre(target);
    const xdotool = (...args) => outputOf('xdotool', args);
    xdotool('mousemove', '--sync', String(from.x), String(from.y));
    xdotool('mousedown', '1');
    // Past the drag threshold first, then across in steps the toolkits see.
    for (let i = 1; i <= 20; i++) {
      xdotool('mousemove', String(from.x + Math.round(((to.x - from.x) * i) / 20)), String(from.y + 10 + i));
      await sleep(30);
    }
    xdotool('mousemove', String(to.x), String(to.y));
    await sleep(200);
    xdotool('mousemove', String(to.x + 5), String(to.y + 5));
    await sleep(200);
    xdotool('mouseup', '1');
    await until('the drag to end', () => said.includes('ended'));
  } finally {
    source.kill();
  }
}

test('nothing but the app takes its window', { timeout: 200000 }, async () => {
  const { home, env } = scratchHome();
  const opened = registerLinkHandler(home);
  const backup = join(home, 'Quillet-backup.json');
  writeFileSync(backup, JSON.stringify({ version: 1, exported_at: new Date().toISOString(), lists: [], tasks: [] }));
  const page = await openSession(env);
  try {
    const heading = () => page.run('return document.querySelector(".main-header h1")?.textContent ?? null');
    await until('the app', async () => (await heading()) === 'Today');
    await page.run(`
      const input = document.querySelector('form.add-task input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Still here');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.form.requestSubmit();`);
    await until('the task', () => page.run('return document.querySelector("li.task .task-title")?.textContent'));
    const app = await page.url();
    // The app as it stood: its address, its page (not a reload of it) and its bridge.
    await page.run('window.__same = true');
    const unchanged = async (what) => {
      // A load that was let through would have replaced the page by now.
      await sleep(1500);
      assert.equal(await page.url(), app, what);
      assert.equal(await page.run('return window.__same === true'), true, what);
      assert.equal(await heading(), 'Today', what);
      assert.deepEqual(await page.invoke('plugin:window|title'), { ok: 'Quillet' }, what);
    };

    const [window] = await until('the window', () => findWindows('Quillet'));
    await dropOnto(window, 'https://example.com/dropped');
    await unchanged('a dropped link');
    await dropOnto(window, pathToFileURL(backup).href);
    await unchanged('a dropped backup file');

    for (const address of [
      'data:text/html,<p>elsewhere</p>',
      pathToFileURL(backup).href,
      'https://example.com/scripted',
      'about:blank',
      'quillet-app://localhost.example/index.html',
    ]) {
      await page.run(`location.href = arguments[0]`, address);
      await unchanged(`a script's ${address}`);
      await page.run(`window.open(arguments[0])`, address);
      await unchanged(`a new window for ${address}`);
    }
    // Back and forward have nowhere to go but the app.
    sendKey(window, 'alt+Left');
    await unchanged('back');

    // A link the user follows opens in the browser; the window stays.
    await page.run(
      `document.body.insertAdjacentHTML('beforeend', '<a id="followed" href="https://example.com/followed">out</a>')`,
    );
    await page.click('#followed');
    await until('the followed link in the browser', () => opened().includes('https://example.com/followed'));
    await unchanged('a followed link');
    assert.deepEqual(opened().trim().split('\n'), ['https://example.com/followed']);
    assert.equal(existsSync(join(home, 'Downloads')), false);
    assert.deepEqual(
      (await page.run('return Object.values(JSON.parse(localStorage.getItem("quillet.state.v1")).tasks)')).map(
        (t) => t.title,
      ),
      ['Still here'],
    );
  } finally {
    await page.close();
  }
});
