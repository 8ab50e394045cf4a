// A storage that refuses the state: what exists only in the page, what the
// next start is told, and changes that are made only if they can be stored.
import { describe, expect, it } from 'vitest';
import { AT, USER, listRecord, taskRecord } from '../test/records';
import { MemoryStorage } from './memoryStorage';
import { isClientTime, isDayKey } from './reader';
import { spareChars } from './room';
import { STATE_KEY, Store } from './store';
import { LocalUserId, type AppState } from './types';
import { LOSS_KEY, readNote } from './unsaved';

const silent = { warn: () => undefined };
const START = Date.parse('2025-03-12T09:00:00.000Z');
const clock = () => START;
const note = 'n'.repeat(1500);

// Room for a list and two tasks with long notes, not three.
function origin() {
  const storage = new MemoryStorage(5_000);
  const open = () => new Store(storage, silent, clock);
  return { storage, open };
}

function addTask(store: Store, id: string, fields: Parameters<typeof taskRecord>[1] = {}, queue = true) {
  const s = store.getState();
  const task = taskRecord(id, { notes: note, updated_at: AT, ...fields });
  store.setState({
    tasks: { ...s.tasks, [id]: task },
    outbox: queue ? [...s.outbox.filter((e) => e.id !== id), { table: 'tasks', id }] : s.outbox,
  });
}

describe('while the storage refuses the state', () => {
  it('counts what a close would lose, and tells the next start, until it is dismissed', () => {
    const { storage, open } = origin();
    const a = open();
    a.setState({ lists: { home: listRecord('home', { owner_id: LocalUserId }) } });
    addTask(a, 't1');
    addTask(a, 't2');
    expect([a.savesFailing(), a.unsavedRecords()]).toEqual([false, { lists: 0, tasks: 0, subtasks: 0 }]);

    addTask(a, 't3');
    addTask(a, 't1', { title: 'edited' });
    expect(a.savesFailing()).toBe(true);
    expect(a.unsavedRecords()).toEqual({ lists: 0, tasks: 2, subtasks: 0 });
    // The same answer while nothing changes, for the views that draw it.
    expect(a.unsavedRecords()).toBe(a.unsavedRecords());

    const b = open();
    expect(Object.keys(b.getState().tasks)).toEqual(['t1', 't2']);
    expect(b.lossAtLastClose()).toEqual({ since: new Date(START).toISOString(), lists: 0, tasks: 2, subtasks: 0 });
    b.dismissLossNote();
    expect(b.lossAtLastClose()).toBeNull();

    // The next start that saves clears the note.
    const c = open();
    expect(c.lossAtLastClose()).not.toBeNull();
    c.setState({ lastPull: AT });
    expect([open().lossAtLastClose(), storage.getItem(LOSS_KEY)?.trim()]).toEqual([null, '{}']);
  });

  it('notes nothing lost once the page stores its changes after all', () => {
    const { storage, open } = origin();
    const a = open();
    addTask(a, 't1');
    addTask(a, 't2');
    addTask(a, 't3');
    expect(open().lossAtLastClose()?.tasks).toBe(1);
    storage.limit = 10_000;
    a.setState({ lastPull: AT });
    expect([a.savesFailing(), a.unsavedRecords().tasks, open().lossAtLastClose()]).toEqual([false, 0, null]);
    expect(Object.keys(open().getState().tasks)).toEqual(['t1', 't2', 't3']);
  });

  it('signed in, counts only what has not reached the service', () => {
    const { open } = origin();
    const a = open();
    a.setState({ userId: USER });
    addTask(a, 't1');
    addTask(a, 't2');
    addTask(a, 't3');
    addTask(a, 't4', {}, false);
    expect(a.unsavedRecords()).toEqual({ lists: 0, tasks: 1, subtasks: 0 });
    // The push took t3 out of the outbox: it is on the service.
    a.setState({ outbox: a.getState().outbox.filter((e) => e.id !== 't3') });
    expect(a.unsavedRecords()).toEqual({ lists: 0, tasks: 0, subtasks: 0 });
    expect(open().lossAtLastClose()).toBeNull();
  });

  it.each([
    ['nothing', null],
    ['no JSON', '{"since'],
    ['no time', '{"tasks":2}'],
    ['nothing lost', '{"since":"x","tasks":0}   '],
    ['counts that are no counts', '{"since":"x","tasks":-1,"lists":"2"}'],
  ])('reads a stored note of %s as none', (_, text) => {
    expect(readNote(text)).toBeNull();
  });
});

describe('setStateIfStored', () => {
  it('changes nothing, in memory or stored, when the storage refuses the result, and the same as setState otherwise', () => {
    const { storage, open } = origin();
    const a = open();
    addTask(a, 't1');
    const before: AppState = a.getState();
    const text = storage.getItem(STATE_KEY);
    let calls = 0;
    a.subscribe(() => calls++);
    const big = { ...before.tasks, t2: taskRecord('t2', { notes: note.repeat(2) }) };
    expect(a.setStateIfStored({ tasks: big })).toBe(false);
    expect([a.getState(), storage.getItem(STATE_KEY), a.savesFailing(), calls]).toEqual([before, text, false, 0]);

    expect(a.setStateIfStored({ tasks: { ...before.tasks, t2: taskRecord('t2') } })).toBe(true);
    expect([Object.keys(open().getState().tasks), calls]).toEqual([['t1', 't2'], 1]);
  });
});

describe('spareChars', () => {
  it('finds about how much more the storage takes, and leaves no probe behind', () => {
    const storage = new MemoryStorage(100_000);
    storage.setItem('other', 'x'.repeat(30_000));
    // The key's own characters count too.
    for (const atMost of [200_000, 70_000 - 13]) {
      const spare = spareChars(storage, false, atMost);
      expect(spare).toBeGreaterThan(69_000);
      expect(spare).toBeLessThanOrEqual(70_000 - 13);
    }
    expect(spareChars(storage, false, 5_000)).toBe(5_000);
    expect(storage.length).toBe(1);
    expect(spareChars(new MemoryStorage(0), true, 1000)).toBe(0);
  });
});

describe('times and days as the service stores them', () => {
  it.each([
    ['2024-02-29T23:59:59.999Z', true, false],
    ['2025-02-29T08:00:00.000Z', false, false],
    ['2024-06-10T08:00:00Z', false, false],
    ['2024-06-10T24:00:00.000Z', false, false],
    ['0000-01-01T00:00:00.000Z', false, false],
    ['2024-06-10', false, true],
    ['2024-13-01', false, false],
    ['tomorrow', false, false],
    [20240610, false, false],
  ])('%j: a time %s, a day %s', (value, time, day) => {
    expect([isClientTime(value), isDayKey(value)]).toEqual([time, day]);
  });
});
