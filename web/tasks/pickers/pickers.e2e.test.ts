// The pickers in Chromium, driven by the keyboard, on the frame's test-only
// fixture page, in a zone east of UTC with the clock held still.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../../test/browser';
import { axeViolations, settle } from '../../frame/frame-fixture/axe';
import { serveFrameFixture, type FixtureServer } from '../../frame/frame-fixture/serve';

let browser: Browser;
let fixture: FixtureServer;
beforeAll(async () => {
  [browser, fixture] = await Promise.all([launchBrowser(), serveFrameFixture()]);
});
afterAll(async () => {
  await browser?.close();
  await fixture?.close();
});

// Wednesday 5 March 2025, 10:00 in Athens (UTC+2).
const Now = new Date('2025-03-05T08:00:00Z');

interface Options {
  locale?: string;
  colorScheme?: 'light' | 'dark';
  now?: Date;
  query?: string;
}

async function openPickers({
  locale = 'en-US',
  colorScheme = 'light',
  now = Now,
  query = '',
}: Options = {}): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 900 },
    timezoneId: 'Europe/Athens',
    locale,
    colorScheme,
  });
  const page = await context.newPage();
  await page.clock.setFixedTime(now);
  await page.goto(`${fixture.url}?screen=pickers${query}`);
  await page.getByRole('heading', { name: 'Pickers' }).waitFor();
  return page;
}

const output = (page: Page, name: string) => page.getByTestId(name).textContent();
const focused = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? '');

// Tabs forward until the focus is on a day of the calendar.
async function tabIntoCalendar(page: Page): Promise<void> {
  await page.locator('.rdp-root').waitFor();
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement?.classList.contains('rdp-day_button'))) return;
  }
  throw new Error('the calendar never took the focus');
}

describe('the due-date picker by keyboard', () => {
  it('stores noon of a quick pick and of a calendar day, and gives the focus back to its field', async () => {
    const page = await openPickers();
    await page.getByRole('button', { name: 'Add due date' }).focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name: 'Due date' });
    await panel.waitFor();
    expect(await panel.locator('.quick button').allTextContents()).toEqual([
      'TodayWed',
      'TomorrowThu',
      'Next weekMon 10 Mar',
    ]);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('TomorrowThu');
    await page.keyboard.press('Enter');
    expect(await output(page, 'due')).toBe('2025-03-06T10:00:00.000Z');
    await panel.waitFor({ state: 'detached' });
    expect(await focused(page)).toBe('Due Tomorrow');

    await page.keyboard.press('Enter');
    await tabIntoCalendar(page);
    await page.screenshot({ path: artefactPath('pickers-due-open.png') });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    expect(await output(page, 'due')).toBe('2025-03-08T10:00:00.000Z');
    expect(await focused(page)).toBe('Due Sat, 8 Mar');
    await page.context().close();
  });

  it('removes the date when the chosen day is chosen again, and by its × without opening', async () => {
    const page = await openPickers();
    await page.getByRole('button', { name: 'Add due date' }).click();
    await page.locator('.quick button').first().click();
    expect(await output(page, 'due')).toBe('2025-03-05T10:00:00.000Z');
    await page.getByRole('button', { name: 'Due Today' }).click();
    await tabIntoCalendar(page);
    await page.keyboard.press('Enter');
    expect(await output(page, 'due')).toBe('null');

    await page.getByRole('button', { name: 'Add due date' }).click();
    await page.locator('.quick button').nth(1).click();
    await page.getByRole('button', { name: 'Remove date' }).focus();
    await page.keyboard.press('Enter');
    expect(await output(page, 'due')).toBe('null');
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.context().close();
  });
});

describe('the reminder picker by keyboard', () => {
  it('saves a chosen day at a chosen half hour, Save waiting for a day', async () => {
    const page = await openPickers();
    await page.getByRole('button', { name: 'Remind me' }).focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name: 'Reminder' });
    expect(await panel.locator('.quick button').allTextContents()).toEqual([
      'Later today18:00',
      'TomorrowThu 09:00',
      'Next weekMon 09:00',
    ]);
    const save = panel.getByRole('button', { name: 'Save' });
    expect(await save.isDisabled()).toBe(true);
    await tabIntoCalendar(page);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await save.isDisabled()).toBe(false);

    const time = panel.getByRole('button', { name: 'Time: 09:00' });
    await time.focus();
    await page.keyboard.press('Enter');
    expect(await focused(page)).toBe('09:00');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await focused(page)).toBe('09:30');
    await page.screenshot({ path: artefactPath('pickers-reminder-open.png') });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    expect(await output(page, 'remind')).toBe('2025-03-12T07:30:00.000Z');
    expect(await focused(page)).toBe('Remind me at 09:30 Wed, 12 Mar');
    await page.context().close();
  });

  it('keeps an off-grid time: the list shows its placeholder and Save keeps the time', async () => {
    const page = await openPickers({ query: '&remind=2025-03-07T07:15:00.000Z' });
    const field = page.getByRole('button', { name: 'Remind me at 09:15 Fri, 7 Mar' });
    await field.click();
    const time = page.getByRole('button', { name: 'Time: Select' });
    expect(await time.locator('.placeholder').textContent()).toBe('Select');
    await page.getByRole('button', { name: 'Save' }).click();
    expect(await output(page, 'remind')).toBe('2025-03-07T07:15:00.000Z');
    await page.context().close();
  });

  it('drops unsaved changes on Escape, which closes an inner list and the panel together', async () => {
    const page = await openPickers();
    await page.getByRole('button', { name: 'Remind me' }).click();
    await page.getByRole('button', { name: 'Time: 09:00' }).click();
    await page.getByRole('menuitemradio', { name: '10:00' }).waitFor();
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await output(page, 'remind')).toBe('null');
    await page.context().close();
  });

  it.each([
    ['16:59', true],
    ['17:00', false],
  ])('at %s offers "Later today": %s', async (clock, offered) => {
    const page = await openPickers({ now: new Date(`2025-03-05T${clock}:00+02:00`) });
    await page.getByRole('button', { name: 'Remind me' }).click();
    expect(await page.getByRole('button', { name: /^Later today/ }).count()).toBe(offered ? 1 : 0);
    await page.context().close();
  });
});

describe('the drop-down choice by keyboard', () => {
  it('moves with the arrows from the chosen option, chooses with Enter and returns to its button', async () => {
    const page = await openPickers();
    const button = page.getByRole('button', { name: "Repeat: Doesn't repeat" });
    await button.focus();
    await page.keyboard.press('Enter');
    expect(await focused(page)).toBe("Doesn't repeat");
    await page.keyboard.press('ArrowUp');
    expect(await focused(page)).toBe('Yearly');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await output(page, 'repeat')).toBe('FREQ=DAILY');
    expect(await focused(page)).toBe('Daily');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    expect(await output(page, 'repeat')).toBe('FREQ=DAILY');
    await page.context().close();
  });
});

describe('the pickers in Greek', () => {
  it.each([
    ['el-GR', /^[Α-Ωα-ωάέήίόύώ]+\.?$/],
    ['en-GB', /^Thu$/],
  ])('name the weekdays for a browser in %s', async (locale, weekday) => {
    const page = await openPickers({ locale });
    await page.getByRole('button', { name: 'Add due date' }).click();
    const hint = await page.locator('.quick button').nth(1).locator('small').textContent();
    expect(hint).toMatch(weekday);
    await page.locator('.rdp-root').waitFor();
    const caption = await page.locator('.rdp-caption_label').textContent();
    expect(/[A-Za-z]/.test(caption ?? '')).toBe(locale === 'en-GB');
    await page.context().close();
  });
});

describe('accessibility of the pickers', () => {
  it.each(['light', 'dark'] as const)('axe finds nothing with each panel open (%s)', async (colorScheme) => {
    const page = await openPickers({ colorScheme });
    expect(await axeViolations(page)).toEqual([]);
    await page.getByRole('button', { name: 'Add due date' }).click();
    await page.locator('.rdp-root').waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Remind me' }).click();
    await page.getByRole('button', { name: 'Time: 09:00' }).click();
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Assignee: Nobody' }).click();
    await settle(page);
    await page.screenshot({ path: artefactPath(`pickers-assignee-${colorScheme}.png`) });
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });
});

describe('the pickers at phone width', () => {
  it('open as a bottom sheet over the dimmed page, with an inner list as a panel above its button', async () => {
    const page = await openPickers();
    await page.setViewportSize({ width: 390, height: 760 });
    await page.getByRole('button', { name: 'Remind me' }).click();
    await page.locator('.rdp-root').waitFor();
    await settle(page);
    const sheet = await page.locator('.date-popover').boundingBox();
    expect(sheet).toMatchObject({ x: 0, width: 390 });
    expect(Math.round(sheet!.y + sheet!.height)).toBe(760);
    await page.getByRole('button', { name: 'Time: 09:00' }).click();
    await settle(page);
    const [list, time] = [
      await page.locator('.popover .popover').boundingBox(),
      await page.getByRole('button', { name: 'Time: 09:00' }).boundingBox(),
    ];
    expect(list!.width).toBe(200);
    expect(list!.y + list!.height).toBeLessThanOrEqual(time!.y);
    await page.screenshot({ path: artefactPath('pickers-390-reminder.png') });
    await page.context().close();
  });
});
