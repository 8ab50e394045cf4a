// The automatic update check as the Windows program runs it: Chromium with
// the shell's page interface stood in by an init script and a Windows user
// agent, the download server's manifest answered by the test, and the page's
// clock under the test's control.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page, Route } from 'playwright-core';
import { launchBrowser } from '../test/browser';
import { LocalDownloadUrl } from '../backend/local';
import { refuseBackend } from '../test/no-backend';

const Windows =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';
const Manifest = `${LocalDownloadUrl}/latest.json`;
const Installer = `${LocalDownloadUrl}/Quillet-0.5.0.exe`;
const Now = Date.parse('2027-01-10T09:00:00Z');
const Hour = 3_600_000;
const offer = { kind: 'download', version: '0.5.0', url: Installer };

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(() => browser?.close());

interface Shell {
  page: Page;
  requests: string[];
  opened: () => Promise<string[]>;
  answer: { status: number; body: unknown };
}

async function openShell(stored: Record<string, string>, body: unknown, status = 200): Promise<Shell> {
  const context = await browser.newContext({ userAgent: Windows, viewport: { width: 1100, height: 720 } });
  const page = await context.newPage();
  // Frozen from the first script on, so that only the test moves the page's time.
  await page.clock.install({ time: Now - 1000 });
  await page.clock.pauseAt(Now);
  await page.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    const opened: string[] = [];
    let next = 1;
    Object.assign(window, { __opened: opened });
    window.__QUILLET_SHELL__ = {
      os: 'windows',
      transformCallback: () => next++,
      unregisterCallback: () => undefined,
      invoke: (cmd: string, args?: Record<string, unknown>) => {
        if (cmd === 'plugin:opener|open_url') opened.push(String(args?.url));
        if (cmd === 'plugin:deep-link|get_current') return Promise.resolve(null);
        return Promise.resolve(cmd === 'plugin:event|listen' ? next++ : null);
      },
    };
  }, stored);
  const shell: Shell = {
    page,
    requests: [],
    opened: () => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened),
    answer: { status, body },
  };
  await refuseBackend(page);
  await page.route(`${Manifest}?*`, (route: Route) => {
    shell.requests.push(route.request().url());
    return route.fulfill({
      status: shell.answer.status,
      headers: { 'access-control-allow-origin': '*', 'content-type': 'application/json' },
      body: JSON.stringify(shell.answer.body),
    });
  });
  await page.goto(inject('baseURL'));
  await page.locator('.topbar').waitFor();
  return shell;
}

const stored = (page: Page) =>
  page.evaluate(() => [localStorage.getItem('quillet.updateCheck'), localStorage.getItem('quillet.updateCheck.found')]);
const pill = (page: Page) => page.locator('.update-pill');

describe('the daily update check inside the shell', () => {
  it('asks the download server 8 s after start, remembers the offer and shows the pill', async () => {
    const { page, requests } = await openShell({}, { version: '0.5.0', windows: { url: Installer } });
    await page.clock.runFor(7_900);
    expect(requests).toEqual([]);
    await page.clock.runFor(200);
    await pill(page).waitFor();
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatch(new RegExp(`^${Manifest}\\?t=\\d+$`));
    expect(await pill(page).getAttribute('title')).toBe('Version 0.5.0 is available');
    const [last, found] = await stored(page);
    expect(Number(last)).toBeGreaterThanOrEqual(Now + 8_000);
    expect(JSON.parse(found!)).toEqual(offer);
    await page.context().close();
  });

  it.each([
    ['23 hours ago: the remembered offer, no request', 23, '0.5.0', true, 0],
    ['25 hours ago: asks again', 25, '0.5.0', true, 1],
    ['23 hours ago, offer no longer newer: nothing', 23, '0.4.0', false, 0],
  ])('%s', async (_name, hoursAgo, foundVersion, shows, requestCount) => {
    const { page, requests } = await openShell(
      {
        'quillet.updateCheck': String(Now - hoursAgo * Hour),
        'quillet.updateCheck.found': JSON.stringify({ ...offer, version: foundVersion }),
      },
      { version: '0.5.0', windows: { url: Installer } },
    );
    await page.clock.runFor(8_100);
    if (shows) await pill(page).waitFor();
    else await page.waitForTimeout(300);
    expect(await pill(page).count()).toBe(shows ? 1 : 0);
    expect(requests).toHaveLength(requestCount);
    await page.context().close();
  });

  it('stores nothing when the manifest is missing', async () => {
    const before = String(Now - 30 * Hour);
    const { page, requests } = await openShell({ 'quillet.updateCheck': before }, 'Not found', 404);
    await page.clock.runFor(8_100);
    await expect.poll(() => requests.length).toBe(1);
    await page.waitForTimeout(300);
    expect(await stored(page)).toEqual([before, null]);
    expect(await pill(page).count()).toBe(0);
    await page.context().close();
  });

  it('opens the installer from the pill, and a dialog that finds nothing newer hides the pill', async () => {
    const shell = await openShell({}, { version: '0.5.0', windows: { url: Installer } });
    const { page } = shell;
    await page.clock.runFor(8_100);
    // The automatic check is over; from here the page's time runs by itself.
    await page.clock.resume();
    await pill(page).click();
    const dialog = page.getByRole('dialog');
    expect(await dialog.textContent()).toContain('Version 0.5.0 is available.');
    expect(shell.requests).toHaveLength(1);
    await dialog.getByRole('button', { name: 'Download 0.5.0' }).click();
    expect(await shell.opened()).toEqual([Installer]);
    expect(await dialog.textContent()).toContain('The download has started in your browser.');

    shell.answer.body = { version: '0.4.0', windows: { url: Installer } };
    await dialog.getByRole('button', { name: 'Check again' }).click();
    await expect.poll(() => dialog.textContent()).toContain('You have the latest version.');
    expect(await pill(page).count()).toBe(0);
    // The dialog itself stores nothing.
    expect(JSON.parse((await stored(page))[1]!)).toEqual(offer);
    await page.context().close();
  });
});
