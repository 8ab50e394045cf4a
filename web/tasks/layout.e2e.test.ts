// Where the tasks screens put things in small windows: the context menu and
// its submenu near the right edge, the date panels near the bottom, long
// titles, and the detail panel's field rows. Signed out, in Chromium.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { listRecord, taskRecord } from '../test/records';
import { signedOutStateText } from '../test/storedState';
import { refuseBackend } from '../test/no-backend';

const longTitle = 'Very long title '.repeat(250);

// Two lists; a short task and one with a 4,000-character title in "Home".
const seed = signedOutStateText(
  [listRecord('home', { name: 'Home', position: 1 }), listRecord('work', { name: 'Work', position: 2 })],
  [taskRecord('short', { title: 'Short', position: 1 }), taskRecord('long', { title: longTitle, position: 2 })],
);

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

async function openApp(width: number, height: number): Promise<Page> {
  const page = await browser.newPage({ viewport: { width, height } });
  page.on('pageerror', (error) => console.error(error));
  await refuseBackend(page);
  await page.goto(inject('baseURL') + '/');
  await page.evaluate((text) => {
    localStorage.clear();
    localStorage.setItem('quillet.state.v1', text);
  }, seed);
  await page.reload();
  await page.locator('nav.sidebar .nav-item', { hasText: 'Home' }).click();
  await page.locator('.main-header h1', { hasText: 'Home' }).waitFor();
  return page;
}

/** The first match's layout box, without the transform of its opening animation. */
const box = (page: Page, selector: string) =>
  page.evaluate((sel) => {
    const el = document.querySelector<HTMLElement>(sel)!;
    return { x: el.offsetLeft, y: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
  }, selector);

describe('context menu in a 900 × 500 window', () => {
  let page: Page;
  beforeAll(async () => {
    page = await openApp(900, 500);
  });
  afterAll(async () => {
    await page?.close();
  });

  const shortRow = () => page.locator('li.task', { hasText: 'Short' });

  // The menu ends 8 px before the right edge; "Move to list" opens to the
  // left of its parent, 2 px away, since it does not fit on the right.
  async function expectPlaced(): Promise<void> {
    await page.locator('.ctx-menu').first().waitFor();
    const menu = await box(page, '.ctx-menu');
    expect(menu.x + menu.width).toBe(900 - 8);
    expect(menu.y).toBeGreaterThanOrEqual(8);
    expect(menu.y + menu.height).toBeLessThanOrEqual(500 - 8);
    await page.getByRole('menuitem', { name: 'Move to list' }).click();
    await page.locator('.ctx-menu .ctx-menu').waitFor();
    const sub = await box(page, '.ctx-menu .ctx-menu');
    expect(sub.x + sub.width).toBe(menu.x - 2);
    await page.keyboard.press('Escape');
    await page.locator('.ctx-menu').waitFor({ state: 'detached' });
  }

  it('opens a right click near the right end of a row 8 px inside the window', async () => {
    const row = (await shortRow().boundingBox())!;
    await page.mouse.click(row.x + row.width - 6, row.y + row.height / 2, { button: 'right' });
    await expectPlaced();
    await page.screenshot({ path: artefactPath('layout-context-menu.png') });
  });

  it('places the menu that Shift+F10 opens the same way', async () => {
    await shortRow().getByRole('button', { name: 'Star' }).focus();
    await page.keyboard.press('Shift+F10');
    await expectPlaced();
  });

  it('clamps a very long title to two lines in its row', async () => {
    const title = page.locator('li.task .task-title').filter({ hasText: 'Very long title' });
    const { lines, clipped } = await title.evaluate((el) => ({
      lines: el.clientHeight / parseFloat(getComputedStyle(el).lineHeight),
      clipped: el.scrollHeight > el.clientHeight,
    }));
    expect(Math.round(lines)).toBe(2);
    expect(clipped).toBe(true);
  });
});

describe('task detail panel in a 1280 × 720 window', () => {
  let page: Page;
  beforeAll(async () => {
    page = await openApp(1280, 720);
    await page.locator('li.task', { hasText: 'Short' }).click();
    await page.locator('aside.detail').waitFor();
  });
  afterAll(async () => {
    await page?.close();
  });

  it.each([
    ['Due date', 'Add due date'],
    ['Reminder', 'Remind me'],
  ])('keeps the %s panel inside the window', async (dialog, field) => {
    await page.locator('aside.detail').getByRole('button', { name: field }).click();
    const panel = page.getByRole('dialog', { name: dialog });
    await panel.locator('.rdp-root').waitFor();
    // After the opening animation.
    await page.waitForTimeout(250);
    const r = (await page.locator('.popover', { has: panel }).boundingBox())!;
    // Within a pixel: the panel's place is rounded to whole pixels.
    expect(r.y).toBeGreaterThanOrEqual(8 - 1);
    expect(r.y + r.height).toBeLessThanOrEqual(720 - 8 + 1);
    await page.screenshot({ path: artefactPath(`layout-${field.replace(/ /g, '-').toLowerCase()}.png`) });
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });

  it('lines up the text and the height of every field row', async () => {
    const rows = await page.locator('aside.detail').evaluate((detail) =>
      [...detail.querySelectorAll<HTMLElement>('.field-btn:not(.single), .field-row')].map((row) => {
        const text = row.querySelector('.field-text, .select-label, .placeholder')!;
        // Inside the borders that separate a card's rows.
        return { left: Math.round(text.getBoundingClientRect().left), height: row.clientHeight };
      }),
    );
    expect(rows).toHaveLength(5);
    expect(new Set(rows.map((r) => r.left)).size).toBe(1);
    expect(new Set(rows.map((r) => r.height)).size).toBe(1);
  });
});

describe('row icons', () => {
  // Each row icon is drawn in its colour rather than in the text's: it must
  // take the other theme's colours when the system's theme changes.
  it('follow a change of the system theme', async () => {
    const page = await openApp(900, 500);
    const drawn = () =>
      page.evaluate(() => {
        const star = document.querySelector('li.task .star')!;
        const image = decodeURIComponent(getComputedStyle(star, '::before').backgroundImage);
        const faint = getComputedStyle(document.documentElement).getPropertyValue('--faint').trim();
        return { faint, drawnIn: /color="([^"]+)"/.exec(image)?.[1] };
      });
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await expect.poll(async () => (await drawn()).drawnIn).toBe((await drawn()).faint);
    }
    const [light, dark] = [
      (await drawn()).faint,
      (await page.emulateMedia({ colorScheme: 'dark' }), await drawn()).faint,
    ];
    expect(light).not.toBe(dark);
    await page.close();
  });
});
