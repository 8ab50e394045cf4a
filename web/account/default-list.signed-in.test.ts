// Every fresh browser starts with the list "Tasks"; signing in on it adds
// that list to the account only while the account has no list of its own,
// or when something was put into it on this device.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { LocalBackendUrl } from '../backend/local';
import type { List, Task } from '../store/types';
import { browserSuite, createUser, signInWithPassword, storedText, type App } from '../test/signed-in/harness';

const suite = browserSuite();

async function waitSynced(page: Page): Promise<void> {
  await expect.poll(() => page.locator('.topbar [role="status"]').textContent(), { timeout: 20_000 }).toBe(' Synced');
}

async function addTask(page: Page, title: string): Promise<void> {
  const input = page.getByPlaceholder('Add a task');
  await input.fill(title);
  await input.press('Enter');
  await expect.poll(() => input.inputValue()).toBe('');
}

/** The ids of the lists the page holds. */
async function listIds(app: App): Promise<string[]> {
  return Object.keys(JSON.parse(await storedText(app.page)).lists);
}

/**
 * Holds the page's first pull of lists (`reached` settles when it comes)
 * until `fail` answers it as failed; later pulls go through.
 */
async function failFirstListPull(app: App): Promise<{ reached: Promise<void>; fail: () => void }> {
  let reach = () => undefined as void;
  const reached = new Promise<void>((resolve) => (reach = resolve));
  let fail = () => undefined as void;
  const failed = new Promise<void>((resolve) => (fail = resolve));
  let first = true;
  await app.context.route(`${LocalBackendUrl}/rest/v1/lists?**`, async (route) => {
    if (route.request().method() !== 'GET' || !first) return route.fallback();
    first = false;
    reach();
    await failed;
    // A plain server error: the client library retries lost connections.
    await route.fulfill({ status: 500, json: { message: 'the service had a moment', code: 'XX000' } });
  });
  return { reached, fail };
}

describe("a fresh browser's default list at sign-in", () => {
  it('reaches an account without lists once, and later browsers add none unless it holds something', async () => {
    const user = await createUser('default-list');
    const serverLists = async () => {
      const { data, error } = await user.client.from('lists').select('*').order('id');
      expect(error).toBeNull();
      return data as List[];
    };
    const tasksIn = async (listId: string) => {
      const { data } = await user.client.from('tasks').select('*').eq('list_id', listId);
      return (data as Task[]).map((t) => t.title);
    };

    // The first browser: the account has no list, so it gets this one.
    const first = await suite.signedIn(user.account);
    await waitSynced(first.page);
    const [tasks] = await serverLists();
    expect((await serverLists()).map((l) => l.name)).toEqual(['Tasks']);
    const serverIds = async () => (await serverLists()).map((l) => l.id);
    expect(await listIds(first)).toEqual([tasks.id]);

    // A second browser leaves its own untouched one out and shows the account's.
    const second = await suite.signedIn(user.account);
    await waitSynced(second.page);
    expect(await serverIds()).toEqual([tasks.id]);
    expect(await listIds(second)).toEqual([tasks.id]);
    expect(second.traffic.count(/^(PATCH|POST) \/rest\/v1\/lists/)).toBe(0);

    // A default list with a task made while signed out is the user's work: it goes up.
    const third = await suite.open();
    await addTask(third.page, 'Milk');
    const [thirdList] = await listIds(third);
    await signInWithPassword(third.page, user.account);
    await waitSynced(third.page);
    expect(await serverIds()).toEqual([tasks.id, thirdList].sort());
    expect(await tasksIn(thirdList)).toEqual(['Milk']);

    // A task added to it after the sign-in, while no pull has shown the
    // account's lists yet (the first one fails), takes its list along.
    const fourth = await suite.open();
    const [fourthList] = await listIds(fourth);
    const pull = await failFirstListPull(fourth);
    await signInWithPassword(fourth.page, user.account);
    await pull.reached;
    await addTask(fourth.page, 'Bread');
    pull.fail();
    await waitSynced(fourth.page);
    expect(await serverIds()).toEqual([tasks.id, thirdList, fourthList].sort());
    expect(await tasksIn(fourthList)).toEqual(['Bread']);
    expect(JSON.parse(await storedText(fourth.page)).outbox).toEqual([]);
  });
});
