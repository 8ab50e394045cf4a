import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { serveAppFixture, type PageServer } from '../test/serve-page';

// The fixture page is built on its own, so nothing of it ships in dist/.
let browser: Browser;
let server: PageServer;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchBrowser(), serveAppFixture('web/frame/crash-fixture/index.html')]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Report {
  p_message: string;
  p_stack: string | null;
  p_platform: string;
  p_version: string;
  p_url: string;
}

// Opens the fixture with the backend's report call answered here, and
// collects what the page reports.
async function openFixture(): Promise<{ page: Page; reports: Report[] }> {
  const page = await browser.newPage();
  const reports: Report[] = [];
  await page.route('**/rest/v1/rpc/report_error', async (route) => {
    const request = route.request();
    if (request.method() === 'POST') reports.push(JSON.parse(request.postData() ?? '{}'));
    await route.fulfill({
      status: 204,
      headers: {
        'access-control-allow-origin': '*',
        'access-control-allow-headers': '*',
        'access-control-allow-methods': '*',
      },
    });
  });
  await page.goto(server.url + '?from=test#fragment');
  await page.getByRole('heading', { name: 'Fixture page' }).waitFor();
  return { page, reports };
}

describe('crash screen', () => {
  it('replaces the page on a render failure, reports it once, keeps the stored state, and reloads', async () => {
    const { page, reports } = await openFixture();
    await page.evaluate(() => localStorage.setItem('quillet.state.v1', '{"kept":true}'));
    await page.getByRole('button', { name: 'Break rendering' }).click();

    const crash = page.locator('.crash');
    await crash.waitFor();
    expect(await crash.getByRole('heading', { level: 1 }).textContent()).toBe('Something went wrong');
    expect(await crash.locator('p').textContent()).toBe('Your tasks are safe. We have been notified and will fix it.');
    // No word left alone on the message's last line.
    const lastLine = await crash.locator('p').evaluate((p) => {
      const text = p.firstChild!;
      const words: Array<{ word: string; top: number }> = [];
      for (const match of text.textContent!.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, match.index);
        range.setEnd(text, match.index + match[0].length);
        words.push({ word: match[0], top: Math.round(range.getBoundingClientRect().top) });
      }
      const last = words[words.length - 1].top;
      return words.filter((w) => w.top === last).map((w) => w.word);
    });
    expect(lastLine.length).toBeGreaterThan(1);
    expect(await page.getByRole('heading', { name: 'Fixture page' }).count()).toBe(0);
    await page.screenshot({ path: artefactPath('crash-screen.png') });

    await expect.poll(() => reports.length).toBe(1);
    expect(reports[0]).toMatchObject({
      p_message: 'render exploded',
      p_platform: 'web',
      p_version: '0.4.0',
      p_url: '/frame/crash-fixture/index.html?from=test',
    });
    expect(reports[0].p_stack).toContain('render exploded');
    expect(await page.evaluate(() => localStorage.getItem('quillet.state.v1'))).toBe('{"kept":true}');

    const reload = crash.getByRole('button', { name: 'Reload Quillet' });
    expect(await reload.getAttribute('class')).toBe('primary');
    await reload.click();
    await page.getByRole('heading', { name: 'Fixture page' }).waitFor();
    expect(await page.locator('.crash').count()).toBe(0);
    await page.close();
  });

  it('shows for a lazily loaded screen that cannot be loaded, whose network failure is not reported', async () => {
    const { page, reports } = await openFixture();
    await page.getByRole('button', { name: 'Load a missing screen' }).click();
    await page.locator('.crash').waitFor();
    await page.waitForTimeout(200);
    expect(reports).toEqual([]);
    await page.close();
  });

  it('leaves the page alone for an error thrown by an event handler, which the global handler reports', async () => {
    const { page, reports } = await openFixture();
    await page.getByRole('button', { name: 'Throw in a handler' }).click();
    await expect.poll(() => reports.map((r) => r.p_message)).toEqual([expect.stringContaining('handler exploded')]);
    expect(await page.locator('.crash').count()).toBe(0);
    expect(await page.getByRole('heading', { name: 'Fixture page' }).count()).toBe(1);
    await page.close();
  });
});
