// Two windows of one origin in one process: each its own store over the
// shared storage, hearing the other's writes as storage events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryOrigin } from './memoryStorage';
import { RecordOperations } from './records';
import { STATE_KEY, Store } from './store';

const USER = '11111111-1111-4111-8111-111111111111';
const OTHER = '22222222-2222-4222-8222-222222222222';

// A clock that moves a second between steps, as a person's edits do.
let now = Date.parse('2024-06-10T08:00:00.000Z');
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(now);
});
afterEach(() => vi.useRealTimers());
const later = () => vi.setSystemTime((now += 1000));

function twoWindows() {
  const origin = new MemoryOrigin();
  const open = () => {
    const w = origin.window();
    const store = new Store(w.storage);
    w.attach(store);
    return new RecordOperations(store);
  };
  const a = open();
  a.store.setState({ userId: USER });
  const b = open();
  return { origin, a, b };
}

describe('two windows of one origin', () => {
  it('see each other’s changes without writing, and both end with both changes', () => {
    const { origin, a, b } = twoWindows();
    const listId = a.createList('Groceries');
    const written = origin.storage.getItem(STATE_KEY);
    expect(b.store.getState().lists[listId]?.name).toBe('Groceries');
    expect(origin.storage.getItem(STATE_KEY)).toBe(written);

    later();
    const milk = a.createTask(listId, 'milk');
    later();
    const bread = b.createTask(listId, 'bread');
    later();
    a.updateTask(milk, { title: 'oat milk' });
    for (const w of [a, b]) {
      const { tasks, outbox } = w.store.getState();
      expect([tasks[milk]?.title, tasks[bread]?.title]).toEqual(['oat milk', 'bread']);
      expect(outbox.map((e) => e.id).sort()).toEqual([listId, milk, bread].sort());
    }
  });

  it('take over another user’s state, and follow the other window’s reset (its sign-out) without writing', () => {
    const { origin, a, b } = twoWindows();
    a.createList('Mine');
    b.store.setState({ userId: OTHER, lists: {}, outbox: [] });
    expect(a.store.getState()).toMatchObject({ userId: OTHER, lists: {}, outbox: [] });

    b.createList('Gone');
    a.store.reset();
    expect(origin.storage.getItem(STATE_KEY)).toBeNull();
    expect([b.store.isLocalOnly(), b.store.getState().lists]).toEqual([true, {}]);
    b.store.setState({ syncing: true });
    expect(origin.storage.getItem(STATE_KEY)).toBeNull();
    const after = b.createList('After');
    expect(Object.keys(JSON.parse(origin.storage.getItem(STATE_KEY)!).lists)).toEqual([after]);
  });
});
