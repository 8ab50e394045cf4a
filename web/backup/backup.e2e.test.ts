// Backup and restore in Chromium, signed out: a download, three restores of
// it, and files that are not backups.
import fs from 'node:fs';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { artefactPath, launchBrowser } from '../test/browser';
import { listRecord, taskRecord } from '../test/records';
import { signedOutStateText } from '../test/storedState';
import { refuseBackend } from '../test/no-backend';

const DEL = '2025-03-13T00:00:00.000Z';

const seed = signedOutStateText(
  [listRecord('l1', { name: 'Home', position: 1 }), listRecord('l2', { name: 'Old', position: 2, deleted_at: DEL })],
  [
    taskRecord('t1', { list_id: 'l1' }),
    taskRecord('t2', { list_id: 'l1', deleted_at: DEL }),
    taskRecord('t3', { list_id: 'l2' }),
  ],
);

type Stored = { lists: Record<string, { name: string; position: number; deleted_at: string | null }> };

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, acceptDownloads: true });
  page = await context.newPage();
  await refuseBackend(context);
  await page.addInitScript((state) => {
    if (!localStorage.getItem('quillet.state.v1')) localStorage.setItem('quillet.state.v1', state);
  }, seed);
  await page.goto(inject('baseURL'));
  await page.getByRole('button', { name: 'Backup and restore' }).click();
  await page.getByRole('dialog', { name: 'Backup & restore' }).waitFor();
});
afterAll(async () => {
  await browser?.close();
});

const dialog = () => page.getByRole('dialog', { name: 'Backup & restore' });
const liveNames = async () => {
  const state: Stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quillet.state.v1')!));
  return Object.values(state.lists)
    .filter((l) => !l.deleted_at)
    .map((l) => `${l.name}@${l.position}`);
};

async function choose(name: string, text: string): Promise<void> {
  await dialog()
    .getByLabel('Backup file')
    .setInputFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

describe('backup and restore', () => {
  let file = '';

  it('downloads the live records under a dated name', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      dialog().getByRole('button', { name: 'Download' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe(`Quillet-backup-${new Date().toISOString().slice(0, 10)}.json`);
    file = fs.readFileSync(await download.path(), 'utf8');
    const doc = JSON.parse(file);
    expect(doc.lists.map((l: { id: string }) => l.id)).toEqual(['l1']);
    expect(doc.tasks.map((t: { id: string }) => t.id)).toEqual(['t1']);
    await expect.poll(() => dialog().locator('.notice').textContent()).toBe('Backup saved: 1 list, 1 task.');
  });

  it('restores a copy each time, with one suffix for a name in use', async () => {
    for (let i = 0; i < 3; i++) {
      await choose('backup.json', file);
      await expect.poll(() => dialog().locator('.backup-confirm span').textContent()).toMatch(/: 1 list, 1 task\.$/);
      await dialog().getByRole('button', { name: 'Restore' }).click();
      await expect
        .poll(() => dialog().locator('.notice').textContent())
        .toBe('Restored 1 list and 1 task. They are under “My lists”.');
    }
    // After every list, the deleted one at position 2 included.
    expect(await liveNames()).toEqual(['Home@1', 'Home (restored)@3', 'Home (restored)@4', 'Home (restored)@5']);
    await page.screenshot({ path: artefactPath('backup-restored.png') });
  });

  it.each([
    ['a format given as text', (d: Record<string, unknown>) => ({ ...d, format: '1' })],
    ['another app', (d: Record<string, unknown>) => ({ ...d, app: 'quillet' })],
    ['no lists', (d: Record<string, unknown>) => ({ ...d, lists: undefined })],
  ])('refuses a file with %s and changes nothing', async (_, change) => {
    const before = await liveNames();
    await choose('bad.json', JSON.stringify(change(JSON.parse(file))));
    await expect.poll(() => dialog().locator('.error').textContent()).toBe('This file is not a Quillet backup.');
    await expect(dialog().locator('.backup-confirm').count()).resolves.toBe(0);
    expect(await liveNames()).toEqual(before);
  });

  it('closes on a press on the backdrop, not inside the box', async () => {
    await dialog().locator('.modal-head h2').click();
    await expect(dialog().count()).resolves.toBe(1);
    await page.mouse.click(5, 700);
    await expect.poll(() => dialog().count()).toBe(0);
  });
});
