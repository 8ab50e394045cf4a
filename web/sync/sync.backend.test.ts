// Two users, each in a page of their own, syncing through the real local
// backend service. A relay in front of the service lets a test take it away
// from the pages and bring it back.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { backendService } from './testing/service';
import { createAccount, type Account } from './testing/accounts';
import { openPage, type TestPage } from './testing/client';
import { TcpProxy } from './testing/tcpProxy';

let relay: TcpProxy;
let ann: Account;
let bob: Account;
const service = backendService();

beforeAll(async () => {
  const target = new URL(service.url);
  relay = new TcpProxy(target.hostname, Number(target.port));
  await relay.start();
  [ann, bob] = await Promise.all([
    createAccount(service.url, service.key, 'ann'),
    createAccount(service.url, service.key, 'bob'),
  ]);
});

afterAll(async () => {
  await relay?.stop();
});

// Failed syncs and the in-memory stores of Node pages write console
// warnings; they are expected here.
let warn: MockInstance<typeof console.warn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const pages: TestPage[] = [];
async function open(account: Account, clock?: () => number): Promise<TestPage> {
  const page = await openPage(relay.url, service.key, account.email, account.password, clock);
  pages.push(page);
  return page;
}

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await page.client.removeAllChannels();
    await page.client.auth.stopAutoRefresh();
  }
  vi.restoreAllMocks();
});

async function share(owner: TestPage, listId: string, email: string, role: 'editor' | 'viewer') {
  const { error } = await owner.client.rpc('share_list', {
    p_list: listId,
    p_email: email,
    p_role: role,
  });
  if (error) throw new Error(error.message);
}

describe('two users in two pages', () => {
  it('shows a task pushed by one to the other after a realtime-triggered sync', async () => {
    const a = await open(ann);
    const b = await open(bob);
    const listId = a.records.createList('Groceries');
    await a.sync.requestSync();
    await share(a, listId, bob.email, 'editor');
    await b.sync.requestSync();
    expect(b.store.getState().lists[listId]?.name).toBe('Groceries');

    // From here on Bob's page only syncs when its triggers ask it to.
    b.sync.setUpSyncTriggers();
    await vi.waitFor(() => expect(b.client.getChannels()[0]?.state).toBe('joined'), { timeout: 10_000 });
    const taskId = a.records.createTask(listId, 'Milk');
    await a.sync.requestSync();
    await vi.waitFor(() => expect(b.store.getState().tasks[taskId]?.title).toBe('Milk'), {
      timeout: 15_000,
      interval: 50,
    });
    expect(b.store.getState().outbox).toEqual([]);
  });

  it("drops a viewer's refused edit and repairs it with the complete pull", async () => {
    const a = await open(ann);
    const b = await open(bob);
    const listId = a.records.createList('Read only');
    const taskId = a.records.createTask(listId, 'Original');
    await a.sync.requestSync();
    await share(a, listId, bob.email, 'viewer');
    await b.sync.requestSync();
    expect(b.store.getState().tasks[taskId]?.title).toBe('Original');

    b.records.updateTask(taskId, { title: 'Changed by a viewer' });
    await b.sync.requestSync();
    expect(warn).toHaveBeenCalledWith('change rejected by server', { table: 'tasks', id: taskId }, expect.any(String));
    expect(b.store.getState()).toMatchObject({ outbox: [], online: true });
    expect(b.store.getState().tasks[taskId].title).toBe('Original');
    await a.sync.requestSync();
    expect(a.store.getState().tasks[taskId].title).toBe('Original');
  });

  it('keeps the changes queued while the service is away and pushes them in order, losing nothing, when it is back', async () => {
    const a = await open(ann);
    const listId = a.records.createList('Offline');
    await a.sync.requestSync();
    expect(a.store.getState().online).toBe(true);

    await relay.stop();
    const titles = ['one', 'two', 'three'];
    const ids = titles.map((title) => a.records.createTask(listId, title));
    const stepId = a.records.createSubtask(ids[0], 'first step');
    a.records.updateList(listId, { name: 'Renamed offline' });
    await a.sync.requestSync();
    expect(warn).toHaveBeenCalledWith('sync failed', expect.anything());
    expect(a.store.getState()).toMatchObject({ online: false, syncing: false });
    expect(a.store.getState().outbox.map((e) => e.id)).toEqual([...ids, stepId, listId]);

    await relay.start();
    relay.requests = [];
    await a.sync.requestSync();
    expect(a.store.getState()).toMatchObject({ online: true, outbox: [] });
    const writes = relay.requests.filter((r) => /^(PATCH|POST) \/rest\/v1\/(lists|tasks|subtasks)/.test(r));
    const order = writes.filter((r) => r.startsWith('PATCH')).map((r) => r.match(/id=eq\.([\w-]+)/)![1]);
    expect(order).toEqual([listId, ...ids, stepId]);

    // A fresh page of the same user gets everything from the service.
    const again = await open(ann);
    await again.sync.requestSync();
    const state = again.store.getState();
    expect(state.lists[listId].name).toBe('Renamed offline');
    expect(ids.map((id) => state.tasks[id]?.title)).toEqual(titles);
    expect(state.subtasks[stepId]?.title).toBe('first step');
  }, 60_000);
});

describe('a page whose clock is 20 minutes off', () => {
  it.each([
    ['slow', -20],
    ['fast', 20],
  ])('runs %s: no edit is undone and every change reaches the other user', async (_name, minutes) => {
    const a = await open(ann);
    const b = await open(bob, () => Date.now() + minutes * 60_000);
    const listId = a.records.createList('Shared');
    const taskId = a.records.createTask(listId, 'Original');
    await a.sync.requestSync();
    // Sharing stamps the list's rows with the service's time.
    await share(a, listId, bob.email, 'editor');
    await b.sync.requestSync();

    b.records.updateTask(taskId, { title: 'Renamed by Bob' });
    b.records.updateTask(taskId, { important: true });
    const bobsTask = b.records.createTask(listId, 'New from Bob');
    expect(b.store.getState().tasks[taskId]).toMatchObject({ title: 'Renamed by Bob', important: true });
    await b.sync.requestSync();
    expect(b.store.getState()).toMatchObject({ outbox: [], online: true });

    // Ann's pull is incremental: it asks only for rows changed lately.
    expect(a.store.getState().lastPull).not.toBeNull();
    await a.sync.requestSync();
    expect(a.store.getState().tasks[taskId]).toMatchObject({ title: 'Renamed by Bob', important: true });
    expect(a.store.getState().tasks[bobsTask]?.title).toBe('New from Bob');

    // Bob's pull is incremental too, and finds what Ann makes from now on.
    const annsTask = a.records.createTask(listId, 'New from Ann');
    a.records.updateTask(bobsTask, { title: 'Renamed by Ann' });
    a.records.updateTask(bobsTask, { important: true });
    expect(a.store.getState().tasks[bobsTask]).toMatchObject({ title: 'Renamed by Ann', important: true });
    await a.sync.requestSync();
    await b.sync.requestSync();
    expect(b.store.getState().tasks[bobsTask]).toMatchObject({ title: 'Renamed by Ann', important: true });
    expect(b.store.getState().tasks[annsTask]?.title).toBe('New from Ann');
  });
});
