// Accounts end to end: the web edition in Chromium against a real gateway
// and cluster, accounts made through the mailbox.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeViolations } from '../frame/frame-fixture/axe';
import { LocalUserId } from '../store/types';
import { byId, listRecord, stepRecord, taskRecord } from '../test/records';
import {
  browserSuite,
  createAccount,
  gatewayUrl,
  mailLink,
  newEmail,
  realtimeJoined,
  signInWithPassword,
  signOut,
  userClient,
  webOrigin,
  type Account,
  type App,
} from '../test/signed-in/harness';
import { signedOutState } from '../test/storedState';

const Password = 'correct horse battery staple';

const suite = browserSuite();

const syncPill = (page: Page) => page.locator('.topbar [role="status"]');

async function waitSynced(page: Page): Promise<void> {
  await expect.poll(() => syncPill(page).textContent(), { timeout: 15_000 }).toBe(' Synced');
}

/** A signed-out device's work: a list, five tasks (one deleted), three steps. */
function signedOutWork() {
  // Recent stamps: the service re-stamps writes dated minutes in the past.
  const start = Date.now() - 60_000;
  const at = (n: number) => new Date(start + n * 1000 + 123).toISOString();
  const list = listRecord(randomUUID(), { owner_id: LocalUserId, name: 'Errands', updated_at: at(1) });
  const tasks = ['milk', 'bread', 'stamps', 'keys', 'gone'].map((title, i) =>
    taskRecord(randomUUID(), {
      list_id: list.id,
      title,
      created_by: LocalUserId,
      position: i,
      updated_at: at(2),
      deleted_at: title === 'gone' ? at(3) : null,
    }),
  );
  const steps = ['a', 'b', 'c'].map((title, i) =>
    stepRecord(randomUUID(), { task_id: tasks[0].id, title, position: i, updated_at: at(4) }),
  );
  return { list, tasks, steps, state: signedOutState([list], tasks, byId(...steps)) };
}

describe('signing up on a device with signed-out work', () => {
  let app: App;
  const work = signedOutWork();
  const account: Account = { email: newEmail('first'), password: Password };
  let other: Account;
  beforeAll(async () => {
    [app, other] = await Promise.all([suite.open({ storedState: work.state }), createAccount('other')]);
  });
  afterAll(() => app?.close());

  it('confirms through the mailbox, takes the work over and uploads it in order with its time stamps', async () => {
    const { page, traffic } = app;
    await page.getByText('Errands').first().waitFor();
    await page.locator('.topbar .primary.small').click();
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByLabel('Email').fill(account.email);
    await page.getByLabel('Password').fill(account.password);
    await page.locator('.auth-form button[type="submit"]').click();
    await expect
      .poll(() => page.locator('.auth-form .notice').textContent())
      .toBe('Check your inbox to confirm your email, then sign in.');

    const link = await mailLink(account.email, 'signup');
    expect(link.origin).toBe(webOrigin());
    await page.goto(link.href);
    await page.locator('.avatar-btn').waitFor();
    expect(page.url()).toBe(`${webOrigin()}/`);
    await waitSynced(page);

    const writes = traffic.requests
      .filter((r) => !r.startsWith('GET') && /\/rest\/v1\/(lists|tasks|subtasks)/.test(r))
      .map((r) => r.match(/\/rest\/v1\/(\w+)/)![1]);
    expect([...new Set(writes)]).toEqual(['lists', 'tasks', 'subtasks']);
    expect(writes).toEqual([...writes].sort((a, b) => order(a) - order(b)));

    const server = await userClient(account);
    const { data: user } = await server.auth.getUser();
    const userId = user.user!.id;
    const rows = async (table: string) => (await server.from(table).select('*').order('id')).data ?? [];
    const [lists, tasks, steps] = await Promise.all([rows('lists'), rows('tasks'), rows('subtasks')]);
    expect(lists.map((l) => [l.id, l.owner_id, l.updated_at])).toEqual([[work.list.id, userId, work.list.updated_at]]);
    const sorted = <T extends { id: string }>(rs: T[]) => [...rs].sort((a, b) => a.id.localeCompare(b.id));
    expect(tasks.map((t) => [t.id, t.created_by, t.updated_at, t.deleted_at])).toEqual(
      sorted(work.tasks).map((t) => [t.id, userId, t.updated_at, t.deleted_at]),
    );
    expect(steps.map((s) => [s.id, s.updated_at])).toEqual(sorted(work.steps).map((s) => [s.id, s.updated_at]));
  });

  it('signs out to an empty device, and another user sees none of the first one', async () => {
    const { page } = app;
    await signOut(page);
    expect(await page.evaluate(() => localStorage.getItem('quillet.state.v1'))).toBeNull();
    expect(await page.locator('.topbar .pill').first().textContent()).toBe(' Saved on this device');
    await page.reload();
    await page.locator('.topbar').waitFor();
    await page.getByRole('button', { name: 'Tasks', exact: false }).first().waitFor();
    expect(await page.getByText('Errands').count()).toBe(0);

    app.traffic.joins.length = 0;
    await signInWithPassword(page, other);
    await waitSynced(page);
    expect(await page.getByText('Errands').count()).toBe(0);
    await signOut(page);
    await signInWithPassword(page, account);
    await waitSynced(page);
    await page.getByText('Errands').first().waitFor();
    // The triggers were set up by the first sign-in of this page only.
    expect(app.traffic.joins.filter((t) => t.includes('quillet'))).toHaveLength(1);
  });

  it('syncs and reports the device once after a reload while signed in, and pulls once more on the join', async () => {
    const { page, traffic } = app;
    await waitSynced(page);
    traffic.requests.length = 0;
    traffic.joined.length = 0;
    await page.reload();
    await page.locator('.avatar-btn').waitFor();
    await realtimeJoined(app);
    // The sign-in's sync, then the join's pull (what changed in between reached no event).
    const pulls = () => traffic.count(/^GET \/rest\/v1\/lists/);
    await expect.poll(pulls).toBe(2);
    await waitSynced(page);
    // One more sync, asked for the way the browser coming back online asks:
    // runs are chained, so its pull comes after every run the reload started
    // and after whatever a finished run reported. Once it is seen, a second
    // report would have been seen too.
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await expect.poll(pulls).toBeGreaterThanOrEqual(3);
    await waitSynced(page);
    expect(traffic.count(/^POST \/rest\/v1\/rpc\/report_device/)).toBe(1);
    expect(pulls()).toBe(3);
  });
});

describe('a forgotten password', () => {
  let app: App;
  let account: Account;
  beforeAll(async () => {
    [app, account] = await Promise.all([suite.open(), createAccount('forgot')]);
  });
  afterAll(() => app?.close());

  const forgot = (page: Page) => page.getByRole('button', { name: 'Forgot password?' });
  const message = (page: Page) => page.locator('.auth-form .notice, .auth-form .error');
  const recoveryForm = (page: Page) => page.getByRole('dialog', { name: 'Set a new password' });

  async function setNewPassword(page: Page, password: string): Promise<void> {
    const form = recoveryForm(page);
    await form.waitFor();
    expect(await form.locator('.modal-close').count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    expect(await form.isVisible()).toBe(true);
    expect(await axeViolations(page)).toEqual([]);
    await form.getByLabel('New password').fill(password);
    await form.getByRole('button', { name: 'Save password' }).click();
    await expect.poll(() => form.locator('.notice').textContent()).toBe('Password changed.');
    await form.waitFor({ state: 'detached', timeout: 5000 });
    await page.locator('.avatar-btn').waitFor();
  }

  it('asks for a usable address without sending, then mails a link that sets a new password once', async () => {
    const { page, traffic } = app;
    await page.locator('.topbar .primary.small').click();
    await page.getByLabel('Email').fill('someone@example');
    await forgot(page).click();
    expect([await message(page).getAttribute('class'), await message(page).textContent()]).toEqual([
      'error',
      'Enter your email above first.',
    ]);
    expect(traffic.count(/\/auth\/v1\/recover/)).toBe(0);

    await page.getByLabel('Email').fill(account.email);
    await forgot(page).click();
    await expect
      .poll(() => message(page).textContent())
      .toBe('We sent you an email with a link to set a new password.');

    // The mail's own form: the page verifies ?token_hash=…&type=recovery.
    const link = await mailLink(account.email, 'recovery', 1);
    expect(link.origin).toBe(webOrigin());
    await page.goto(link.href);
    await setNewPassword(page, 'a fresh password 1');
    expect(page.url()).toBe(`${webOrigin()}/`);

    await signOut(page);
    await page.goto(link.href);
    await page.locator('.auth-screen').waitFor();
    expect(await message(page).textContent()).toBe(
      'This link has expired or was already used. Ask for a new one below.',
    );
    expect(page.url()).toBe(`${webOrigin()}/`);
    account.password = 'a fresh password 1';
  });

  it("takes the service's other link form, a fragment with the sign-in", async () => {
    const { page } = app;
    await page.goto(`${webOrigin()}/?forgot=${encodeURIComponent(account.email)}`);
    await page.locator('.auth-screen').waitFor();
    expect(await page.getByLabel('Email').inputValue()).toBe(account.email);
    expect(await forgot(page).getAttribute('class')).toBe('link-btn hint');
    await forgot(page).click();
    const token = (await mailLink(account.email, 'recovery', 2)).searchParams.get('token_hash')!;
    const verify = `${gatewayUrl()}/auth/v1/verify?token=${token}&type=recovery&redirect_to=${encodeURIComponent(webOrigin())}`;
    await page.goto(verify);
    await setNewPassword(page, 'a fresh password 2');
    expect(page.url()).toBe(`${webOrigin()}/`);
    account.password = 'a fresh password 2';
  });

  it('refuses a wrong current password without sending a new one', async () => {
    const { page, traffic } = app;
    await page.locator('.avatar-btn').click();
    await page.getByRole('menuitem', { name: 'Change password' }).click();
    const form = page.getByRole('dialog', { name: 'Set a new password' });
    await form.getByLabel('Current password').fill('not the password');
    await form.getByLabel('New password').fill('another password');
    traffic.requests.length = 0;
    await form.getByRole('button', { name: 'Save password' }).click();
    await expect.poll(() => form.locator('.error').textContent()).toBe('Your current password is not correct.');
    expect(traffic.count(/^PUT \/auth\/v1\/user/)).toBe(0);
    await form.getByRole('button', { name: 'Cancel' }).click();
    await form.waitFor({ state: 'detached' });
  });
});

describe('a provider sign-in in the browser', () => {
  it('goes to the stand-in page and comes back to the origin signed in', async () => {
    const app = await suite.open();
    const { page } = app;
    const email = newEmail('google');
    await page.locator('.topbar .primary.small').click();
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByLabel('E-mail address').fill(email);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('.avatar-btn').waitFor();
    expect(new URL(page.url()).origin).toBe(webOrigin());
    await waitSynced(page);
    expect(await page.locator('.avatar-btn .sr-only').textContent()).toBe(`Account: ${email}`);
    await app.close();
  });
});

describe('the profile and account deletion', () => {
  it('shows the new name and colour, and deletes the account after its address is typed loosely', async () => {
    const account = await createAccount('profile');
    const app = await suite.signedIn(account);
    const { page } = app;
    await waitSynced(page);

    await page.locator('.avatar-btn').click();
    await page.getByRole('menuitem', { name: 'Profile' }).click();
    const profile = page.getByRole('dialog', { name: 'Profile' });
    await profile.waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await profile.getByLabel('First name').fill('Ada');
    await profile.getByLabel('Last name').fill('  Byron Lovelace ');
    await profile.getByRole('radio', { name: '#10b981' }).click();
    await profile.getByRole('button', { name: 'Save' }).click();
    await profile.waitFor({ state: 'detached' });
    const avatar = page.locator('.avatar-btn .avatar');
    expect(await avatar.textContent()).toBe('AL');
    expect(await avatar.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(16, 185, 129)');
    await page.locator('.avatar-btn').click();
    expect(await page.locator('.account-menu .menu-header strong').textContent()).toBe('Ada Byron Lovelace');
    const server = await userClient(account);
    const { data } = await server.from('profiles').select('display_name, avatar_color');
    expect(data).toEqual([{ display_name: 'Ada Byron Lovelace', avatar_color: '#10b981' }]);

    await page.getByRole('menuitem', { name: 'Delete account' }).click();
    const dialog = page.getByRole('dialog', { name: 'Delete account' });
    const remove = dialog.getByRole('button', { name: 'Delete my account' });
    await dialog.waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await dialog.getByRole('textbox').fill(account.email.slice(1));
    expect(await remove.isDisabled()).toBe(true);
    await dialog.getByRole('textbox').fill(`  ${account.email.toUpperCase()} `);
    await remove.click();
    await page.locator('.topbar .primary.small').waitFor();
    expect(await page.locator('.topbar .pill').first().textContent()).toBe(' Saved on this device');
    // Whatever a sync still under way writes back, nothing of the user stays.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillet.state.v1') ?? '{}'));
    expect([stored.userId ?? LocalUserId, Object.keys(stored.lists ?? {})]).toEqual([LocalUserId, []]);
    await expect(userClient(account)).rejects.toThrow(/signing in/);
    await app.close();
  });
});

function order(table: string): number {
  return ['lists', 'tasks', 'subtasks'].indexOf(table);
}
