// The administration dashboard end to end: an administrator named with the
// operator's script, and someone who is not one.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { artefactPath } from '../test/browser';
import { axeInBothThemes } from '../frame/frame-fixture/axe';
import {
  browserSuite,
  createAccount,
  makePlatformAdmin,
  signInWithPassword,
  userClient,
  type Account,
} from '../test/signed-in/harness';

const suite = browserSuite();

/** Signed in, once the administrator check has had its answer. */
async function signedIn(account: Account): Promise<Page> {
  const { page } = await suite.open();
  const checked = page.waitForResponse((r) => r.url().includes('/rest/v1/rpc/is_platform_admin'));
  await signInWithPassword(page, account);
  await checked;
  return page;
}

async function menuItems(page: Page): Promise<string[]> {
  await page.locator('.avatar-btn').click();
  const items = await page.getByRole('menuitem').allTextContents();
  await page.keyboard.press('Escape');
  return items.map((t) => t.trim());
}

describe('the administration dashboard', () => {
  it('is offered to an administrator, shows the figures, a signed-out page’s error and finds users', async () => {
    const [admin, plain] = await Promise.all([createAccount('admin'), createAccount('plain')]);
    makePlatformAdmin(admin.email);

    // An error in a page nobody is signed in to reaches the service.
    const visitor = await suite.open();
    const marker = `boom-${Date.now()}`;
    await visitor.page.evaluate(
      (m) =>
        setTimeout(() => {
          throw new Error(m);
        }),
      marker,
    );
    await expect.poll(() => visitor.traffic.count(/POST \/rest\/v1\/rpc\/report_error/)).toBe(1);

    const page = await signedIn(admin);
    await expect.poll(() => menuItems(page)).toContain('Admin dashboard');
    await page.locator('.avatar-btn').click();
    await page.getByRole('menuitem', { name: 'Admin dashboard' }).click();
    const screen = page.locator('.admin');
    await screen.getByText('Quillet · Διαχείριση').waitFor();
    await screen.locator('.tile').first().waitFor();
    expect(await screen.locator('.tile .muted-text').first().textContent()).toBe('Χρήστες');
    expect(await screen.locator('.bars .bar').count()).toBe(30);
    await page.screenshot({ path: artefactPath('admin-overview.png') });
    expect(await axeInBothThemes(page)).toEqual({ light: [], dark: [] });

    await screen.getByRole('button', { name: /^Σφάλματα/ }).click();
    await expect
      .poll(() => screen.locator('.err-item summary strong').allTextContents())
      .toContainEqual(expect.stringContaining(marker));
    expect(
      await screen.locator('.err-item', { hasText: marker }).locator('summary .muted-text').textContent(),
    ).toContain('επισκέπτης');
    expect(await axeInBothThemes(page)).toEqual({ light: [], dark: [] });

    await screen.getByRole('button', { name: /^Χρήστες/ }).click();
    await screen.getByPlaceholder('Αναζήτηση με email ή όνομα').fill(`  ${plain.email.toUpperCase()} `);
    await expect.poll(() => screen.locator('.admin-table tbody tr').count()).toBe(1);
    expect(await screen.locator('.admin-table tbody strong').textContent()).toBe(plain.email);
    await screen.getByRole('button', { name: 'Κλείσιμο' }).click();
    await expect.poll(() => screen.count()).toBe(0);
  });

  it('is never offered to anyone else, and the service refuses them the figures', async () => {
    const plain = await createAccount('nobody');
    const page = await signedIn(plain);
    expect(await menuItems(page)).not.toContain('Admin dashboard');
    const client = await userClient(plain);
    const { error } = await client.rpc('admin_overview');
    expect(error?.message).toBe('Only platform administrators can see this.');
  });
});
