import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Task } from '../store';
import { LocalUserId } from '../store';
import { listRecord, taskRecord } from '../test/records';
import type { Selection, SmartView } from '../frame/selection';
import { noonOf } from './pickers/noon';
import {
  changedIds,
  dayKeyOf,
  dueLabel,
  filterView,
  isOverdue,
  openCounts,
  recordsOf,
  recount,
  sameCounts,
  todayKey,
  viewTitle,
} from './views';

const ME = '11111111-1111-4111-8111-111111111111';
const THEM = '22222222-2222-4222-8222-222222222222';

const list = listRecord;
const task = (id: string, extra: Partial<Task> = {}) => taskRecord(id, { created_by: ME, ...extra });

const lists = {
  home: list('home'),
  work: list('work', { position: 2 }),
  gone: list('gone', { deleted_at: '2025-01-01T00:00:00.000Z' }),
};

// Local times in the test's zone (set below); "now" is 12 March 2025, 10:00.
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).toISOString();
const yesterday = at(2025, 3, 11);
const today = at(2025, 3, 12);
const tomorrow = at(2025, 3, 13);

describe('filterView', () => {
  beforeAll(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 12, 10, 0));
  });
  afterAll(() => vi.useRealTimers());

  // Each shape with the views that hold it; "list" is the selection of list "home".
  const shapes: Array<[string, Partial<Task>, Array<SmartView | 'list'>]> = [
    ['plain', {}, ['all', 'list']],
    ['deleted task', { deleted_at: today }, []],
    ['task of a deleted list', { list_id: 'gone', my_day_on: '2025-03-12', important: true }, []],
    ['task of a missing list', { list_id: 'nowhere', my_day_on: '2025-03-12', important: true }, []],
    ['open, due yesterday', { due_at: yesterday }, ['myday', 'planned', 'all', 'list']],
    ['completed, due yesterday', { due_at: yesterday, completed_at: today }, ['planned', 'all', 'list']],
    ['open, due today', { due_at: today }, ['myday', 'planned', 'all', 'list']],
    ['open, due tomorrow', { due_at: tomorrow }, ['planned', 'all', 'list']],
    ['my_day_on today', { my_day_on: '2025-03-12' }, ['myday', 'all', 'list']],
    ['completed, my_day_on today', { my_day_on: '2025-03-12', completed_at: today }, ['myday', 'all', 'list']],
    ['my_day_on yesterday', { my_day_on: '2025-03-11' }, ['all', 'list']],
    ['assigned to me', { assignee_id: ME }, ['assigned', 'all', 'list']],
    ['assigned to someone else', { assignee_id: THEM }, ['all', 'list']],
    ['created by me, unassigned, starred', { important: true }, ['important', 'all', 'list']],
    ['other list', { list_id: 'work' }, ['all']],
    ['unreadable due date', { due_at: 'soon' }, ['planned', 'all', 'list']],
  ];
  const tasks = shapes.map(([name, extra]) => task(name, extra));
  const selections: Array<[SmartView | 'list', Selection]> = [
    ['myday', { kind: 'smart', view: 'myday' }],
    ['important', { kind: 'smart', view: 'important' }],
    ['planned', { kind: 'smart', view: 'planned' }],
    ['assigned', { kind: 'smart', view: 'assigned' }],
    ['all', { kind: 'smart', view: 'all' }],
    ['list', { kind: 'list', id: 'home' }],
  ];

  it.each(selections)('%s holds exactly its shapes', (name, sel) => {
    const expected = shapes.filter(([, , views]) => views.includes(name)).map(([id]) => id);
    expect(
      filterView(tasks, sel, ME, lists)
        .map((t) => t.id)
        .sort(),
    ).toEqual(expected.sort());
  });

  it('orders by position, equal positions in the store order', () => {
    const input = [
      task('c', { position: 5 }),
      task('a', { position: -3 }),
      task('b1', { position: 1 }),
      task('b2', { position: 1 }),
    ];
    expect(filterView(input, { kind: 'list', id: 'home' }, ME, lists).map((t) => t.id)).toEqual(['a', 'b1', 'b2', 'c']);
  });

  it('orders Scheduled by due text whatever the positions, ties in the store order', () => {
    const input = [
      task('late', { due_at: tomorrow, position: -10 }),
      task('early2', { due_at: yesterday, position: 9 }),
      task('early1', { due_at: yesterday, position: 1 }),
    ];
    expect(filterView(input, { kind: 'smart', view: 'planned' }, ME, lists).map((t) => t.id)).toEqual([
      'early2',
      'early1',
      'late',
    ]);
  });

  it('gives nothing for an organisation or a list the store lacks', () => {
    expect(filterView(tasks, { kind: 'org', id: 'o' }, ME, lists)).toEqual([]);
    expect(filterView(tasks, { kind: 'list', id: 'nowhere' }, ME, lists)).toEqual([]);
  });

  it('assigns the signed-out user its own tasks', () => {
    const input = [task('mine', { assignee_id: LocalUserId }), task('theirs', { assignee_id: ME })];
    expect(filterView(input, { kind: 'smart', view: 'assigned' }, LocalUserId, lists).map((t) => t.id)).toEqual([
      'mine',
    ]);
  });

  it('returns a new array without touching the input', () => {
    const input = [task('b', { position: 2 }), task('a', { position: 1 })];
    const out = filterView(input, { kind: 'smart', view: 'all' }, ME, lists);
    expect(out).not.toBe(input);
    expect(input.map((t) => t.id)).toEqual(['b', 'a']);
  });
});

describe('viewTitle', () => {
  it.each<[Selection, string]>([
    [{ kind: 'smart', view: 'myday' }, 'Today'],
    [{ kind: 'smart', view: 'important' }, 'Starred'],
    [{ kind: 'smart', view: 'planned' }, 'Scheduled'],
    [{ kind: 'smart', view: 'assigned' }, 'Assigned to me'],
    [{ kind: 'smart', view: 'all' }, 'All tasks'],
    [{ kind: 'list', id: 'work' }, 'work'],
    [{ kind: 'list', id: 'nowhere' }, ''],
    [{ kind: 'org', id: 'o' }, ''],
  ])('%o is titled %j', (sel, title) => expect(viewTitle(sel, lists)).toBe(title));
});

describe('day keys and labels west of UTC', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/New_York';
    vi.useFakeTimers();
  });
  afterAll(() => {
    vi.useRealTimers();
    process.env.TZ = zone;
  });

  it('reads a late-evening due date as today although its UTC date is tomorrow', () => {
    vi.setSystemTime(new Date('2025-03-12T15:00:00Z'));
    const lateEvening = '2025-03-13T02:30:00.000Z'; // 22:30 on the 12th in New York
    expect(todayKey()).toBe('2025-03-12');
    expect(dayKeyOf(lateEvening)).toBe('2025-03-12');
    expect(dueLabel(lateEvening)).toBe('Today');
    expect(isOverdue(lateEvening)).toBe(false);
  });

  it.each([
    ['the first minute of today', '2025-03-12T04:01:00.000Z', false],
    ['the last minute of today', '2025-03-13T03:59:00.000Z', false],
    ['the last minute of yesterday', '2025-03-12T03:59:00.000Z', true],
  ])('isOverdue at %s is %s', (_name, due, overdue) => {
    vi.setSystemTime(new Date('2025-03-12T15:00:00Z'));
    expect(isOverdue(due)).toBe(overdue);
  });

  it('calls 1 January "Tomorrow" on 31 December, and other days by weekday and date', () => {
    vi.setSystemTime(new Date(2024, 11, 31, 20, 0));
    expect(dueLabel(new Date(2025, 0, 1, 12).toISOString())).toBe('Tomorrow');
    expect(dueLabel(new Date(2025, 0, 3, 12).toISOString())).toMatch(/Fri.*Jan.*3|3.*Jan/);
  });

  it('gives the same noon text for any moment of a day, also across a daylight-saving change', () => {
    // Clocks went forward on 9 March 2025 in New York.
    const texts = [0, 1, 3, 12, 23].map((h) => noonOf(new Date(2025, 2, 9, h, 59)));
    expect(new Set(texts)).toEqual(new Set(['2025-03-09T16:00:00.000Z']));
    expect(noonOf(new Date(2025, 2, 8, 6))).toBe('2025-03-08T17:00:00.000Z');
  });
});

describe('noonOf east of UTC', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Etc/GMT-2';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it('stores 3 March 2025 as 10:00 UTC two hours east', () => {
    expect(noonOf(new Date(2025, 2, 3, 0, 5))).toBe('2025-03-03T10:00:00.000Z');
  });
});

describe('openCounts', () => {
  beforeAll(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 12, 10, 0));
  });
  afterAll(() => vi.useRealTimers());

  it('counts the open tasks of every view and list exactly as filterView holds them', () => {
    const tasks = [
      task('open today', { my_day_on: '2025-03-12' }),
      task('done today', { my_day_on: '2025-03-12', completed_at: today }),
      task('overdue', { due_at: yesterday, list_id: 'work' }),
      task('starred', { important: true }),
      task('mine', { assignee_id: ME }),
      task('deleted', { deleted_at: today }),
      task('orphan', { list_id: 'gone' }),
    ];
    const counts = openCounts(tasks, ME, lists);
    const open = (sel: Selection) => filterView(tasks, sel, ME, lists).filter((t) => !t.completed_at).length;
    for (const view of ['myday', 'important', 'planned', 'assigned', 'all'] as const) {
      expect([view, counts.views[view]]).toEqual([view, open({ kind: 'smart', view })]);
    }
    expect(counts.lists).toEqual({
      home: open({ kind: 'list', id: 'home' }),
      work: open({ kind: 'list', id: 'work' }),
    });
    expect(counts.views).toEqual({ myday: 2, important: 1, planned: 1, assigned: 1, all: 4 });
  });
});

describe('recount', () => {
  beforeAll(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 12, 10, 0));
  });
  afterAll(() => vi.useRealTimers());

  const base = {
    a: task('a', { my_day_on: '2025-03-12' }),
    b: task('b', { important: true, list_id: 'work' }),
    c: task('c', { completed_at: today }),
  };
  // Each change, from the same start: the counts from the changed tasks alone
  // equal a count from scratch.
  it.each([
    ['a title', { a: { ...base.a, title: 'x' } }],
    ['a completion', { a: { ...base.a, completed_at: today } }],
    ['a reopening', { c: { ...base.c, completed_at: null } }],
    ['a move to another list', { b: { ...base.b, list_id: 'home' } }],
    ['a move to a deleted list', { b: { ...base.b, list_id: 'gone' } }],
    ['a deletion', { a: { ...base.a, deleted_at: today } }],
    ['a new task', { d: task('d', { due_at: yesterday, assignee_id: ME }) }],
    ['a star and a due date at once', { a: { ...base.a, important: true, due_at: yesterday } }],
  ])('after %s', (_name, patch: Record<string, Task>) => {
    const after = { ...base, ...patch };
    const changed = changedIds(base, after)!;
    expect(changed).toEqual(Object.keys(patch));
    const counts = recount(openCounts(Object.values(base), ME, lists), base, after, changed, ME, lists);
    expect(sameCounts(counts, openCounts(Object.values(after), ME, lists))).toBe(true);
  });

  // A change of no counted field gives the counts object itself: the sidebar
  // is neither counted nor compared again for a keystroke in a title.
  it.each([
    ['a title', { a: { ...base.a, title: 'x' } }, true],
    ['notes and a position', { b: { ...base.b, notes: 'n', position: 9 } }, true],
    ['a completed task retitled', { c: { ...base.c, title: 'y' } }, true],
    ['a title and a star at once', { a: { ...base.a, title: 'x', important: true } }, false],
    ['a due date on a completed task', { c: { ...base.c, due_at: yesterday } }, false],
    ['an assignee', { b: { ...base.b, assignee_id: ME } }, false],
    ['a new task', { d: task('d') }, false],
  ])('keeps the counts object after %s: %s', (_name, patch: Record<string, Task>, kept) => {
    const before = openCounts(Object.values(base), ME, lists);
    const after = { ...base, ...patch };
    const counts = recount(before, base, after, changedIds(base, after)!, ME, lists);
    expect(counts === before).toBe(kept);
    expect(sameCounts(counts, openCounts(Object.values(after), ME, lists))).toBe(true);
  });

  it('asks for a count from scratch when tasks went missing', () => {
    const { a: _a, ...fewer } = base;
    expect(changedIds(base, fewer)).toBeNull();
  });
});

describe('recordsOf', () => {
  it("lists a map's records in its order, once per map object", () => {
    const map = { b: task('b'), a: task('a') };
    expect(recordsOf(map).map((t) => t.id)).toEqual(['b', 'a']);
    expect(recordsOf(map)).toBe(recordsOf(map));
    const next = { ...map, c: task('c') };
    expect(recordsOf(next).map((t) => t.id)).toEqual(['b', 'a', 'c']);
  });
});

describe('sameCounts', () => {
  const views = { myday: 1, important: 0, planned: 0, assigned: 0, all: 3 };
  it('tells counts apart by any view or list', () => {
    expect(
      sameCounts({ views, lists: { home: 2, work: 1 } }, { views: { ...views }, lists: { work: 1, home: 2 } }),
    ).toBe(true);
    expect(sameCounts({ views, lists: { home: 2 } }, { views: { ...views, important: 1 }, lists: { home: 2 } })).toBe(
      false,
    );
    expect(sameCounts({ views, lists: { home: 2 } }, { views, lists: { home: 3 } })).toBe(false);
    expect(sameCounts({ views, lists: { home: 2 } }, { views, lists: { home: 2, work: 1 } })).toBe(false);
    expect(sameCounts({ views, lists: { home: 2, work: 1 } }, { views, lists: { home: 2 } })).toBe(false);
    expect(sameCounts({ views, lists: { home: 2 } }, { views, lists: { work: 2 } })).toBe(false);
  });
});
