import { describe, expect, it } from 'vitest';
import { Store, defaultState, type AppState } from '../store';
import { MemoryStorage } from '../store/memoryStorage';
import { USER, listRecord, stepRecord, taskRecord } from '../test/records';
import {
  NotABackup,
  backupFileName,
  backupOf,
  backupText,
  parseBackup,
  planRestore,
  restoreBackup,
  restoredText,
  type ParsedBackup,
} from './BackupService';

const DEL = '2025-03-13T00:00:00.000Z';
const NOW = '2026-12-05T23:59:59.123Z';

function stateWith(parts: Partial<AppState>): AppState {
  return { ...defaultState(), userId: USER, ...parts };
}

const byId = <T extends { id: string }>(...rows: T[]) => Object.fromEntries(rows.map((r) => [r.id, r]));

// A counter for new ids, so plans are comparable.
function ids(prefix = 'n') {
  let n = 0;
  return () => `${prefix}${++n}`;
}

describe('backupOf', () => {
  const state = stateWith({
    lists: byId(
      listRecord('home', { position: 1 }),
      listRecord('gone', { position: 2, deleted_at: DEL }),
      listRecord('work', { position: 3 }),
    ),
    tasks: byId(
      taskRecord('t1', { list_id: 'home' }),
      taskRecord('t2', { list_id: 'gone' }),
      taskRecord('t3', { list_id: 'work', deleted_at: DEL }),
      taskRecord('t4', { list_id: 'work' }),
    ),
    subtasks: byId(
      stepRecord('s1', { task_id: 't1' }),
      stepRecord('s2', { task_id: 't1', deleted_at: DEL }),
      stepRecord('s3', { task_id: 't2' }),
      stepRecord('s4', { task_id: 't3' }),
    ),
  });

  it('exports live records of exported parents only, unchanged and in map order', () => {
    const doc = backupOf(state, NOW);
    expect(doc.lists.map((l) => l.id)).toEqual(['home', 'work']);
    expect(doc.tasks.map((t) => t.id)).toEqual(['t1', 't4']);
    expect(doc.subtasks.map((s) => s.id)).toEqual(['s1']);
    expect(doc.tasks[0]).toBe(state.tasks.t1);
  });

  it('writes two-space JSON with the fields in order and names the file by the UTC date', () => {
    const text = backupText(backupOf(stateWith({}), NOW));
    expect(text).toBe(
      '{\n  "app": "Quillet",\n  "format": 1,\n  "exported_at": "2026-12-05T23:59:59.123Z",\n' +
        '  "lists": [],\n  "tasks": [],\n  "subtasks": []\n}',
    );
    expect(backupFileName(NOW)).toBe('Quillet-backup-2026-12-05.json');
  });

  it('round-trips through parseBackup', () => {
    const doc = backupOf(state, NOW);
    expect(parseBackup(backupText(doc))).toEqual(doc);
  });
});

describe('parseBackup', () => {
  const good = { app: 'Quillet', format: 1, exported_at: NOW, lists: [], tasks: [] };
  it.each([
    ['not JSON', '{'],
    ['null', 'null'],
    ['an array', '[]'],
    ['a number', '1'],
    ['a text', '"Quillet"'],
    ['another app', JSON.stringify({ ...good, app: 'quillet' })],
    ['format as text', JSON.stringify({ ...good, format: '1' })],
    ['format 2', JSON.stringify({ ...good, format: 2 })],
    ['lists missing', JSON.stringify({ ...good, lists: undefined })],
    ['tasks an object', JSON.stringify({ ...good, tasks: {} })],
  ])('refuses %s', (_, text) => {
    expect(() => parseBackup(text)).toThrow(NotABackup);
  });

  it.each([
    ['missing', undefined],
    ['not an array', 'x'],
  ])('accepts subtasks %s as none', (_, subtasks) => {
    expect(parseBackup(JSON.stringify({ ...good, subtasks })).subtasks).toEqual([]);
  });
});

function docOf(parts: Partial<ParsedBackup>): ParsedBackup {
  return { app: 'Quillet', format: 1, exported_at: NOW, lists: [], tasks: [], subtasks: [], ...parts };
}

describe('planRestore', () => {
  it('puts lists after every list, deleted ones too, in backup position order, renaming taken names', () => {
    const state = stateWith({
      lists: byId(
        listRecord('a', { position: 1, name: 'Home' }),
        listRecord('b', { position: 2, name: 'Work (restored)' }),
        listRecord('c', { position: 7, name: 'Trips', deleted_at: DEL }),
      ),
    });
    const doc = docOf({
      lists: [
        { id: 'x', name: 'Work', position: 5 },
        { id: 'y', name: 'Home', position: 2, color: 'red', icon: undefined },
        { id: 'z', name: 'Trips', position: 5 },
        'not a record',
      ],
    });
    const plan = planRestore(state, doc, NOW, ids());
    const added = Object.values(plan.patch.lists).slice(3);
    expect(added.map((l) => [l.id, l.name, l.position, l.color, l.icon])).toEqual([
      ['n1', 'Home (restored)', 8, 'red', null],
      ['n2', 'Work', 9, null, null],
      ['n3', 'Trips', 10, null, null],
    ]);
    for (const l of added) expect(l).toMatchObject({ owner_id: USER, org_id: null, updated_at: NOW, deleted_at: null });
    expect(plan.lists).toBe(3);
  });

  it('adds one suffix however often the same file is restored', () => {
    let state = stateWith({ lists: byId(listRecord('a', { position: 1, name: 'Home' })) });
    const doc = docOf({ lists: [{ id: 'a', name: 'Home', position: 1 }] });
    const make = ids();
    for (let i = 0; i < 3; i++) state = { ...state, ...planRestore(state, doc, NOW, make).patch };
    expect(Object.values(state.lists).map((l) => l.name)).toEqual([
      'Home',
      'Home (restored)',
      'Home (restored)',
      'Home (restored)',
    ]);
  });

  it('restores tasks and steps of restored parents only, with the restoring user as creator', () => {
    const doc = docOf({
      lists: [{ id: 'L', name: 'L', position: 1 }],
      tasks: [
        { id: 'T1', list_id: 'L', title: 42, position: '12.5', important: 'yes', assignee_id: USER, notes: '' },
        { id: 'T2', list_id: 'L', assignee_id: 'someone-else', completed_at: NOW, recurrence: 'FREQ=DAILY' },
        { id: 'T3', list_id: 'missing' },
      ],
      subtasks: [
        { id: 'S1', task_id: 'T1', title: null, position: 3 },
        { id: 'S2', task_id: 'T3', title: 'orphan' },
      ],
    });
    const plan = planRestore(stateWith({}), doc, NOW, ids());
    expect(Object.values(plan.patch.tasks)).toEqual([
      {
        id: 'n2',
        list_id: 'n1',
        title: '42',
        notes: '',
        completed_at: null,
        important: true,
        due_at: null,
        remind_at: null,
        recurrence: null,
        my_day_on: null,
        assignee_id: USER,
        created_by: USER,
        position: 12.5,
        updated_at: NOW,
        deleted_at: null,
      },
      expect.objectContaining({
        id: 'n3',
        title: '',
        important: false,
        assignee_id: null,
        completed_at: NOW,
        recurrence: 'FREQ=DAILY',
        position: 0,
      }),
    ]);
    expect(Object.values(plan.patch.subtasks)).toEqual([
      { id: 'n4', task_id: 'n2', title: '', completed_at: null, position: 3, updated_at: NOW, deleted_at: null },
    ]);
    expect(plan.tasks).toBe(2);
  });

  it('queues lists, then tasks, then steps behind what was already queued, and changes nothing existing', () => {
    const state = stateWith({
      lists: byId(listRecord('home', { position: 1 })),
      outbox: [{ table: 'tasks', id: 'old' }],
    });
    const doc = docOf({
      lists: [{ id: 'L', name: 'L', position: 1 }],
      tasks: [{ id: 'T', list_id: 'L' }],
      subtasks: [{ id: 'S', task_id: 'T' }],
    });
    const plan = planRestore(state, doc, NOW, ids());
    expect(plan.patch.outbox).toEqual([
      { table: 'tasks', id: 'old' },
      { table: 'lists', id: 'n1' },
      { table: 'tasks', id: 'n2' },
      { table: 'subtasks', id: 'n3' },
    ]);
    expect(plan.patch.lists.home).toBe(state.lists.home);
    expect(state.outbox).toHaveLength(1);
  });
});

describe('restoreBackup', () => {
  it('writes the restore in one store change and announces it once, for the sync', () => {
    const store = new Store(new MemoryStorage());
    store.setState({ userId: USER });
    let changes = 0;
    let queued = 0;
    store.subscribe(() => changes++);
    store.onQueued(() => queued++);
    const doc = docOf({
      lists: [{ id: 'L', name: 'L', position: 1 }],
      tasks: [{ id: 'T', list_id: 'L' }, { id: 'U' }],
    });
    expect(restoreBackup(doc, store)).toEqual({ lists: 1, tasks: 1, skipped: { lists: 0, tasks: 1, subtasks: 0 } });
    expect([changes, queued]).toEqual([1, 1]);
    expect(store.getState().outbox.map((e) => e.table)).toEqual(['lists', 'tasks']);
  });
});

describe('entries the service would refuse', () => {
  const L = { id: 'L', name: 'L', position: 1 };
  const T = { id: 'T', list_id: 'L', title: 'Tickets' };
  // Each row: one entry of a file that also holds the good list L and task T.
  it.each([
    ['a list without a name', { lists: [{ id: 'X', position: 2 }] }, { lists: 1 }],
    ['a list whose name is a number', { lists: [{ id: 'X', name: 7 }] }, { lists: 1 }],
    ['a list whose colour is an object', { lists: [{ id: 'X', name: 'X', color: {} }] }, { lists: 1 }],
    ['a list without an id', { lists: [{ name: 'X' }] }, { lists: 1 }],
    ['an entry that is no object', { tasks: ['Milk'] }, { tasks: 1 }],
    ['a due date "tomorrow"', { tasks: [{ ...T, id: 'X', due_at: 'tomorrow' }] }, { tasks: 1 }],
    ['a reminder on 30 February', { tasks: [{ ...T, id: 'X', remind_at: '2025-02-30T08:00:00.000Z' }] }, { tasks: 1 }],
    [
      'a completion without milliseconds',
      { tasks: [{ ...T, id: 'X', completed_at: '2025-02-03T08:00:00Z' }] },
      { tasks: 1 },
    ],
    ['a "Today" day that is a time', { tasks: [{ ...T, id: 'X', my_day_on: NOW }] }, { tasks: 1 }],
    ['a title that is an object', { tasks: [{ ...T, id: 'X', title: { text: 'x' } }] }, { tasks: 1 }],
    ['notes that are a number', { tasks: [{ ...T, id: 'X', notes: 5 }] }, { tasks: 1 }],
    ['a task too large to send', { tasks: [{ ...T, id: 'X', notes: 'n'.repeat(1 << 20) }] }, { tasks: 1 }],
    [
      'a task of a list left out, with its step',
      {
        lists: [{ id: 'X' }],
        tasks: [{ ...T, id: 'Y', list_id: 'X' }],
        subtasks: [{ id: 'S', task_id: 'Y' }],
      },
      { lists: 1, tasks: 1, subtasks: 1 },
    ],
    ['a step whose title is true', { subtasks: [{ id: 'S', task_id: 'T', title: true }] }, { subtasks: 1 }],
  ])('leaves out %s and counts it', (_, entries, skipped) => {
    const extra: { lists?: unknown[]; tasks?: unknown[]; subtasks?: unknown[] } = entries;
    const doc = docOf({
      lists: [L, ...(extra.lists ?? [])],
      tasks: [T, ...(extra.tasks ?? [])],
      subtasks: extra.subtasks ?? [],
    } as Partial<ParsedBackup>);
    const plan = planRestore(stateWith({}), doc, NOW, ids());
    expect([plan.lists, plan.tasks]).toEqual([1, 1]);
    expect(plan.skipped).toEqual({ lists: 0, tasks: 0, subtasks: 0, ...skipped });
    expect(Object.values(plan.patch.tasks).map((t) => t.title)).toEqual(['Tickets']);
    expect(plan.patch.outbox).toHaveLength(2);
  });

  it('takes what the service stores: empty times, a title of digits, a day key, times as the app writes them', () => {
    const doc = docOf({
      lists: [L],
      tasks: [{ ...T, due_at: '', remind_at: NOW, my_day_on: '2024-02-29', title: 12, completed_at: null }],
    });
    const plan = planRestore(stateWith({}), doc, NOW, ids());
    expect(plan.patch.tasks.n2).toMatchObject({ due_at: '', remind_at: NOW, my_day_on: '2024-02-29', title: '12' });
    expect(plan.skipped).toEqual({ lists: 0, tasks: 0, subtasks: 0 });
  });
});

describe('restoredText', () => {
  it.each([
    [
      { lists: 1, tasks: 1, skipped: { lists: 0, tasks: 0, subtasks: 0 } },
      'Restored 1 list and 1 task. They are under “My lists”.',
    ],
    [
      { lists: 2, tasks: 0, skipped: { lists: 0, tasks: 2, subtasks: 1 } },
      'Restored 2 lists and 0 tasks. They are under “My lists”. Skipped 2 tasks and 1 step: damaged in the file, or in a list or task that was skipped.',
    ],
    [
      { lists: 0, tasks: 0, skipped: { lists: 1, tasks: 3, subtasks: 2 } },
      'Restored 0 lists and 0 tasks. They are under “My lists”. Skipped 1 list, 3 tasks and 2 steps: damaged in the file, or in a list or task that was skipped.',
    ],
  ])('says %j', (result, text) => {
    expect(restoredText(result)).toBe(text);
  });
});

describe('a restore the storage cannot take', () => {
  // Room for the user's state and about five of the backup's tasks of ~1,000 characters.
  const note = 'n'.repeat(1000);
  function fullStore() {
    const storage = new MemoryStorage(8_000);
    const store = new Store(storage);
    store.setState({ userId: USER, lists: byId(listRecord('home', { position: 1, name: 'Home' })) });
    return { storage, store };
  }
  const doc = docOf({
    lists: [{ id: 'L', name: 'Big', position: 1 }],
    tasks: Array.from({ length: 10 }, (_, i) => ({ id: `T${i}`, list_id: 'L', title: `Task ${i}`, notes: note })),
  });

  it('changes nothing, in memory or stored, and says the limit and how many tasks would fit', () => {
    const { storage, store } = fullStore();
    const before = store.getState();
    const stored = storage.getItem('quillet.state.v1');
    let changes = 0;
    store.subscribe(() => changes++);
    expect(() => restoreBackup(doc, store)).toThrow(
      /^Nothing was restored: this device keeps at most about [78] thousand characters for Quillet, and with this backup it would need about 1[0-9] thousand characters\. About [3-6] of its 10 tasks would fit\.$/,
    );
    expect(store.getState()).toBe(before);
    expect(storage.getItem('quillet.state.v1')).toBe(stored);
    expect([changes, store.savesFailing(), storage.getItem('quillet.probe')]).toEqual([0, false, null]);
  });

  it('takes the restore when it fits', () => {
    const { store } = fullStore();
    const small = docOf({ ...doc, tasks: doc.tasks.slice(0, 3) });
    expect(restoreBackup(small, store).tasks).toBe(3);
    expect(store.savesFailing()).toBe(false);
  });
});
