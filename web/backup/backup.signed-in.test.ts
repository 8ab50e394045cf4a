// Restores signed in, against the service: what the service would refuse is
// left out and counted, and a backup the device cannot store changes nothing.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { SupabaseClient } from '@supabase/supabase-js';
import { browserSuite, createAccount, storedText, userClient, type App } from '../test/signed-in/harness';

const suite = browserSuite();

const EXPORTED = '2026-12-01T10:00:00.000Z';
const backup = (lists: unknown[], tasks: unknown[], subtasks: unknown[] = []) =>
  JSON.stringify({ app: 'Quillet', format: 1, exported_at: EXPORTED, lists, tasks, subtasks });

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Backup & restore' });

async function restore(page: Page, text: string): Promise<void> {
  if (!(await dialog(page).count())) await page.getByRole('button', { name: 'Backup and restore' }).click();
  await dialog(page)
    .getByLabel('Backup file')
    .setInputFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  await dialog(page).locator('.backup-confirm').waitFor();
}

describe('a restore, signed in', () => {
  let app: App;
  let client: SupabaseClient;
  const rejected: string[] = [];
  beforeAll(async () => {
    const ann = await createAccount('ann');
    app = await suite.signedIn(ann, { joined: true, holdSyncTimer: true });
    client = await userClient(ann);
    app.page.on('console', (m) => {
      if (m.text().includes('change rejected by server')) rejected.push(m.text());
    });
  });

  it('leaves out what the service would refuse, says how much, and the rest reaches the service', async () => {
    const { page } = app;
    const good = { id: 't1', list_id: 'L', title: 'Tickets', due_at: '2026-12-02T09:00:00.000Z' };
    await restore(
      page,
      backup(
        [
          { id: 'L', name: 'Trip', position: 1 },
          { id: 'N', position: 2 },
        ],
        [
          good,
          { id: 't2', list_id: 'L', title: 'Hotel', due_at: 'tomorrow' },
          { id: 't3', list_id: 'L', title: { text: 'Taxi' } },
          { id: 't4', list_id: 'N', title: 'Under the nameless list' },
        ],
        [
          { id: 's1', task_id: 't1', title: 'Print them' },
          { id: 's2', task_id: 't2', title: 'Book' },
        ],
      ),
    );
    expect(await dialog(page).locator('.backup-confirm span').textContent()).toMatch(/: 2 lists, 4 tasks\.$/);
    await dialog(page).getByRole('button', { name: 'Restore' }).click();
    await expect
      .poll(() => dialog(page).locator('.notice').textContent())
      .toBe(
        'Restored 1 list and 1 task. They are under “My lists”. ' +
          'Skipped 1 list, 3 tasks and 1 step: damaged in the file, or in a list or task that was skipped.',
      );

    const rows = async (table: string) =>
      ((await client.from(table).select('*')).data ?? []) as Array<Record<string, unknown>>;
    await expect
      .poll(async () => (await rows('subtasks')).map((s) => s.title), { timeout: 20_000 })
      .toEqual(['Print them']);
    expect((await rows('tasks')).map((t) => [t.title, t.due_at])).toEqual([['Tickets', good.due_at]]);
    // The account's default list aside.
    expect((await rows('lists')).map((l) => l.name).filter((n) => n !== 'Tasks')).toEqual(['Trip']);
    expect(rejected).toEqual([]);
  });

  it('says "1 list, 1 task" of a backup of one each', async () => {
    await restore(app.page, backup([{ id: 'L', name: 'One', position: 1 }], [{ id: 't', list_id: 'L', title: 'x' }]));
    expect(await dialog(app.page).locator('.backup-confirm span').textContent()).toMatch(/: 1 list, 1 task\.$/);
    await dialog(app.page).getByRole('button', { name: 'Cancel' }).click();
  });

  it('changes nothing when the device cannot store the result, and says the limit and how many tasks fit', async () => {
    const { page, traffic } = app;
    // About 6.2 million characters: more than Chromium keeps for one origin.
    const notes = 'n'.repeat(3000);
    const tasks = Array.from({ length: 2000 }, (_, i) => ({ id: `b${i}`, list_id: 'B', title: `Big ${i}`, notes }));
    const before = await storedText(page);
    const recordWrites = /^(POST|PATCH) \/rest\/v1\/(lists|tasks|subtasks)/;
    const writes = traffic.count(recordWrites);
    await restore(page, backup([{ id: 'B', name: 'Big', position: 1 }], tasks));
    await dialog(page).getByRole('button', { name: 'Restore' }).click();
    await expect
      .poll(() => dialog(page).locator('.error').textContent(), { timeout: 20_000 })
      .toMatch(
        /^Nothing was restored: this device keeps at most about \d\.\d million characters for Quillet, and with this backup it would need about 6\.\d million characters\. About \d+ of its 2000 tasks would fit\.$/,
      );
    const fit = Number(/About (\d+) of/.exec((await dialog(page).locator('.error').textContent())!)![1]);
    expect(fit).toBeGreaterThan(1000);
    expect(fit).toBeLessThan(2000);

    expect(await storedText(page)).toBe(before);
    expect(await page.locator('nav.sidebar .nav-item', { hasText: /^Big/ }).count()).toBe(0);
    expect(await page.locator('.storage-warning').count()).toBe(0);
    expect(traffic.count(recordWrites)).toBe(writes);
    expect(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes('probe')))).toEqual([]);
  });
});
