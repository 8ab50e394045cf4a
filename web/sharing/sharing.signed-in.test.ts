// Sharing and organisations end to end: two and three people, each in a
// browser profile of their own, on the web edition against a real gateway.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeInBothThemes } from '../frame/frame-fixture/axe';
import {
  browserSuite,
  createAccount,
  createUser,
  mailLink,
  newEmail,
  type Account,
  userClient,
} from '../test/signed-in/harness';

const suite = browserSuite();

// The minute's sync timer is held in every page: what one person does
// reaches the others by realtime.
async function signedIn(account: Account): Promise<Page> {
  return (await suite.signedIn(account, { holdSyncTimer: true, joined: true })).page;
}

const sidebar = (page: Page) => page.locator('nav.sidebar');
const navItem = (page: Page, name: string) =>
  sidebar(page)
    .locator('.nav-item', { hasText: new RegExp(`^${name}`) })
    .first();
const orgHeading = (page: Page, name: string) => sidebar(page).locator('.org-heading', { hasText: name });
const dialog = (page: Page) => page.getByRole('dialog', { name: 'Share list' });

async function newList(page: Page, name: string): Promise<void> {
  await sidebar(page).getByPlaceholder('New list').first().fill(name);
  await sidebar(page).getByPlaceholder('New list').first().press('Enter');
  await page.locator('.main-header h1', { hasText: name }).waitFor();
}

async function openShare(page: Page): Promise<void> {
  await page.locator('.share-btn').click();
  await dialog(page).waitFor();
}

async function invite(page: Page, email: string, role: 'Can edit' | 'Can view'): Promise<void> {
  const form = dialog(page).locator('form.share-form');
  await form.getByPlaceholder('Invite by email').fill(email);
  if (role === 'Can view') {
    await form.getByRole('button', { name: /Role/ }).click();
    await page.getByRole('menuitemradio', { name: 'Can view' }).click();
  }
  const button = form.getByRole('button', { name: 'Invite' });
  await button.click();
  // The invitation syncs first and refreshes after: done when the form is
  // usable again, however long a loaded machine takes. Only a hang fails here.
  await expect.poll(() => button.isEnabled(), { timeout: 50_000 }).toBe(true);
  const outcome = async () =>
    (await dialog(page).locator('.error').count())
      ? `refused: ${await dialog(page).locator('.error').textContent()}`
      : `field: "${await form.getByPlaceholder('Invite by email').inputValue()}"`;
  expect(await outcome()).toBe('field: ""');
}

describe('a list shared between two people', () => {
  let ann: Account;
  let bob: Account;
  let a: Page;
  let b: Page;
  const stranger = newEmail('stranger');
  beforeAll(async () => {
    [ann, bob] = await Promise.all([createAccount('ann'), createAccount('bob')]);
    [a, b] = await Promise.all([signedIn(ann), signedIn(bob)]);
  });

  it('reaches the viewer at once through realtime, read-only with only Leave', async () => {
    await newList(a, 'Groceries');
    await a.getByPlaceholder('Add a task').fill('Milk');
    await a.getByPlaceholder('Add a task').press('Enter');
    await openShare(a);
    await invite(a, bob.email, 'Can view');
    await expect.poll(() => dialog(a).locator('.person strong').allTextContents()).toHaveLength(2);
    expect(await dialog(a).locator('.notice').count()).toBe(0);

    // The change feed brings it.
    await navItem(b, 'Groceries').waitFor({ timeout: 20_000 });
    await navItem(b, 'Groceries').click();
    await b.locator('.task-title', { hasText: 'Milk' }).waitFor();
    await openShare(b);
    expect(await dialog(b).locator('input.input').first().isDisabled()).toBe(true);
    expect(await dialog(b).locator('form.share-form').count()).toBe(0);
    expect(await dialog(b).locator('.person-actions button').allTextContents()).toEqual(['Leave']);
    await dialog(b).getByRole('button', { name: 'Done' }).click();
    await dialog(a).getByRole('button', { name: 'Done' }).click();
  });

  it('invites an address without an account, cancels it and invites it again', async () => {
    await openShare(a);
    await invite(a, stranger, 'Can edit');
    await expect
      .poll(() => dialog(a).locator('.notice').textContent())
      .toContain(`${stranger} has no Quillet account yet.`);
    const row = dialog(a).locator('.person', { hasText: stranger });
    await expect.poll(() => row.locator('.muted-text').textContent()).toBe('Invited, waiting for sign-up');
    expect(await axeInBothThemes(a)).toEqual({ light: [], dark: [] });
    await row.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => row.count()).toBe(0);
    await invite(a, stranger, 'Can edit');
    await expect.poll(() => row.count()).toBe(1);
  });

  it('hands the list on: the old owner sees the member view at once, the new one the owner mark', async () => {
    await dialog(a).locator('.person', { hasText: bob.email }).getByRole('button', { name: 'Make owner' }).click();
    // The hand-over waits for the sync runs already asked for, calls the
    // service and pulls everything: a loaded machine takes seconds.
    await expect.poll(() => dialog(a).locator('form.share-form').count(), { timeout: 15_000 }).toBe(0);
    expect(await dialog(a).getByRole('button', { name: 'Delete list' }).count()).toBe(0);
    await dialog(a).getByRole('button', { name: 'Done' }).click();

    await expect
      .poll(
        async () => {
          await openShare(b);
          const owner = await dialog(b).locator('.person').first().textContent();
          await dialog(b).getByRole('button', { name: 'Done' }).click();
          return owner;
        },
        { timeout: 20_000 },
      )
      .toContain('(you)');
  });
  it('gives the list to the invited address once it signs up and confirms, not before', async () => {
    const { page } = await suite.open({ holdSyncTimer: true });
    await page.locator('.topbar .primary.small').click();
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByLabel('Email').fill(stranger);
    await page.getByLabel('Password').fill('correct horse battery staple');
    await page.locator('.auth-form button[type="submit"]').click();
    await page.locator('.auth-form .notice').waitFor();
    // Signed up but not confirmed: the account cannot sign in, so nothing shared reaches it yet.
    await expect(userClient({ email: stranger, password: 'correct horse battery staple' })).rejects.toThrow(
      /Email not confirmed$/,
    );

    await page.goto((await mailLink(stranger, 'signup')).href);
    await page.locator('.avatar-btn').waitFor();
    await navItem(page, 'Groceries').waitFor({ timeout: 20_000 });
  });
});

describe('an organisation of three', () => {
  it('adds an admin and a member, logs it in sentences, and a member who leaves loses its lists', async () => {
    const [ann, bob, cat] = await Promise.all([createAccount('ann'), createAccount('bob'), createAccount('cat')]);
    const [a, b, c] = await Promise.all([signedIn(ann), signedIn(bob), signedIn(cat)]);

    await sidebar(a).getByPlaceholder('New organization').fill('Crew');
    await sidebar(a).getByPlaceholder('New organization').press('Enter');
    const page = a.locator('main.org-panel');
    await expect.poll(() => page.locator('.org-name').inputValue()).toBe('Crew');
    expect(await page.locator('.subtitle').textContent()).toBe('Your role: Owner');

    for (const [email, role] of [
      [bob.email, 'Admin'],
      [cat.email, 'Member'],
    ]) {
      await page.getByPlaceholder('Add people by email').fill(email);
      if (role === 'Admin') {
        await page.locator('form.share-form').getByRole('button', { name: /Role/ }).click();
        await a.getByRole('menuitemradio', { name: 'Admin' }).click();
      }
      await page.getByRole('button', { name: 'Add' }).click();
      await expect.poll(() => page.locator('tr', { hasText: email }).count()).toBe(1);
    }
    await expect
      .poll(() => page.locator('.audit li').allTextContents(), { timeout: 15_000 })
      .toEqual(expect.arrayContaining([expect.stringMatching(/You: set .+ as admin$/)]));
    expect(await axeInBothThemes(a)).toEqual({ light: [], dark: [] });

    // The admin: no "Owner" option, no control on the owner's row.
    await orgHeading(b, 'Crew').click({ timeout: 20_000 });
    const bPage = b.locator('main.org-panel');
    await bPage.locator('tr', { hasText: cat.email }).waitFor();
    expect(await bPage.locator('tr', { hasText: ann.email }).locator('button').count()).toBe(0);
    await bPage.locator('form.share-form').getByRole('button', { name: /Role/ }).click();
    expect(await b.getByRole('menuitemradio').allTextContents()).toEqual(['Member', 'Admin']);
    await b.keyboard.press('Escape');

    // A list of the organisation reaches its members.
    const orgNewList = sidebar(a).locator('.org-group', { hasText: 'Crew' }).getByPlaceholder('New list');
    await orgNewList.fill('Plans');
    await orgNewList.press('Enter');
    await navItem(c, 'Plans').waitFor({ timeout: 20_000 });
    await orgHeading(a, 'Crew').click();

    // The member leaves: the page says the organisation is gone, and its lists go.
    await orgHeading(c, 'Crew').click({ timeout: 20_000 });
    const cPage = c.locator('main.org-panel');
    await cPage.locator('tr', { hasText: 'You' }).getByRole('button', { name: 'Leave' }).click();
    await c.getByText('Organization not found.').waitFor();
    await expect.poll(() => navItem(c, 'Plans').count()).toBe(0);
  });
});

describe('going from one organisation’s page to another', () => {
  it('carries nothing over, by the sidebar or by "New organization", and the name follows renames made elsewhere', async () => {
    const [ann, bob] = await Promise.all([createAccount('ann'), createUser('bob')]);
    const app = await suite.signedIn(ann, { holdSyncTimer: true, joined: true });
    const a = app.page;
    const annClient = await userClient(ann);
    const panel = a.locator('main.org-panel');
    const nameField = panel.locator('.org-name');
    const renames = () => app.traffic.count(/^PATCH \/rest\/v1\/organizations/);
    const serverName = async (id: string) =>
      (await annClient.from('organizations').select('name').eq('id', id).single()).data?.name as string;
    const newOrg = async (name: string) => {
      await sidebar(a).getByPlaceholder('New organization').fill(name);
      await sidebar(a).getByPlaceholder('New organization').press('Enter');
    };

    // Alpha, Ann's own, with an invitation waiting.
    await newOrg('Alpha');
    await expect.poll(() => nameField.inputValue()).toBe('Alpha');
    await panel.getByPlaceholder('Add people by email').fill(newEmail('waiting'));
    await panel.getByRole('button', { name: 'Add' }).click();
    await panel.locator('.invite-row').waitFor();

    // Beta, Bob's, where Ann is only a member.
    const beta = crypto.randomUUID();
    expect((await bob.client.from('organizations').insert({ id: beta, name: 'Beta', created_by: bob.id })).error).toBe(
      null,
    );
    expect((await bob.client.rpc('add_org_member', { p_org: beta, p_email: ann.email, p_role: 'member' })).error).toBe(
      null,
    );

    // By the sidebar: Beta's page lists none of Alpha's invitations.
    await orgHeading(a, 'Beta').click({ timeout: 20_000 });
    await panel.locator('h1', { hasText: 'Beta' }).waitFor();
    expect(await panel.locator('.subtitle').textContent()).toBe('Your role: Member');
    expect(await panel.locator('.invite-row').count()).toBe(0);

    // Back to Alpha, then "New organization" while Alpha's page is open.
    await orgHeading(a, 'Alpha').click();
    await panel.locator('.invite-row').waitFor();
    const before = renames();
    await newOrg('Gamma');
    await expect.poll(() => nameField.inputValue()).toBe('Gamma');
    expect(await panel.locator('.invite-row').count()).toBe(0);
    // In and out of the untouched field renames nothing.
    await nameField.click();
    await nameField.blur();
    const gamma = (await annClient.from('organizations').select('id').eq('name', 'Gamma').single()).data?.id as string;
    expect(await serverName(gamma)).toBe('Gamma');

    // A rename made elsewhere reaches the field while it is not being edited,
    // and leaving the field afterwards keeps it.
    expect((await annClient.from('organizations').update({ name: 'Gamma works' }).eq('id', gamma)).error).toBe(null);
    await expect.poll(() => nameField.inputValue(), { timeout: 20_000 }).toBe('Gamma works');
    await nameField.click();
    await nameField.blur();
    expect(renames()).toBe(before);
    expect(await serverName(gamma)).toBe('Gamma works');

    // What the user types is what the organisation is called.
    await nameField.fill('Gamma team');
    await nameField.press('Enter');
    await expect.poll(() => serverName(gamma)).toBe('Gamma team');
    await orgHeading(a, 'Alpha').click();
    await expect.poll(() => nameField.inputValue()).toBe('Alpha');
    expect(renames()).toBe(before + 1);
  });
});

describe('signed out', () => {
  it('the share dialog shows the hint, Delete list and Done only', async () => {
    const app = await suite.open();
    await navItem(app.page, 'Tasks').click();
    await app.page.locator('.share-btn').click();
    const d = dialog(app.page);
    await d.waitFor();
    expect(await d.locator('.hint').textContent()).toBe('Sign in to share this list with other people.');
    expect((await d.locator('.modal-foot button').allTextContents()).map((t) => t.trim())).toEqual([
      'Delete list',
      'Done',
    ]);
    expect(await d.locator('.people').count()).toBe(0);
  });
});
