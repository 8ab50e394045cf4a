// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LocalUserId,
  createList,
  createSubtask,
  createTask,
  deleteList,
  deleteSubtask,
  deleteTask,
  getState,
  positionBetween,
  queueOutbox,
  reorderList,
  reorderTask,
  setState,
  updateList,
  updateSubtask,
  updateTask,
  type Task,
} from './index';
import { pageStore } from './page';
import { freshStore, storedState } from './testing';
import { USER, listRecord, stepRecord, taskRecord } from '../test/records';

// Each queued change is announced once; the sync engine turns each into a sync request.
let stopCounting = () => {};
function countSyncs() {
  const syncs = vi.fn();
  stopCounting();
  stopCounting = pageStore().onQueued(syncs);
  return syncs;
}

const AT = '2024-06-10T08:00:00.000Z';
const TASK_FIELDS = [
  'id',
  'list_id',
  'title',
  'notes',
  'completed_at',
  'important',
  'due_at',
  'remind_at',
  'recurrence',
  'my_day_on',
  'assignee_id',
  'created_by',
  'position',
  'updated_at',
  'deleted_at',
];

const list = (id: string, position: number, deleted_at: string | null = null) =>
  listRecord(id, { position, updated_at: AT, deleted_at });
const step = (id: string, task_id: string, position: number, deleted_at: string | null = null) =>
  stepRecord(id, { task_id, position, updated_at: AT, deleted_at });

function signedIn(tasks: Record<string, Task> = {}): void {
  freshStore({
    userId: USER,
    lists: {},
    tasks,
    members: [],
    profiles: {},
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

function at(iso: string): void {
  vi.setSystemTime(new Date(iso));
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(AT), toFake: ['Date'] });
  signedIn();
});
afterEach(() => {
  vi.useRealTimers();
  stopCounting();
});

describe('positions', () => {
  it.each([
    ['an empty store', [], 1],
    ['lists at 3 and -2 and a deleted one at 7', [list('a', 3), list('b', -2), list('c', 7, AT)], 8],
    ['only lists below 0', [list('a', -3), list('b', -0.5)], 1],
  ])('a new list after %s', (_, lists, expected) => {
    setState({ lists: Object.fromEntries(lists.map((l) => [l.id, l])) });
    const id = createList('New');
    expect(getState().lists[id].position).toBe(expected);
  });

  it('a new task takes minus the current time in milliseconds', () => {
    const id = createTask('L', 'Buy milk');
    expect(getState().tasks[id].position).toBe(-1718006400000);
  });

  it.each([
    ['the first step of a task', [], 1],
    ['steps at 1 and a deleted one at 2', [step('s1', 'T', 1), step('s2', 'T', 2, AT)], 3],
    ['steps of another task only', [step('s1', 'U', 9)], 1],
  ])('a new step after %s', (_, steps, expected) => {
    setState({ subtasks: Object.fromEntries(steps.map((s) => [s.id, s])) });
    const id = createSubtask('T', 'Step');
    expect(getState().subtasks[id].position).toBe(expected);
  });

  it.each([
    ['between -10 and -4', { position: -10 }, { position: -4 }, -7],
    ['to the top, above -10', undefined, { position: -10 }, -11],
    ['to the bottom, below -4', { position: -4 }, undefined, -3],
    ['between two at the same position', { position: 5 }, { position: 5 }, 5],
    ['alone', undefined, undefined, 0],
  ])('a move %s', (_, before, after, expected) => {
    expect(positionBetween(before, after)).toBe(expected);
  });

  it('moves store the new position on the record', () => {
    setState({ lists: { a: list('a', 1), b: list('b', 2), c: list('c', 3) } });
    reorderList('c', getState().lists.a, getState().lists.b);
    expect(getState().lists.c.position).toBe(1.5);
    const t = createTask('a', 'x');
    reorderTask(t, null, { position: -10 } as Task);
    expect(getState().tasks[t].position).toBe(-11);
  });
});

describe('creating records', () => {
  it('builds a list, task and step with every field in order, queues each and asks for a sync', () => {
    const syncs = countSyncs();
    const l = createList('Home', 'org-1');
    const t = createTask(l, 'Water plants');
    const s = createSubtask(t, 'Fill can');
    expect(getState().lists[l]).toEqual({
      id: l,
      owner_id: USER,
      org_id: 'org-1',
      name: 'Home',
      color: null,
      icon: null,
      position: 1,
      updated_at: AT,
      deleted_at: null,
    });
    expect(Object.keys(getState().tasks[t])).toEqual(TASK_FIELDS);
    expect(getState().tasks[t]).toMatchObject({
      list_id: l,
      title: 'Water plants',
      created_by: USER,
      important: false,
    });
    expect(getState().subtasks[s]).toEqual({
      id: s,
      task_id: t,
      title: 'Fill can',
      completed_at: null,
      position: 1,
      updated_at: AT,
      deleted_at: null,
    });
    expect(getState().outbox).toEqual([
      { table: 'lists', id: l },
      { table: 'tasks', id: t },
      { table: 'subtasks', id: s },
    ]);
    expect(storedState().outbox).toHaveLength(3);
    expect(syncs).toHaveBeenCalledTimes(3);
  });

  it('puts extra fields in place, keeps the field order, and adds unknown fields last', () => {
    const id = createTask('L', 'Next', {
      position: 42,
      important: true,
      due_at: AT,
      id: 'forced',
      extra_col: 1,
    } as Partial<Task>);
    const t = getState().tasks[id];
    expect(id).not.toBe('forced');
    expect(Object.keys(t)).toEqual([...TASK_FIELDS, 'extra_col']);
    expect(t).toMatchObject({ position: 42, important: true, due_at: AT });
  });

  it('the signed-out store owns its lists as the local user', () => {
    freshStore();
    const id = createList('Tasks');
    expect(getState().lists[id].owner_id).toBe(LocalUserId);
  });
});

describe('changing records', () => {
  it('an update that changes nothing still stamps the record, moves its entry last and asks for a sync', () => {
    const a = createTask('L', 'a');
    const b = createTask('L', 'b');
    const syncs = countSyncs();
    at('2024-06-10T08:00:05.000Z');
    updateTask(a, {});
    expect(getState().tasks[a].updated_at).toBe('2024-06-10T08:00:05.000Z');
    expect(getState().outbox).toEqual([
      { table: 'tasks', id: b },
      { table: 'tasks', id: a },
    ]);
    expect(syncs).toHaveBeenCalledTimes(1);
  });

  it('keeps the record’s place and field order and ignores a given updated_at or id', () => {
    const a = createTask('L', 'a');
    const b = createTask('L', 'b');
    at('2024-06-10T09:00:00.000Z');
    updateTask(a, { title: 'A', updated_at: '1999-01-01T00:00:00.000Z', id: 'other', notes: undefined });
    expect(Object.keys(getState().tasks)).toEqual([a, b]);
    expect(Object.keys(getState().tasks[a])).toEqual(TASK_FIELDS);
    expect(getState().tasks[a]).toMatchObject({
      id: a,
      title: 'A',
      notes: null,
      updated_at: '2024-06-10T09:00:00.000Z',
    });
  });

  // The page clock stands at AT, 2024-06-10T08:00:00.000Z. The record was
  // stamped by its last writer: another device, the service, or this page.
  it.each([
    ['20 minutes ahead of this clock', '2024-06-10T08:20:00.000Z', '2024-06-10T08:20:00.001Z'],
    ['on the same millisecond', '2024-06-10T08:00:00.000Z', '2024-06-10T08:00:00.001Z'],
    ['an hour behind this clock', '2024-06-10T07:00:00.000Z', '2024-06-10T08:00:00.000Z'],
  ])('a change to a record stamped %s is kept, and its stamp never moves back', (_, stamped, expected) => {
    signedIn({ a: taskRecord('a', { updated_at: stamped }) });
    updateTask('a', { title: 'renamed' });
    updateTask('a', { important: true });
    const later = new Date(Date.parse(expected) + 1).toISOString();
    for (const copy of [getState(), storedState()]) {
      expect(copy.tasks!.a).toMatchObject({ title: 'renamed', important: true, updated_at: later });
    }
  });

  it('never edits a record or map in place', () => {
    const a = createTask('L', 'a');
    const before = getState().tasks;
    const record = before[a];
    updateTask(a, { title: 'b' });
    expect(record.title).toBe('a');
    expect(before[a]).toBe(record);
    expect(getState().tasks).not.toBe(before);
  });

  it.each([
    [
      'deleteList',
      () => {
        setState({ lists: { x: list('x', 1) } });
        return () => deleteList('x');
      },
      'lists',
      'x',
    ],
    [
      'deleteTask',
      () => {
        const id = createTask('L', 't');
        return () => deleteTask(id);
      },
      'tasks',
      null,
    ],
    [
      'deleteSubtask',
      () => {
        setState({ subtasks: { s: step('s', 'T', 1) } });
        return () => deleteSubtask('s');
      },
      'subtasks',
      's',
    ],
  ] as const)('%s marks the record deleted and stamps it', (_, prepare, table, fixedId) => {
    const act = prepare();
    at('2024-06-10T10:00:00.000Z');
    act();
    const id = fixedId ?? getState().outbox[getState().outbox.length - 1].id;
    expect(getState()[table][id]).toMatchObject({
      deleted_at: '2024-06-10T10:00:00.000Z',
      updated_at: '2024-06-10T10:00:00.000Z',
    });
    // A record the service has sends the deletion only; a new one goes whole.
    expect(getState().outbox.at(-1)).toEqual(fixedId ? { table, id, changed: { deleted_at: null } } : { table, id });
  });

  it('deleting a list leaves its tasks untouched', () => {
    const l = createList('Work');
    const t = createTask(l, 'Report');
    const task = getState().tasks[t];
    deleteList(l);
    expect(getState().tasks[t]).toBe(task);
    expect(task.deleted_at).toBeNull();
  });

  it.each([
    ['updateList', () => updateList('gone', { name: 'x' })],
    ['deleteList', () => deleteList('gone')],
    ['reorderList', () => reorderList('gone', null, null)],
    ['updateTask', () => updateTask('gone', { title: 'x' })],
    ['deleteTask', () => deleteTask('gone')],
    ['reorderTask', () => reorderTask('gone')],
    ['updateSubtask', () => updateSubtask('gone', { title: 'x' })],
    ['deleteSubtask', () => deleteSubtask('gone')],
  ])('%s of an id the store no longer holds changes nothing', (_, change) => {
    createTask('L', 'kept');
    const before = getState();
    const text = localStorage.getItem('quillet.state.v1');
    const syncs = countSyncs();
    change();
    expect(getState()).toBe(before);
    expect(localStorage.getItem('quillet.state.v1')).toBe(text);
    expect(syncs).not.toHaveBeenCalled();
  });
});

describe('queueOutbox', () => {
  it('keeps one entry per record, moved to the end', () => {
    setState({
      outbox: [
        { table: 'tasks', id: 'a' },
        { table: 'lists', id: 'a' },
        { table: 'tasks', id: 'b' },
      ],
    });
    expect(queueOutbox('tasks', 'a')).toEqual([
      { table: 'lists', id: 'a' },
      { table: 'tasks', id: 'b' },
      { table: 'tasks', id: 'a' },
    ]);
    expect(queueOutbox('subtasks', 'c')).toHaveLength(4);
    expect(getState().outbox).toHaveLength(3);
  });
});
