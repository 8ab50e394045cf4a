// The app frame in Chromium: the shipped page's layout at the program's
// window size and at phone width, in both themes, and its accessibility.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { axeViolations, settle } from './frame-fixture/axe';
import { refuseBackend } from '../test/no-backend';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

type Scheme = 'light' | 'dark';

async function openApp(width: number, height: number, colorScheme: Scheme): Promise<Page> {
  const page = await browser.newPage({ viewport: { width, height }, colorScheme });
  // No backend here: refuse its requests rather than wait for them.
  await refuseBackend(page);
  await page.goto(inject('baseURL') + '/');
  await page.locator('.topbar').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const box = (page: Page, selector: string) => page.locator(selector).boundingBox();
const cssOf = (page: Page, selector: string, property: string) =>
  page.locator(selector).evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

describe.each<Scheme>(['light', 'dark'])('the layout in the %s theme', (scheme) => {
  const background = scheme === 'light' ? 'rgb(245, 246, 250)' : 'rgb(16, 17, 24)';

  it('at 1100×720 shows the sidebar as a column beside the panes, without the menu button', async () => {
    const page = await openApp(1100, 720, scheme);
    expect(await cssOf(page, '.app', 'background-color')).toBe(background);
    expect(await box(page, '.sidebar')).toMatchObject({ x: 0, y: 0, width: 272, height: 720 });
    expect(await box(page, '.content')).toMatchObject({ x: 272, width: 828 });
    expect(await page.getByRole('button', { name: 'Open lists' }).isVisible()).toBe(false);
    expect(await page.locator('.topbar .pill').textContent()).toBe(' Saved on this device');
    expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(720);
    await page.screenshot({ path: artefactPath(`frame-1100x720-${scheme}.png`) });
    await page.close();
  });

  it('at phone width turns the sidebar into a drawer that the menu button opens and the scrim closes', async () => {
    const page = await openApp(390, 760, scheme);
    const sidebar = await box(page, '.sidebar');
    expect(sidebar!.x + sidebar!.width).toBeLessThanOrEqual(0);
    // Out of view, and out of the keyboard's reach.
    expect(await page.locator('.sidebar-slot').getAttribute('inert')).not.toBeNull();
    const focusInSidebar = () =>
      page.evaluate(() => {
        document.querySelector<HTMLElement>('.sidebar button, .sidebar input')?.focus();
        return document.activeElement?.closest('.sidebar') != null;
      });
    expect(await focusInSidebar()).toBe(false);
    // Every text the top bar hides on a phone is out of sight.
    const hidden = page.locator('.topbar .hide-xs');
    expect(await hidden.count()).toBeGreaterThan(0);
    for (const text of await hidden.all()) expect(await text.isVisible()).toBe(false);
    await page.screenshot({ path: artefactPath(`frame-390-${scheme}.png`) });

    await page.getByRole('button', { name: 'Open lists' }).click();
    await expect.poll(async () => (await box(page, '.sidebar'))!.x).toBe(0);
    expect(await page.locator('.app').getAttribute('class')).toBe('app nav-open');
    expect(await page.locator('.sidebar-slot').getAttribute('inert')).toBeNull();
    expect(await focusInSidebar()).toBe(true);
    expect(await cssOf(page, '.nav-scrim', 'opacity')).toBe('1');
    await page.screenshot({ path: artefactPath(`frame-390-drawer-${scheme}.png`) });

    await page.mouse.click(370, 400);
    await expect.poll(() => page.locator('.app').getAttribute('class')).toBe('app');
    await page.getByRole('button', { name: 'Open lists' }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.app').getAttribute('class')).toBe('app');
    await page.close();
  });
});

describe('the narrow layout', () => {
  it.each([
    [820, true],
    [821, false],
  ])('at %ipx wide is %s', async (width, narrow) => {
    const page = await openApp(width, 720, 'light');
    expect(await page.getByRole('button', { name: 'Open lists' }).isVisible()).toBe(narrow);
    expect(await cssOf(page, '.sidebar', 'position')).toBe(narrow ? 'fixed' : 'static');
    expect(await cssOf(page, ':root', 'font-size')).toBe(narrow ? '15px' : '14px');
    await page.close();
  });
});

describe('the sidebar highlight', () => {
  it('moves to the entry clicked at once, while a hover still fades in', async () => {
    const page = await openApp(1100, 720, 'light');
    const entry = (name: string) => page.locator('nav.sidebar .nav-item', { hasText: name }).first();
    // The entries whose transitions are running now, by label.
    const transitions = () =>
      page.evaluate(() => [
        ...new Set(
          document
            .getAnimations()
            .filter((a) => a instanceof CSSTransition && (a.effect as KeyframeEffect).target?.closest('nav.sidebar'))
            .map((a) => (a.effect as KeyframeEffect).target!.querySelector('.label')?.textContent),
        ),
      ]);
    await entry('Starred').hover();
    expect(await transitions()).toEqual(['Starred']);
    const highlight = await cssOf(page, '.nav-item.active', 'background-color');
    await page.mouse.down();
    await page.mouse.up();
    // The new entry shows the highlight in the frame of the click, and the old one drops it.
    expect(await page.locator('.nav-item.active .label').allTextContents()).toEqual(['Starred']);
    expect(await transitions()).toEqual([]);
    expect(await cssOf(page, '.nav-item.active', 'background-color')).toBe(highlight);
    expect(await entry('Today').evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgba(0, 0, 0, 0)');
    await page.close();
  });
});

describe('the theme', () => {
  it('follows a change of the system colour scheme at once, without a reload', async () => {
    const page = await openApp(1100, 720, 'light');
    const tokens = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.documentElement);
        return ['--bg', '--surface', '--text', '--accent'].map((t) => style.getPropertyValue(t).trim());
      });
    expect(await tokens()).toEqual(['#f5f6fa', '#fff', '#171a26', '#6d5efc']);
    await page.evaluate(() => {
      (window as unknown as { marker: number }).marker = 1;
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await tokens()).toEqual(['#101118', '#181a24', '#eceef6', '#8b7dff']);
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    await page.close();
  });

  it('uses the Inter variable font, fetching only the subsets the page shows', async () => {
    const page = await openApp(1100, 720, 'light');
    const fonts = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
    );
    expect(fonts).toContain('Inter Variable');
    const fetched = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => e.name)
        .filter((n) => n.endsWith('.woff2')),
    );
    expect(fetched.length).toBeGreaterThan(0);
    expect(fetched.every((n) => /inter-(latin|latin-ext)-wght-normal/.test(n))).toBe(true);
    await page.close();
  });
});

describe('accessibility of the shipped page', () => {
  it.each([
    [1100, 720, 'light'],
    [1100, 720, 'dark'],
    [390, 760, 'light'],
    [390, 760, 'dark'],
  ] as const)('axe finds nothing at %i×%i in the %s theme', async (width, height, scheme) => {
    const page = await openApp(width, height, scheme);
    expect(await axeViolations(page)).toEqual([]);
    if (width < 800) {
      await page.getByRole('button', { name: 'Open lists' }).click();
      await page.waitForTimeout(300);
      expect(await axeViolations(page)).toEqual([]);
    }
    await page.close();
  });
});

describe('accessibility of the main screens', () => {
  it.each(['light', 'dark'] as const)(
    'axe finds nothing with a task open in the detail panel and its pickers (%s)',
    async (scheme) => {
      const page = await openApp(1100, 720, scheme);
      await page.getByPlaceholder('Add a task').fill('Water the plants');
      await page.keyboard.press('Enter');
      await page.getByText('Water the plants').click();
      await page.locator('.detail').waitFor();
      expect(await axeViolations(page)).toEqual([]);
      await page.locator('.detail').getByRole('button', { name: 'Add due date' }).click();
      await page.locator('.rdp-root').waitFor();
      await settle(page);
      await page.screenshot({ path: artefactPath(`frame-detail-due-${scheme}.png`) });
      expect(await axeViolations(page)).toEqual([]);
      await page.close();
    },
  );
});
