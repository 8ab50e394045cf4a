import { describe, expect, it } from 'vitest';
import { defaultState, notedChanges, type AppState, type List, type Subtask, type Task } from '../store';
import { OTHER_USER, USER, byId, listRecord, queued, stepRecord, taskRecord } from '../test/records';
import { pullBound, pullStamp, putRows, rebuildForCompletePull } from './pull';

const ME = USER;
const THEM = OTHER_USER;
const T0 = '2024-06-10T08:00:00.000Z';

const L = (id: string, owner = ME) => listRecord(id, { owner_id: owner });
const T = (id: string, list: string, by = ME) => taskRecord(id, { list_id: list, created_by: by });
const S = (id: string, task: string) => stepRecord(id, { task_id: task });
const map = byId;
const entries = queued;

describe('pullBound', () => {
  it.each([
    ['an incremental pull', false, T0, '2024-06-10T07:50:00.000Z'],
    ['a complete pull', true, T0, null],
    ['no pull yet', false, null, null],
  ])('%s', (_name, complete, lastPull, bound) => {
    expect(pullBound(complete, lastPull)).toBe(bound);
  });
});

describe('pullStamp', () => {
  const DEVICE = '2024-06-10T08:20:00.000Z';
  it.each([
    ["the service's time when the device's clock runs ahead", '2024-06-10T08:00:00.000Z', '2024-06-10T08:00:00.000Z'],
    ["the device's time when its clock runs behind", '2024-06-10T08:40:00.000Z', DEVICE],
    ["the device's time when the service did not answer", null, DEVICE],
    ["the device's time when the answer is no time", '2024-06-10 08:00', DEVICE],
  ])('is %s', (_name, service, stamp) => {
    expect(pullStamp(DEVICE, service)).toBe(stamp);
  });
});

describe('putRows', () => {
  type Row = { id: string; v: string; updated_at?: string };
  const a: Row = { id: 'a', v: 'local' };
  const b: Row = { id: 'b', v: 'local' };
  it.each([
    ['replaces a known row in its place', [{ id: 'a', v: 'server' }], [], ['a', 'b'], { a: 'server', b: 'local' }],
    ['adds a new row last', [{ id: 'c', v: 'server' }], [], ['a', 'b', 'c'], { a: 'local', b: 'local', c: 'server' }],
    ['passes over a pending row', [{ id: 'a', v: 'server' }], ['a'], ['a', 'b'], { a: 'local', b: 'local' }],
    [
      'takes the row however old it is',
      [{ id: 'b', v: 'server', updated_at: '2000-01-01T00:00:00.000Z' }],
      [],
      ['a', 'b'],
      { a: 'local', b: 'server' },
    ],
  ])('%s', (_name, rows: Row[], pending: string[], order, values) => {
    const out = putRows(map(a, b), rows, new Set(pending));
    expect(Object.keys(out)).toEqual(order);
    expect(Object.fromEntries(Object.entries(out).map(([id, r]) => [id, r.v]))).toEqual(values);
  });

  it.each([
    ['a pending row', [{ id: 'a', v: 'server' }], ['a']],
    ['no rows', [], []],
    [
      'rows equal to the records held',
      [
        { id: 'b', v: 'local' },
        { id: 'a', v: 'local' },
      ],
      [],
    ],
  ])('hands back the very map for %s', (_name, rows: Row[], pending: string[]) => {
    const m = map(a, b);
    expect(putRows(m, rows, new Set(pending))).toBe(m);
  });

  it.each([
    [
      'one changed row among equal ones',
      [
        { id: 'a', v: 'local' },
        { id: 'b', v: 'server' },
      ],
      ['b'],
    ],
    ['an equal row whose keys come in another order', [{ v: 'local', id: 'a' } as Row], ['a']],
    [
      'a new row',
      [
        { id: 'a', v: 'local' },
        { id: 'c', v: 'server' },
      ],
      ['c'],
    ],
  ])('with %s, replaces only what differs and notes it for the views', (_name, rows: Row[], put: string[]) => {
    const m = map(a, b);
    const out = putRows(m, rows, new Set());
    expect(notedChanges(m, out)).toEqual(put);
    for (const id of Object.keys(out)) expect(out[id] === m[id]).toBe(!put.includes(id));
  });
});

describe('rebuildForCompletePull', () => {
  const state = (fields: Partial<AppState>): AppState => ({ ...defaultState(), userId: ME, ...fields });
  const none = new Set<string>();

  interface Case {
    name: string;
    state: Partial<AppState>;
    returned: { lists?: List[]; tasks?: Task[]; steps?: Subtask[] | null };
    rejected?: string[];
    kept: { lists: string[]; tasks: string[]; subtasks: string[] };
    outbox: string[];
  }

  const cases: Case[] = [
    {
      name: 'own records the server lacks stay and are queued: steps, then lists, then tasks',
      state: {
        lists: map(L('L0'), L('L1')),
        tasks: map(T('T1', 'L0'), T('T2', 'L1')),
        subtasks: map(S('S1', 'T2'), S('S2', 'T2')),
        outbox: entries('tasks T1'),
      },
      returned: { lists: [L('L0')] },
      kept: { lists: ['L1'], tasks: ['T1', 'T2'], subtasks: ['S1', 'S2'] },
      outbox: ['tasks T1', 'subtasks S1', 'subtasks S2', 'lists L1', 'tasks T2'],
    },
    {
      name: "someone else's list not returned goes with its tasks, queued ones too, and their unqueued steps",
      state: {
        lists: map(L('theirs', THEM)),
        tasks: map(T('mine', 'theirs'), T('queued', 'theirs')),
        subtasks: map(S('plain', 'mine'), S('queued-step', 'mine')),
        outbox: entries('tasks queued', 'subtasks queued-step'),
      },
      returned: {},
      kept: { lists: [], tasks: [], subtasks: ['queued-step'] },
      outbox: ['tasks queued', 'subtasks queued-step'],
    },
    {
      name: 'a rejected own record that the server did not return is dropped, not queued',
      state: { lists: map(L('L1')), tasks: map(T('T1', 'L1')) },
      returned: {},
      rejected: ['L1'],
      kept: { lists: [], tasks: [], subtasks: [] },
      outbox: [],
    },
    {
      name: 'returned records are left to the answer: nothing local kept or queued for them',
      state: { lists: map(L('L')), tasks: map(T('T', 'L')), subtasks: map(S('S', 'T')) },
      returned: { lists: [L('L')], tasks: [T('T', 'L')], steps: [S('S', 'T')] },
      kept: { lists: [], tasks: [], subtasks: [] },
      outbox: [],
    },
    {
      name: 'a task of another creator in a returned list is dropped; its step with it',
      state: { tasks: map(T('T', 'L', THEM)), subtasks: map(S('S', 'T')) },
      returned: { lists: [L('L', THEM)] },
      kept: { lists: [], tasks: [], subtasks: [] },
      outbox: [],
    },
    {
      name: 'without the steps answer, the steps of staying tasks stay unqueued and orphans go',
      state: { lists: map(L('L')), tasks: map(T('T', 'L')), subtasks: map(S('S', 'T'), S('orphan', 'gone')) },
      returned: { lists: [L('L')], tasks: [T('T', 'L')], steps: null },
      kept: { lists: [], tasks: [], subtasks: ['S'] },
      outbox: [],
    },
  ];

  it.each(cases)('$name', (c) => {
    const s = state(c.state);
    const pending = new Set(s.outbox.map((e) => e.id));
    const steps = c.returned.steps === undefined ? [] : c.returned.steps;
    const out = rebuildForCompletePull(
      s,
      c.returned.lists ?? [],
      c.returned.tasks ?? [],
      steps,
      pending,
      new Set(c.rejected ?? none),
    );
    expect({
      lists: Object.keys(out.lists),
      tasks: Object.keys(out.tasks),
      subtasks: Object.keys(out.subtasks),
    }).toEqual(c.kept);
    expect(out.outbox.map((e) => `${e.table} ${e.id}`)).toEqual(c.outbox);
  });
});
