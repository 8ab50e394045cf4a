// Where a sign-in ends: a sign-out with changes still queued, a sign-in the
// service refuses (ended elsewhere, account gone), and several windows of
// one origin. The web edition in Chromium against the real gateway.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Route } from 'playwright-core';
import { LocalBackendUrl } from '../backend/local';
import { axeViolations } from '../frame/frame-fixture/axe';
import {
  browserSuite,
  createAccount,
  createUser,
  signInWithPassword,
  signOut,
  storedText,
  webOrigin,
  type Account,
  type App,
  userClient,
  type User,
} from '../test/signed-in/harness';

const suite = browserSuite();

const pill = (page: Page) => page.locator('.topbar .pill').first();
const signInButton = (page: Page) => page.locator('.topbar .primary.small');
const discardDialog = (page: Page) => page.getByRole('dialog');

/** Waits until the status pill reads `text` (usable in hooks, unlike expect.poll). */
async function pillReads(page: Page, text: string, ms = 15_000): Promise<void> {
  await page.waitForFunction((t) => document.querySelector('.topbar .pill')?.textContent === t, text, { timeout: ms });
}

const waitSynced = (page: Page) => pillReads(page, ' Synced');

async function addTask(page: Page, title: string): Promise<void> {
  await page.getByPlaceholder('Add a task').fill(title);
  await page.getByPlaceholder('Add a task').press('Enter');
  await page.getByText(title, { exact: true }).first().waitFor();
}

const stored = async (page: Page) => JSON.parse((await storedText(page)) || '{}');
const queuedCount = async (page: Page) => ((await stored(page)).outbox ?? []).length;

/** The page's table writes fail as without a connection; the sign-in stays reachable. Gives back the way back. */
async function cutTableWrites(context: BrowserContext): Promise<() => Promise<void>> {
  const pattern = `${LocalBackendUrl}/rest/v1/**`;
  const handler = (route: Route) =>
    route.request().method() === 'GET' ? route.fallback() : route.abort('internetdisconnected');
  await context.route(pattern, handler);
  return () => context.unroute(pattern, handler);
}

/** The saved sign-in's access token counts as expired: the next request renews it first. */
async function expireSavedSignIn(page: Page): Promise<void> {
  await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => /^sb-.*-auth-token$/.test(k))!;
    const saved = JSON.parse(localStorage.getItem(key)!);
    localStorage.setItem(key, JSON.stringify({ ...saved, expires_at: Math.floor(Date.now() / 1000) - 60 }));
  });
}

// Read through a sign-in of its own: the page's sign-out ends every session
// of the account, the test's own client's among them.
async function titlesOnServer(user: User): Promise<string[]> {
  const client = await userClient(user.account);
  const { data, error } = await client.from('tasks').select('title');
  if (error) throw new Error(error.message);
  return (data ?? []).map((t) => t.title as string).sort();
}

describe('signing out with changes not yet sent', () => {
  let user: User;
  let app: App;
  beforeAll(async () => {
    user = await createUser('leaving');
    app = await suite.signedIn(user.account);
    await waitSynced(app.page);
  });
  afterAll(() => app?.close());

  const chooseSignOut = async (page: Page) => {
    await page.locator('.avatar-btn').click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
  };

  it('names how many would be lost, and Cancel keeps them and the sign-in', async () => {
    const { page, context } = app;
    const restore = await cutTableWrites(context);
    await addTask(page, 'Tickets');
    await addTask(page, 'Passport');
    await chooseSignOut(page);
    const dialog = discardDialog(page);
    await dialog.waitFor({ timeout: 15_000 });
    expect([await dialog.getByRole('heading').textContent(), await dialog.locator('p').textContent()]).toEqual([
      'Sign out?',
      '2 changes have not reached the service yet and will be lost if you sign out now.',
    ]);
    expect(await axeViolations(page)).toEqual([]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await page.locator('.avatar-btn').count()).toBe(1);
    expect(await queuedCount(page)).toBe(2);
    await restore();
  });

  it('signs out without asking once a sync has sent them', async () => {
    const { page } = app;
    await chooseSignOut(page);
    await signInButton(page).waitFor();
    expect(await discardDialog(page).count()).toBe(0);
    expect(await storedText(page)).toBe('');
    expect(await titlesOnServer(user)).toEqual(['Passport', 'Tickets']);
  });

  it('discards them when the user confirms', async () => {
    const { page, context } = app;
    await signInWithPassword(page, user.account);
    await waitSynced(page);
    const restore = await cutTableWrites(context);
    await addTask(page, 'Never sent');
    await chooseSignOut(page);
    const dialog = discardDialog(page);
    await dialog.waitFor({ timeout: 15_000 });
    expect(await dialog.locator('p').textContent()).toBe(
      '1 change has not reached the service yet and will be lost if you sign out now.',
    );
    await dialog.getByRole('button', { name: 'Sign out anyway' }).click();
    await signInButton(page).waitFor();
    expect(await storedText(page)).toBe('');
    await restore();
    expect(await titlesOnServer(user)).toEqual(['Passport', 'Tickets']);
  });
});

describe('a sign-in the service refuses', () => {
  /**
   * A page signed in as `user` whose sign-in another device ended (a sign-out
   * there ends every session of the account), once its token had to be
   * renewed, with `title` written after that.
   */
  async function endedElsewhere(user: User, title: string): Promise<App> {
    const app = await suite.signedIn(user.account);
    await waitSynced(app.page);
    await user.client.auth.signOut();
    await expireSavedSignIn(app.page);
    await addTask(app.page, title);
    await pillReads(app.page, ' Sign-in ended');
    return app;
  }

  it('after a sign-out everywhere made on another device: says so, keeps the changes and sends them at the next sign-in', async () => {
    const user = await createUser('ended');
    const app = await endedElsewhere(user, 'Written after the end');
    const { page } = app;
    expect(await page.locator('.avatar-btn').count()).toBe(0);
    expect(await signInButton(page).textContent()).toBe(' Sign in\u00a0to sync');
    expect(await queuedCount(page)).toBe(1);
    await page.reload();
    await expect.poll(() => pill(page).textContent(), { timeout: 15_000 }).toBe(' Sign-in ended');
    await page.getByText('Written after the end').first().waitFor();

    // The sign-in screen starts with the address of the ended sign-in.
    await signInButton(page).click();
    expect(await page.getByLabel('Email').inputValue()).toBe(user.account.email);
    await page.getByLabel('Password').fill(user.account.password);
    await page.locator('.auth-form button[type="submit"]').click();
    await page.locator('.avatar-btn').waitFor();
    await waitSynced(page);
    expect(await titlesOnServer(user)).toEqual(['Written after the end']);
    await app.close();
  });

  it('after the account was deleted elsewhere: says so and keeps what was written', async () => {
    const user = await createUser('gone');
    const app = await suite.signedIn(user.account);
    const { page } = app;
    await waitSynced(page);
    const { error } = await user.client.rpc('delete_my_account');
    expect(error).toBeNull();
    await addTask(page, 'Written after the deletion');
    await expect.poll(() => pill(page).textContent(), { timeout: 15_000 }).toBe(' Sign-in ended');
    expect(await queuedCount(page)).toBe(1);
    await app.close();
  });

  describe('then a sign-in as another user', () => {
    let first: User;
    let second: Account;
    let app: App;
    beforeAll(async () => {
      [first, second] = await Promise.all([createUser('first'), createAccount('second')]);
      app = await endedElsewhere(first, 'Only here');
    });
    afterAll(() => app?.close());

    const signInAsSecond = async (page: Page) => {
      await signInButton(page).click();
      await page.getByLabel('Email').fill(second.email);
      await page.getByLabel('Password').fill(second.password);
      await page.locator('.auth-form button[type="submit"]').click();
      const dialog = discardDialog(page).filter({ hasText: 'not reached the service' });
      await dialog.waitFor();
      return dialog;
    };

    it('asks first, and Cancel returns to the ended sign-in with its changes', async () => {
      const { page } = app;
      const dialog = await signInAsSecond(page);
      expect(await dialog.locator('p').textContent()).toBe(
        `1 change made as ${first.account.email} has not reached the service yet and will be lost if you continue.`,
      );
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await expect.poll(() => pill(page).textContent()).toBe(' Sign-in ended');
      expect([(await stored(page)).userId, await queuedCount(page)]).toEqual([first.id, 1]);
    });

    it('empties the store for the other user when confirmed', async () => {
      const { page } = app;
      const dialog = await signInAsSecond(page);
      await dialog.getByRole('button', { name: 'Discard and continue' }).click();
      await waitSynced(page);
      expect(await page.getByText('Only here').count()).toBe(0);
      expect(await page.locator('.avatar-btn .sr-only').textContent()).toBe(`Account: ${second.email}`);
    });
  });
});

describe('several windows of one origin', () => {
  let user: User;
  let other: User;
  let app: App;
  let second: Page;
  beforeAll(async () => {
    [user, other] = await Promise.all([createUser('windows'), createUser('windows-other')]);
    app = await suite.signedIn(user.account);
    await waitSynced(app.page);
    await addTask(app.page, 'Shared computer');
    await waitSynced(app.page);
    second = await app.context.newPage();
    await second.goto(webOrigin());
    await second.locator('.avatar-btn').waitFor();
    await second.getByText('Shared computer').first().waitFor();
  });
  afterAll(() => app?.close());

  it('a sign-out in one reaches the other at once', async () => {
    await signOut(app.page);
    await signInButton(second).waitFor({ timeout: 5000 });
    expect(await pill(second).textContent()).toBe(' Saved on this device');
    expect(await second.getByText('Shared computer').count()).toBe(0);
  });

  it('a signed-in state written back by a window that had not heard of it is not taken over', async () => {
    const before = await storedText(second);
    // What a window still signed in writes: its user's whole state.
    const stale = JSON.stringify({ ...JSON.parse(before || '{}'), ...(await signedInStateOf(user)) });
    await app.page.evaluate((text) => localStorage.setItem('quillet.state.v1', text), stale);
    await expect.poll(async () => (await stored(second)).userId).not.toBe(user.id);
    await second.reload();
    await second.locator('.topbar').waitFor();
    expect(await pill(second).textContent()).toBe(' Saved on this device');
    expect(await second.getByText('Shared computer').count()).toBe(0);
  });

  it('a sign-in as another user in one reaches the other, and both keep that user’s state', async () => {
    await signInWithPassword(app.page, other.account);
    const shownInSecond = () =>
      second
        .locator('.avatar-btn .sr-only')
        .textContent({ timeout: 1000 })
        .catch(() => null);
    await expect.poll(shownInSecond, { timeout: 10_000 }).toBe(`Account: ${other.account.email}`);
    await waitSynced(app.page);
    await addTask(second, 'From the second window');
    await app.page.getByText('From the second window').first().waitFor();
    expect((await stored(app.page)).userId).toBe(other.id);
    await expect.poll(() => titlesOnServer(other), { timeout: 15_000 }).toEqual(['From the second window']);
  });
});

/** The state a window signed in as `user` would hold: one of its tasks, unsent. */
async function signedInStateOf(user: User) {
  const { data } = await user.client.from('tasks').select('*');
  const tasks = Object.fromEntries((data ?? []).map((t) => [t.id, t]));
  return { userId: user.id, tasks, outbox: Object.keys(tasks).map((id) => ({ table: 'tasks', id })) };
}
