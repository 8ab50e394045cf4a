// The top bar, the lazily loaded screens and the pickers on the test-only
// fixture page, whose inputs (signed-in e-mail, store flags, clock) the
// tests set.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { axeViolations } from './frame-fixture/axe';
import { serveFrameFixture, type FixtureServer } from './frame-fixture/serve';
import { refuseBackend } from '../test/no-backend';

let browser: Browser;
let fixture: FixtureServer;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), serveFrameFixture()]);
});
afterAll(async () => {
  await browser?.close();
  await fixture?.close();
});

const User = '11111111-1111-4111-8111-111111111111';

interface Fixture {
  setSignedInEmail(email: string | null): void;
  setState(patch: object): void;
}

async function open(query = '', options: BrowserContextOptions = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 720 },
    timezoneId: 'Europe/Athens',
    ...options,
  });
  const page = await context.newPage();
  await refuseBackend(context);
  await page.goto(fixture.url + query);
  await page.locator('#root > *').first().waitFor();
  return page;
}

function drive(page: Page, call: (f: Fixture, arg: unknown) => void, arg?: unknown): Promise<void> {
  return page.evaluate(
    ([body, a]) => new Function('f', 'a', `(${body})(f, a)`)((window as unknown as { fixture: Fixture }).fixture, a),
    [call.toString(), arg] as const,
  );
}

async function signIn(page: Page, email: string, profileName: string | null = null): Promise<void> {
  await drive(
    page,
    (f, a) => {
      const { user, email, name } = a as { user: string; email: string; name: string | null };
      f.setState({ userId: user, profiles: { [user]: { id: user, email, display_name: name, avatar_color: null } } });
      f.setSignedInEmail(email);
    },
    { user: User, email, name: profileName },
  );
}

describe('the sync pill', () => {
  const outbox = (n: number) => Array.from({ length: n }, (_, i) => ({ table: 'tasks', id: `t${i}` }));

  it.each([
    ['offline before the first sync', { online: false, syncing: false, outbox: [] }, 'pill warn', ' Offline'],
    [
      'syncing while a sync runs, whatever the last result',
      { online: true, syncing: true, outbox: outbox(2) },
      'pill',
      ' Syncing',
    ],
    ['synced with an empty outbox', { online: true, syncing: false, outbox: [] }, 'pill ok', ' Synced'],
    ['the queued count after a sync', { online: true, syncing: false, outbox: outbox(3) }, 'pill ok', ' 3 waiting'],
  ])('reads %s', async (_name, flags, className, text) => {
    const page = await open();
    await signIn(page, 'ada@example.com');
    await drive(page, (f, a) => f.setState(a as object), flags);
    const pill = page.locator('.topbar').getByRole('status');
    await expect.poll(() => pill.textContent()).toBe(text);
    expect(await pill.getAttribute('class')).toBe(className);
    expect(await pill.locator('svg.spin').count()).toBe(text === ' Syncing' ? 1 : 0);
    await page.context().close();
  });

  it('gives way to the storage pill when signed out, and back', async () => {
    const page = await open();
    expect(await page.locator('.topbar .pill').textContent()).toBe(' Saved on this device');
    expect(await page.locator('.avatar-btn').count()).toBe(0);
    await signIn(page, 'ada@example.com');
    await page.locator('.avatar-btn').waitFor();
    expect(await page.getByText('Saved on this device').count()).toBe(0);
    await drive(page, (f) => f.setSignedInEmail(null));
    await page.getByText('Saved on this device').waitFor();
    await page.context().close();
  });
});

describe('the account menu', () => {
  it.each([
    ['the display name', 'Ada Lovelace', 'Ada Lovelace', 'AL'],
    ['the part of the e-mail before the at sign without a name', null, 'ada.l', 'A'],
    ['the part of the e-mail before the at sign for a blank name', '   ', 'ada.l', 'A'],
  ])('shows %s in its header', async (_name, displayName, shown, initials) => {
    const page = await open();
    await signIn(page, 'ada.l@example.com', displayName);
    const button = page.getByRole('button', { name: 'Account: ada.l@example.com' });
    expect(await button.locator('.avatar').textContent()).toBe(initials);
    expect(await button.locator('.avatar').evaluate((el) => el.style.width)).toBe('30px');
    await button.click();
    const header = page.locator('.account-menu .menu-header');
    expect(await header.locator('strong').textContent()).toBe(shown);
    expect(await header.locator('small').textContent()).toBe('ada.l@example.com');
    expect(await header.locator('.avatar').evaluate((el) => el.style.width)).toBe('36px');
    await page.context().close();
  });

  it('opens below the avatar aligned to its right edge and closes on Escape and on a press outside', async () => {
    const page = await open();
    await signIn(page, 'ada@example.com', 'Ada Lovelace');
    const button = page.locator('.avatar-btn');
    await button.click();
    const menu = page.locator('.popover.right');
    await menu.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const [b, m] = [await button.boundingBox(), await menu.boundingBox()];
    expect(Math.abs(m!.x + m!.width - (b!.x + b!.width))).toBeLessThan(1);
    expect(m!.y - (b!.y + b!.height)).toBeCloseTo(6, 0);
    expect(m!.width).toBeGreaterThanOrEqual(240);
    await page.screenshot({ path: artefactPath('frame-account-menu.png') });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);
    await button.click();
    await menu.waitFor();
    await menu.locator('.menu-header').click();
    expect(await menu.isVisible()).toBe(true);
    await page.mouse.click(500, 400);
    await menu.waitFor({ state: 'detached' });
    await page.context().close();
  });
});

describe('a lazily loaded screen', () => {
  it('is fetched only when first shown, with nothing in its place before', async () => {
    const page = await open();
    const fetched = () =>
      page.evaluate(() => performance.getEntriesByType('resource').some((e) => /ProbeScreen-.*\.js$/.test(e.name)));
    expect(await fetched()).toBe(false);
    await page.getByRole('button', { name: 'Open probe screen' }).click();
    await page.getByRole('dialog', { name: 'Probe screen' }).waitFor();
    expect(await fetched()).toBe(true);
    await page.context().close();
  });

  it('brings up the crash screen when its module cannot be loaded', async () => {
    const page = await open();
    await page.route(/ProbeScreen-.*\.js$/, (route) => route.abort());
    await page.getByRole('button', { name: 'Open probe screen' }).click();
    await page.locator('.crash').waitFor();
    expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Something went wrong');
    expect(await page.locator('.topbar').count()).toBe(0);
    await page.context().close();
  });
});

describe('accessibility of the frame', () => {
  it.each(['light', 'dark'] as const)(
    'axe finds nothing in the signed-in top bar and its menu (%s)',
    async (colorScheme) => {
      const page = await open('', { colorScheme });
      await signIn(page, 'ada@example.com', 'Ada Lovelace');
      for (const flags of [
        { online: false },
        { online: true },
        { online: true, outbox: [{ table: 'tasks', id: 'x' }] },
        { syncing: true },
      ]) {
        await drive(page, (f, a) => f.setState(a as object), flags);
        expect(await axeViolations(page)).toEqual([]);
      }
      await page.locator('.avatar-btn').click();
      expect(await axeViolations(page)).toEqual([]);
      await page.context().close();
    },
  );
});

describe('the sign-in screen', () => {
  it.each(['light', 'dark'] as const)(
    'opens from " Sign in" with the e-mail field focused; axe finds nothing (%s)',
    async (colorScheme) => {
      const page = await open('?forgot=ada%40example.com', { colorScheme });
      await page.locator('.auth-screen').waitFor();
      expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe('ada@example.com');
      await page.getByRole('button', { name: 'Close' }).click();
      await page.locator('.auth-screen').waitFor({ state: 'detached' });
      await page.locator('.topbar .primary.small').click();
      await page.locator('.auth-screen').waitFor();
      expect(await axeViolations(page)).toEqual([]);
      await page.context().close();
    },
  );
});

describe('a dialog', () => {
  it('takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
    const page = await open();
    const opener = page.getByRole('button', { name: 'Open probe screen' });
    await opener.click();
    const dialog = page.getByRole('dialog', { name: 'Probe screen' });
    await dialog.waitFor();
    const active = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent);
    expect(await active()).toBe('probe-name');
    await page.keyboard.press('Tab');
    expect(await active()).toBe('Done');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
    await page.keyboard.press('Tab');
    expect(await active()).toBe('probe-name');
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await active()).toBe('Open probe screen');
    await page.context().close();
  });
});
