// A page that was online once keeps working when the connection goes: the
// lazily loaded task detail panel opens for the first time offline. The
// administration dashboard is not fetched ahead: it is for administrators only.
import { afterAll, beforeAll, expect, inject, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../test/browser';
import { listRecord, taskRecord } from '../test/records';
import { signedOutStateText } from '../test/storedState';
import { refuseBackend } from '../test/no-backend';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

it('opens a task’s details for the first time while offline', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await refuseBackend(context);
  await page.goto(inject('baseURL') + '/');
  await page.evaluate(
    (text) => localStorage.setItem('quillet.state.v1', text),
    signedOutStateText(
      [listRecord('home', { name: 'Home', position: 1 })],
      [taskRecord('t1', { title: 'Water plants' })],
    ),
  );
  await page.reload();
  await page.locator('nav.sidebar .nav-item', { hasText: 'All tasks' }).click();
  await page.locator('li.task', { hasText: 'Water plants' }).waitFor();

  // The panel's module arrives in the background without being asked for.
  await expect
    .poll(() => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /TaskDetail/.test(e.name))), {
      timeout: 15_000,
    })
    .toBe(true);
  await context.setOffline(true);

  await page.locator('li.task', { hasText: 'Water plants' }).click();
  await page.locator('aside.detail').getByLabel('Title').waitFor();
  expect(await page.locator('.crash').count()).toBe(0);
  expect(errors).toEqual([]);
  await context.close();
});

it('fetches every lazily loaded screen ahead but the administration dashboard', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await refuseBackend(context);
  await page.goto(inject('baseURL') + '/');
  await page.locator('nav.sidebar').waitFor();
  const fetched = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((e) => /\/assets\/([A-Za-z]+)-[^/]*\.js$/.exec(e.name)?.[1])
        .filter((name) => name !== undefined),
    );
  const screens = [
    'TaskDetail',
    'OrgPanel',
    'ShareDialog',
    'AuthScreen',
    'SetPasswordDialog',
    'Guide',
    'BackupDialog',
    'WhatsNew',
    'UpdateDialog',
    'ProfileDialog',
    'DeleteAccount',
  ];
  await expect.poll(fetched, { timeout: 15_000 }).toEqual(expect.arrayContaining(screens));
  expect(await fetched()).not.toContain('Admin');
  await context.close();
});
