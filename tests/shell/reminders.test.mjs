// Reminders in the real program: a task that comes due reaches the desktop's
// notification service (played by our fake on the test's session bus) as one
// notification with the task's title and its list's name, and not again
// after a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scratchHome, openSession, until } from './harness.mjs';

const LocalUserId = '00000000-0000-0000-0000-000000000000';
const stamp = new Date().toISOString();

const task = (id, title, remindAt) => ({
  id,
  list_id: 'home',
  title,
  notes: null,
  completed_at: null,
  important: false,
  due_at: null,
  remind_at: new Date(remindAt).toISOString(),
  recurrence: null,
  my_day_on: null,
  assignee_id: null,
  created_by: LocalUserId,
  position: 0,
  updated_at: stamp,
  deleted_at: null,
});

const state = (tasks) => ({
  userId: LocalUserId,
  lists: {
    home: {
      id: 'home',
      owner_id: LocalUserId,
      org_id: null,
      name: 'Home',
      color: null,
      icon: null,
      position: 1,
      updated_at: stamp,
      deleted_at: null,
    },
  },
  tasks: Object.fromEntries(tasks.map((t) => [t.id, t])),
  subtasks: {},
  members: [],
  profiles: {},
  orgs: {},
  orgMembers: [],
  outbox: [],
  lastPull: null,
  syncVersion: 2,
});

test('a due reminder becomes one desktop notification', { timeout: 150000 }, async () => {
  const { home, env } = scratchHome();
  const notes = join(home, 'notifications.log');
  const server = spawn(process.env.QUILLET_FAKE_NOTIFICATION_SERVER, [notes], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const shown = () => {
    try {
      return readFileSync(notes, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  try {
    await new Promise((resolve, reject) => {
      server.stdout.once('data', (d) => (String(d).startsWith('ready') ? resolve() : reject(new Error(String(d)))));
    });
    const page = await openSession(env);
    try {
      const appReady = () =>
        until('the app', async () => (await page.run('return !!document.querySelector("nav.sidebar")')) === true);
      await appReady();
      const rent = task('00000000-0000-4000-8000-000000000001', 'Pay rent', Date.now() + 5000);
      await page.run(`localStorage.setItem('quillet.state.v1', arguments[0]);`, JSON.stringify(state([rent])));
      await page.refresh();
      await appReady();

      // The next poll after it comes due shows it.
      await until('the notification', () => shown().length > 0, 60000);
      const note = {
        app: 'com.quillet.app',
        summary: 'Pay rent',
        body: 'Reminder · Home',
        desktop_entry: 'com.quillet.app',
      };
      assert.deepEqual(shown(), [note]);

      // After a reload the start-up poll passes over it. A second task already
      // due comes after it in the same pass, so once that one is shown the
      // first would have been too.
      const marker = task('00000000-0000-4000-8000-000000000002', 'Marker', Date.now() - 1000);
      await page.run(
        `const s = JSON.parse(localStorage.getItem('quillet.state.v1'));
         s.tasks[arguments[0].id] = arguments[0];
         localStorage.setItem('quillet.state.v1', JSON.stringify(s));`,
        marker,
      );
      await page.refresh();
      await appReady();
      await until('the marker', () => shown().length > 1, 30000);
      assert.deepEqual(shown(), [note, { ...note, summary: 'Marker' }]);
    } finally {
      await page.close();
    }
  } finally {
    server.kill();
  }
});
