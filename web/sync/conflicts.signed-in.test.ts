// Edits made offline meet edits made elsewhere meanwhile, in Chromium
// against the real service: each device's push carries the fields it
// changed, so nobody's change of another field is undone.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Task } from '../store/types';
import { listRecord, taskRecord } from '../test/records';
import { browserSuite, createUser, setOffline, type App, type User } from '../test/signed-in/harness';

const suite = browserSuite();
let owner: User;
let editor: User;
beforeAll(async () => {
  [owner, editor] = await Promise.all([createUser('owner'), createUser('editor')]);
});

const detail = (page: Page) => page.locator('aside.detail');

/** The list's task opened in the detail panel. */
async function openTask(page: Page, list: string, title: string): Promise<void> {
  await page.locator('nav.sidebar .nav-item', { hasText: list }).first().click();
  await page.locator('main ul.tasks li.task .task-title', { hasText: title }).click();
  await detail(page).getByLabel('Title').waitFor();
}

async function waitSynced(page: Page): Promise<void> {
  await expect.poll(() => page.locator('.topbar [role="status"]').textContent(), { timeout: 20_000 }).toBe(' Synced');
}

/** A device of the user, signed in and holding the list's task. */
async function device(user: User, list: string, title: string): Promise<App> {
  const app = await suite.signedIn(user.account);
  await waitSynced(app.page);
  await openTask(app.page, list, title);
  return app;
}

async function backOnline(app: App): Promise<void> {
  await setOffline(app, false);
  await waitSynced(app.page);
}

interface Case {
  name: string;
  title: string;
  /** Shares the list with the editor, whose device makes the offline edits. */
  shared: boolean;
  /** What each device does offline, in the order they come back. */
  offline: Array<(page: Page) => Promise<void>>;
  /** What the owner writes on the service meanwhile. */
  elsewhere?: Partial<Task>;
  /** The task's row on the service once every device is back. */
  row: (row: Task) => unknown[];
  expected: unknown[];
}

describe('offline edits meeting edits made elsewhere', () => {
  it.each<Case>([
    {
      name: 'an editor completes a task its owner renamed meanwhile',
      title: 'Tickets',
      shared: true,
      offline: [(page) => detail(page).getByRole('button', { name: 'Mark as done' }).click()],
      elsewhere: { title: 'Tickets for the train' },
      row: (r) => [r.title, r.completed_at !== null],
      expected: ['Tickets for the train', true],
    },
    {
      name: 'two devices of one user change different fields',
      title: 'Clean the attic',
      shared: false,
      offline: [
        async (page) => {
          await detail(page).getByLabel('Title').fill('Clean the attic and the loft');
          await detail(page).getByRole('button', { name: 'Star' }).click();
        },
        async (page) => {
          await detail(page).getByRole('button', { name: 'Add due date' }).click();
          await page.getByRole('dialog', { name: 'Due date' }).locator('.quick button', { hasText: 'Today' }).click();
          await detail(page).getByRole('textbox', { name: 'Notes' }).fill('The boxes go to the cellar');
        },
      ],
      row: (r) => [r.title, r.important, r.due_at !== null, r.notes],
      expected: ['Clean the attic and the loft', true, true, 'The boxes go to the cellar'],
    },
    {
      name: 'an editor writes a note on a task its owner deleted meanwhile',
      title: 'Fix the kitchen tap',
      shared: true,
      offline: [(page) => detail(page).getByRole('textbox', { name: 'Notes' }).fill('Washer size 12')],
      elsewhere: { deleted_at: new Date().toISOString() },
      row: (r) => [r.deleted_at !== null, r.notes],
      expected: [true, 'Washer size 12'],
    },
  ])('$name', async ({ title, shared, offline, elsewhere, row, expected }) => {
    const server = owner.client;
    const listName = `${title} list`;
    const list = listRecord(randomUUID(), { owner_id: owner.id, name: listName, updated_at: new Date().toISOString() });
    const task = taskRecord(randomUUID(), {
      list_id: list.id,
      title,
      created_by: owner.id,
      updated_at: new Date().toISOString(),
    });
    expect((await server.from('lists').insert(list)).error).toBeNull();
    expect((await server.from('tasks').insert(task)).error).toBeNull();
    if (shared) {
      const shareError = (
        await server.rpc('share_list', { p_list: list.id, p_email: editor.account.email, p_role: 'editor' })
      ).error;
      expect(shareError).toBeNull();
    }
    const user = shared ? editor : owner;
    const devices = await Promise.all(offline.map(() => device(user, listName, title)));
    for (const [i, app] of devices.entries()) {
      await setOffline(app, true);
      await offline[i](app.page);
    }
    if (elsewhere) {
      const change = { ...elsewhere, updated_at: new Date().toISOString() };
      expect((await server.from('tasks').update(change).eq('id', task.id)).error).toBeNull();
    }
    for (const app of devices) await backOnline(app);

    const { data, error } = await server.from('tasks').select('*').eq('id', task.id).single<Task>();
    expect(error).toBeNull();
    expect(row(data!)).toEqual(expected);
    await Promise.all(devices.map((app) => app.close()));
  });
});
