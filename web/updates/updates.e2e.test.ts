// What's new, the guide and the update check in the web edition, served by
// the real server from a scratch copy of dist/ that the tests can "redeploy".
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { launchBrowser, scratchDir } from '../test/browser';
import { startWebEdition, type WebEdition } from '../test/web-edition';
import { refuseBackend } from '../test/no-backend';

let browser: Browser;
let site: WebEdition;
let root: string;
let deployed: string;

beforeAll(async () => {
  root = scratchDir('quillet-web-');
  fs.cpSync(path.resolve('dist'), root, { recursive: true });
  deployed = fs.readFileSync(path.join(root, 'version.json'), 'utf8');
  [browser, site] = await Promise.all([launchBrowser(), startWebEdition(root)]);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function open(stored: Record<string, string>, options: BrowserContextOptions = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, ...options });
  await context.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, stored);
  const page = await context.newPage();
  await refuseBackend(context);
  await page.goto(`${site.origin}/`);
  await page.locator('.topbar').waitFor();
  return page;
}

const dialog = (page: Page) => page.getByRole('dialog');

describe("What's new and the guide", () => {
  it('opens nothing on the first start, and remembers the version', async () => {
    const page = await open({});
    await page.waitForTimeout(500);
    expect(await dialog(page).count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('quillet.seenVersion'))).toBe('0.4.0');
    await page.context().close();
  });

  it('opens once in Greek after an update, and the guide follows the language chosen there', async () => {
    const page = await open({ 'quillet.seenVersion': '0.3.0' }, { locale: 'el-GR', timezoneId: 'Pacific/Pago_Pago' });
    await expect.poll(() => dialog(page).locator('h2').textContent()).toBe('Τι νέο υπάρχει');
    expect(await dialog(page).locator('h3').allTextContents()).toEqual([
      'Έκδοση 0.4.0 5 Δεκεμβρίου 2026',
      'Έκδοση 0.3.0 5 Δεκεμβρίου 2026',
      'Έκδοση 0.2.0 4 Δεκεμβρίου 2026',
      'Έκδοση 0.1.0 26 Νοεμβρίου 2026',
    ]);
    expect(await dialog(page).getByRole('button', { name: 'ΕΛ' }).getAttribute('aria-pressed')).toBe('true');
    await dialog(page).getByRole('button', { name: 'EN' }).click();
    expect(await dialog(page).locator('h2').textContent()).toBe("What's new");
    expect(await page.evaluate(() => localStorage.getItem('quillet.lang'))).toBe('en');
    // A press on the backdrop closes it.
    await page.mouse.click(5, 5);
    expect(await dialog(page).count()).toBe(0);

    await page.getByRole('button', { name: 'User guide' }).click();
    await expect.poll(() => dialog(page).locator('h2').textContent()).toBe('User guide');
    const address = page.url();
    await dialog(page).getByRole('link', { name: 'Backup and restore' }).click();
    await expect
      .poll(() =>
        dialog(page)
          .locator('#guide-backup')
          .evaluate((el) => {
            const body = el.closest('.guide-body')!.getBoundingClientRect();
            return Math.abs(el.getBoundingClientRect().top - body.top) < 4;
          }),
      )
      .toBe(true);
    expect(page.url()).toBe(address);
    expect(await dialog(page).locator('.guide-foot').textContent()).toBe("Quillet 0.4.0 · What's new");
    await dialog(page).getByRole('button', { name: "What's new" }).click();
    await expect.poll(() => dialog(page).locator('h2').textContent()).toBe("What's new");
    expect(await page.evaluate(() => localStorage.getItem('quillet.seenVersion'))).toBe('0.4.0');
    await page.context().close();
  });
});

describe('update check in the web edition', () => {
  it('finds its own build current, offers a reload for another build, and never checks by itself', async () => {
    const requests: string[] = [];
    const page = await open({ 'quillet.seenVersion': '0.3.0', 'quillet.lang': 'en' });
    page.on('request', (r) => {
      if (r.url().includes('version.json') || r.url().includes('latest.json')) requests.push(r.url());
    });
    await dialog(page).getByRole('button', { name: 'Check for updates' }).click();
    await expect.poll(() => dialog(page).textContent()).toContain('You have the latest version.');
    expect(await dialog(page).locator('h2').textContent()).toBe('Check for updates');

    // A new build is deployed while the page is open.
    fs.writeFileSync(path.join(root, 'version.json'), JSON.stringify({ version: '0.4.0', build: '1900000000000' }));
    try {
      await dialog(page).getByRole('button', { name: 'Check again' }).click();
      await expect
        .poll(() => dialog(page).textContent())
        .toContain('A newer version of Quillet is available. Reload to start using it.');
      await Promise.all([page.waitForEvent('load'), dialog(page).getByRole('button', { name: 'Reload' }).click()]);
    } finally {
      fs.writeFileSync(path.join(root, 'version.json'), deployed);
    }
    expect(requests.every((u) => /\/version\.json\?t=\d+$/.test(u))).toBe(true);
    expect(requests).toHaveLength(2);
    // Past the automatic check's delay, a browser page has asked for nothing more.
    await page.waitForTimeout(9000);
    expect(requests).toHaveLength(2);
    expect(await page.evaluate(() => localStorage.getItem('quillet.updateCheck'))).toBeNull();
    await page.context().close();
  });
});
