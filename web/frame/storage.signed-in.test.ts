// A device whose storage is full, in Chromium: the notice says what a close
// would lose, leaving asks first while something exists only in the page,
// and the next start says what was lost instead of showing the older copy
// without a word.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { LocalBackendUrl } from '../backend/local';
import { browserSuite, createAccount, userClient, webOrigin } from '../test/signed-in/harness';
import { listRecord, taskRecord } from '../test/records';
import { signedOutState } from '../test/storedState';

const suite = browserSuite();

/** Fills the origin's storage under a key of the test's own, leaving no room. */
async function fillStorage(page: Page): Promise<void> {
  await page.evaluate(() => {
    let filler = '';
    for (let n = 1 << 24; n >= 1; n = Math.floor(n / 2)) {
      try {
        localStorage.setItem('test.filler', filler + 'x'.repeat(n));
        filler += 'x'.repeat(n);
      } catch {
        // Too much: half as much next.
      }
    }
  });
}

async function addTask(page: Page, title: string): Promise<void> {
  const input = page.getByPlaceholder('Add a task');
  await input.fill(title);
  await input.press('Enter');
  await page.locator('li.task', { hasText: title }).waitFor();
}

/** Whether leaving the page now would ask first. */
const asks = (page: Page) =>
  page.evaluate(() => !window.dispatchEvent(new Event('beforeunload', { cancelable: true })));

const warning = (page: Page) => page.locator('.storage-warning', { hasText: 'Changes are not being saved' });

it('signed out: says what a close would lose, asks before leaving, and the next start says what was lost', async () => {
  const { page, context } = await suite.open({
    storedState: signedOutState(
      [listRecord('home', { name: 'Home' })],
      [taskRecord('saved', { title: 'Saved', list_id: 'home' })],
    ),
  });
  await page.locator('nav.sidebar .nav-item', { hasText: /^Home/ }).click();
  await page.locator('li.task', { hasText: 'Saved' }).waitFor();
  await fillStorage(page);

  // The task that fills the storage, three after it and an edit.
  for (const title of ['Filled', 'Two', 'Three', 'Four']) await addTask(page, title);
  await page.locator('li.task', { hasText: 'Saved' }).getByLabel('Complete').click();
  await expect
    .poll(() => warning(page).textContent())
    .toContain('Closing or reloading this window loses 5 tasks changed since the last save.');

  const dialogs: string[] = [];
  page.on('dialog', (d) => {
    dialogs.push(d.type());
    // Stay the first time, leave the second.
    void (dialogs.length === 1 ? d.dismiss() : d.accept());
  });
  await page.close({ runBeforeUnload: true });
  await expect.poll(() => dialogs).toEqual(['beforeunload']);
  expect(page.isClosed()).toBe(false);
  await page.close({ runBeforeUnload: true });
  await expect.poll(() => page.isClosed()).toBe(true);
  expect(dialogs).toEqual(['beforeunload', 'beforeunload']);

  const next = await context.newPage();
  await next.goto(webOrigin());
  const lost = next.locator('.storage-warning', { hasText: 'When Quillet was last open here' });
  await lost.waitFor();
  expect(await lost.locator('span').textContent()).toMatch(
    /^When Quillet was last open here, this device's storage was full: 5 tasks changed after .+ could not be saved and are gone\.$/,
  );
  await lost.getByRole('button', { name: 'Dismiss' }).click();
  await expect.poll(() => lost.count()).toBe(0);
});

it('signed in: counts only what has not reached the service, and asks only while there is some', async () => {
  const ann = await createAccount('ann');
  const { page } = await suite.signedIn(ann, { joined: true });
  const client = await userClient(ann);
  await page.locator('nav.sidebar .nav-item', { hasText: /^Tasks/ }).click();
  await fillStorage(page);

  // The service takes no task for now: the new one stays queued.
  const tasks = `${LocalBackendUrl}/rest/v1/tasks**`;
  await page.route(tasks, (route) => (route.request().method() === 'GET' ? route.fallback() : route.abort()));
  await addTask(page, 'Kept here');
  await expect
    .poll(() => warning(page).textContent())
    .toContain('Closing or reloading this window loses 1 task not yet sent to the service.');
  expect(await asks(page)).toBe(true);

  await page.unroute(tasks);
  await addTask(page, 'Sent at once');
  await expect
    .poll(() => warning(page).textContent(), { timeout: 20_000 })
    .toContain('Everything changed since has reached the service, so nothing is lost when this window closes.');
  expect(await asks(page)).toBe(false);
  const titles = async () => ((await client.from('tasks').select('title')).data ?? []).map((t) => t.title).sort();
  expect(await titles()).toEqual(['Kept here', 'Sent at once']);

  // The older stored copy and the service together: nothing lost, nothing to say.
  // (With room again: a sign-in the client library cannot store is another matter.)
  await page.evaluate(() => localStorage.removeItem('test.filler'));
  await page.reload();
  await page.locator('nav.sidebar .nav-item', { hasText: /^Tasks/ }).click();
  await page.locator('li.task', { hasText: 'Sent at once' }).waitFor({ timeout: 20_000 });
  await page.locator('li.task', { hasText: 'Kept here' }).waitFor();
  expect(await page.locator('.storage-warning', { hasText: 'When Quillet was last open here' }).count()).toBe(0);
});
