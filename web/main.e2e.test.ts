import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser } from './test/browser';
import { AT, listRecord } from './test/records';
import { LocalUserId } from './store/types';
import { refuseBackend } from './test/no-backend';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// Opens the built app with the given stored state (or none) and counts every
// request that goes to the backend service.
async function start(stored?: object): Promise<{ page: Page; backendRequests: string[] }> {
  const page = await browser.newPage();
  const backendRequests: string[] = [];
  await refuseBackend(page, (url) => backendRequests.push(url));
  await page.goto(inject('baseURL') + '/');
  await page.evaluate(
    (text) => {
      localStorage.clear();
      if (text) localStorage.setItem('quillet.state.v1', text);
    },
    stored ? JSON.stringify(stored) : null,
  );
  await page.reload();
  await page.locator('#root > *').first().waitFor();
  return { page, backendRequests };
}

const storedState = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillet.state.v1') ?? 'null'));

const empty = {
  userId: LocalUserId,
  lists: {},
  tasks: {},
  subtasks: {},
  members: [],
  profiles: {},
  orgs: {},
  orgMembers: [],
  outbox: [],
  lastPull: null,
  syncVersion: 2,
};

describe('start-up', () => {
  it('gives a first start one list "Tasks" of the signed-out store, queued, without asking the backend', async () => {
    const { page, backendRequests } = await start();
    const state = await storedState(page);
    const lists = Object.values(state.lists) as Array<{ id: string; name: string; owner_id: string }>;
    expect(lists.map((l) => [l.name, l.owner_id])).toEqual([['Tasks', LocalUserId]]);
    expect(state.outbox).toEqual([{ table: 'lists', id: lists[0].id }]);
    expect(backendRequests).toEqual([]);
    await page.close();
  });

  it('adds no list to a store whose only lists are deleted', async () => {
    const deleted = listRecord('aaaaaaaa-0000-4000-8000-000000000001', {
      owner_id: LocalUserId,
      name: 'Old',
      deleted_at: AT,
    });
    const { page } = await start({ ...empty, lists: { [deleted.id]: deleted } });
    await page.waitForTimeout(100);
    const state = await storedState(page);
    expect(Object.keys(state.lists)).toEqual([deleted.id]);
    await page.close();
  });

  it('gives a signed-in store without lists "Tasks" and asks for a sync at once', async () => {
    const user = '11111111-1111-4111-8111-111111111111';
    const { page, backendRequests } = await start({ ...empty, userId: user });
    const state = await storedState(page);
    const lists = Object.values(state.lists) as Array<{ name: string; owner_id: string }>;
    expect(lists.map((l) => [l.name, l.owner_id])).toEqual([['Tasks', user]]);
    // The sync's push is the first request: the update of the new list.
    await expect.poll(() => backendRequests[0] ?? '').toContain('/rest/v1/lists?id=eq.');
    await page.close();
  });
});
