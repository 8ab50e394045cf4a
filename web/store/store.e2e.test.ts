import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { openProbe, setUpStoreProbe, type StoreModule } from '../test/store-page/serve';

type ProbeWindow = { quillet: StoreModule };

const probe = setUpStoreProbe();

const listName = (page: Page, id: string) =>
  page.evaluate((id) => (window as unknown as ProbeWindow).quillet.getState().lists[id]?.name ?? null, id);

test('two windows of one origin merge through storage events, and the state survives a reload', async () => {
  const context = await probe.browser.newContext();
  const errors: string[] = [];
  const a = await openProbe(await context.newPage(), probe.server);
  const b = await openProbe(await context.newPage(), probe.server);
  for (const p of [a, b]) p.on('pageerror', (e) => errors.push(e.message));

  // A change in one window reaches the other without the other writing.
  const listId = await a.evaluate(() => (window as unknown as ProbeWindow).quillet.createList('Groceries'));
  const storedByA = await a.evaluate(() => localStorage.getItem('quillet.state.v1'));
  await expect.poll(() => listName(b, listId)).toBe('Groceries');
  expect(await b.evaluate(() => localStorage.getItem('quillet.state.v1'))).toBe(storedByA);

  // Each window changes its own task; both end with both changes.
  const [taskA, taskB] = await a.evaluate((listId) => {
    const q = (window as unknown as ProbeWindow).quillet;
    return [q.createTask(listId, 'milk'), q.createTask(listId, 'bread')];
  }, listId);
  await expect
    .poll(() => b.evaluate((id) => (window as unknown as ProbeWindow).quillet.getState().tasks[id]?.title, taskB))
    .toBe('bread');
  await a.evaluate((id) => (window as unknown as ProbeWindow).quillet.updateTask(id, { title: 'oat milk' }), taskA);
  await b.evaluate((id) => (window as unknown as ProbeWindow).quillet.updateTask(id, { title: 'rye bread' }), taskB);
  const titles = (p: Page) =>
    p.evaluate(
      ([x, y]) => {
        const t = (window as unknown as ProbeWindow).quillet.getState().tasks;
        return [t[x]?.title, t[y]?.title];
      },
      [taskA, taskB],
    );
  await expect.poll(() => titles(a)).toEqual(['oat milk', 'rye bread']);
  await expect.poll(() => titles(b)).toEqual(['oat milk', 'rye bread']);

  // The stored copy holds everything, in order, and comes back after a reload.
  await b.evaluate((id) => (window as unknown as ProbeWindow).quillet.updateList(id, { name: 'Food' }), listId);
  await expect.poll(() => listName(a, listId)).toBe('Food');
  await a.reload();
  await expect.poll(() => a.title()).toBe('ready');
  const reloaded = await a.evaluate(() => {
    const s = (window as unknown as ProbeWindow).quillet.getState();
    return {
      lists: Object.values(s.lists).map((l) => l.name),
      tasks: Object.values(s.tasks).map((t) => t.title),
      outbox: s.outbox.length,
      syncVersion: s.syncVersion,
    };
  });
  expect(reloaded).toEqual({ lists: ['Food'], tasks: ['oat milk', 'rye bread'], outbox: 3, syncVersion: 2 });

  // A reset elsewhere (its sign-out) reaches this window at once, and this
  // window writes none of the discarded state back.
  await b.evaluate(() => (window as unknown as ProbeWindow).quillet.resetStore());
  await expect.poll(() => listName(a, listId)).toBeNull();
  await a.evaluate(() => (window as unknown as ProbeWindow).quillet.setState({}));
  expect(await b.evaluate(() => localStorage.getItem('quillet.state.v1'))).toBeNull();
  expect(errors).toEqual([]);
  await context.close();
});
