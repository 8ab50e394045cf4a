// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getState, type List, type ListMember, type Subtask, type Task } from '../store';
import { freshStore } from '../store/testing';
import { AT, OTHER_USER, USER, listRecord, stepRecord, taskRecord } from '../test/records';
import { placeMenu, type ContextMenuItem } from './ContextMenu';
import { listMenuItems, taskMenuItems } from './menus';
import { closestCentre, dropResult, shiftOf } from './Sortable';
import { addTarget, viewPreset } from './TaskListPane';

const list = (id: string, position: number, fields: Partial<List> = {}) => listRecord(id, { position, ...fields });
const task = (id: string, extra: Partial<Task> = {}) =>
  taskRecord(id, { list_id: 'mine', created_by: OTHER_USER, ...extra });
const step = (id: string, task_id: string, position: number, fields: Partial<Subtask> = {}) =>
  stepRecord(id, { task_id, position, ...fields });

const lists = {
  mine: list('mine', 3),
  second: list('second', 1),
  viewOnly: list('viewOnly', 2, { owner_id: OTHER_USER }),
  edited: list('edited', 4, { owner_id: OTHER_USER }),
  old: list('old', 0, { deleted_at: AT }),
};
const members: ListMember[] = [
  { list_id: 'viewOnly', user_id: USER, role: 'viewer' },
  { list_id: 'edited', user_id: USER, role: 'editor' },
];

function store(tasks: Task[], subtasks: Subtask[] = []) {
  freshStore({
    userId: USER,
    lists,
    members,
    orgMembers: [],
    profiles: {},
    outbox: [],
    lastPull: null,
    syncVersion: 2,
    tasks: Object.fromEntries(tasks.map((t) => [t.id, t])),
    subtasks: Object.fromEntries(subtasks.map((s) => [s.id, s])),
  });
}

const labels = (items: ContextMenuItem[]) => items.map((i) => (i.separator ? '-' : i.label));
const item = (items: ContextMenuItem[], label: string) => items.find((i) => i.label === label)!;

beforeEach(() => {
  // Wednesday 12 March 2025, 09:00 local.
  vi.useFakeTimers({ now: new Date(2025, 2, 12, 9), toFake: ['Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('task menu', () => {
  it('names its items after the task state', () => {
    store([]);
    const open = task('t');
    const flagged = task('f', { completed_at: AT, important: true, my_day_on: '2025-03-12', due_at: AT });
    expect(labels(taskMenuItems(open, () => {}))).toEqual([
      'Open details',
      '-',
      'Mark as done',
      'Add to Today',
      'Star',
      '-',
      'Due today',
      'Due tomorrow',
      'Due next week',
      '-',
      'Move to list',
      'Duplicate',
      '-',
      'Delete task',
    ]);
    expect(labels(taskMenuItems(flagged, () => {}))).toEqual([
      'Open details',
      '-',
      'Mark as not done',
      'Remove from Today',
      'Remove star',
      '-',
      'Due today',
      'Due tomorrow',
      'Due next week',
      'Remove due date',
      '-',
      'Move to list',
      'Duplicate',
      '-',
      'Delete task',
    ]);
  });

  it('offers to move only to other live lists the user may edit, by position, and puts the task first there', () => {
    const t = task('t', { position: 500 });
    store([t]);
    const move = item(
      taskMenuItems(t, () => {}),
      'Move to list',
    );
    expect(move.disabled).toBe(false);
    expect(move.submenu!.map((i) => i.label)).toEqual(['second', 'edited']);
    move.submenu![1].onClick!();
    const moved = getState().tasks.t;
    expect(moved.list_id).toBe('edited');
    expect(moved.position).toBe(-new Date(2025, 2, 12, 9).getTime());
  });

  it('disables everything but "Open details" in a list the user may only view', () => {
    const t = task('t', { list_id: 'viewOnly' });
    store([t]);
    const items = taskMenuItems(t, () => {});
    const enabled = items.filter((i) => !i.separator && !i.disabled).map((i) => i.label);
    expect(enabled).toEqual(['Open details']);
  });

  it.each([
    ['Due today', '2025-03-12'],
    ['Due tomorrow', '2025-03-13'],
    ['Due next week', '2025-03-17'],
  ])('"%s" stores noon of %s', (label, day) => {
    const t = task('t');
    store([t]);
    item(
      taskMenuItems(t, () => {}),
      label,
    ).onClick!();
    const due = new Date(getState().tasks.t.due_at!);
    expect([due.getFullYear(), due.getMonth() + 1, due.getDate(), due.getHours(), due.getMinutes()]).toEqual([
      ...day.split('-').map(Number),
      12,
      0,
    ]);
  });

  it.each([
    ['a Sunday', new Date(2025, 2, 16, 9), 17],
    ['a Monday', new Date(2025, 2, 17, 9), 24],
  ])('"Due next week" on %s is the following Monday', (_name, now, expectedDay) => {
    vi.setSystemTime(now);
    const t = task('t');
    store([t]);
    item(
      taskMenuItems(t, () => {}),
      'Due next week',
    ).onClick!();
    expect(new Date(getState().tasks.t.due_at!).getDate()).toBe(expectedDay);
  });

  it('duplicates a completed task as an open copy first in the list, with open copies of its live steps in order', () => {
    const t = task('t', {
      completed_at: AT,
      notes: 'n',
      important: true,
      due_at: AT,
      remind_at: AT,
      recurrence: 'FREQ=DAILY',
      my_day_on: '2025-03-12',
      assignee_id: OTHER_USER,
      position: 40,
    });
    store([t], [step('b', 't', 2, { completed_at: AT }), step('gone', 't', 0, { deleted_at: AT }), step('a', 't', 1)]);
    item(
      taskMenuItems(t, () => {}),
      'Duplicate',
    ).onClick!();
    const copy = Object.values(getState().tasks).find((x) => x.id !== 't')!;
    expect(copy).toMatchObject({
      title: 't (copy)',
      list_id: 'mine',
      notes: 'n',
      important: true,
      due_at: AT,
      remind_at: AT,
      recurrence: 'FREQ=DAILY',
      my_day_on: '2025-03-12',
      assignee_id: OTHER_USER,
      completed_at: null,
      created_by: USER,
    });
    expect(copy.position).toBeLessThan(0);
    const steps = Object.values(getState().subtasks).filter((s) => s.task_id === copy.id);
    expect(steps.map((s) => [s.title, s.completed_at])).toEqual([
      ['a', null],
      ['b', null],
    ]);
  });

  it('deletes only after the confirm box, which names the task between typographic quotes', () => {
    const t = task('Pay rent');
    store([t]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const del = item(
      taskMenuItems(t, () => {}),
      'Delete task',
    );
    del.onClick!();
    expect(getState().tasks['Pay rent'].deleted_at).toBeNull();
    del.onClick!();
    expect(confirm).toHaveBeenCalledWith('Delete \u201cPay rent\u201d?');
    expect(getState().tasks['Pay rent'].deleted_at).not.toBeNull();
  });
});

describe('list menu', () => {
  it.each([
    ['mine', [false, false, false]],
    ['edited', [false, false, true]],
    ['viewOnly', [true, false, true]],
  ])('for %s disables rename, share, delete as %j', (id, disabled) => {
    store([]);
    const items = listMenuItems(id, { rename: () => {}, share: () => {} }).filter((i) => !i.separator);
    expect(items.map((i) => i.label)).toEqual(['Rename list', 'Share list', 'Delete list']);
    expect(items.map((i) => Boolean(i.disabled))).toEqual(disabled);
  });

  it('asks before deleting the list, naming it', () => {
    store([]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    item(listMenuItems('mine', { rename: () => {}, share: () => {} }), 'Delete list').onClick!();
    expect(confirm).toHaveBeenCalledWith('Delete \u201cmine\u201d and all its tasks?');
    expect(getState().lists.mine.deleted_at).not.toBeNull();
  });
});

describe('menu placement', () => {
  const base = { width: 200, height: 300, viewportWidth: 1000, viewportHeight: 800, sub: false, parentLeft: 0 };
  it.each([
    ['fits where it was asked', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['near the right edge ends 8 px before it', { x: 900, y: 100 }, { left: 792, top: 100 }],
    ['near the bottom ends 8 px above it', { x: 100, y: 700 }, { left: 100, top: 492 }],
    ['taller than the window stays 8 px from the top', { x: 100, y: 700, height: 900 }, { left: 100, top: 8 }],
    [
      'a submenu that does not fit opens left of its parent, 2 px away',
      { x: 900, y: 100, sub: true, parentLeft: 700 },
      { left: 498, top: 100 },
    ],
    ['never left of 8 px', { x: 900, y: 100, sub: true, parentLeft: 50 }, { left: 8, top: 100 }],
  ])('%s', (_name, p, expected) => {
    expect(placeMenu({ ...base, ...p })).toEqual(expected);
  });
});

describe('drop rule', () => {
  const items = [
    { id: 'a', position: -200 },
    { id: 'b', position: -100 },
    { id: 'c', position: 0 },
  ];
  it.each([
    ['down one place', 'a', 'b', 'b', 'c'],
    ['to the top', 'c', 'a', undefined, 'a'],
    ['to the bottom', 'a', 'c', 'c', undefined],
    ['up one place', 'c', 'b', 'a', 'b'],
  ])('%s: neighbours after the move', (_name, active, over, before, after) => {
    const result = dropResult(items, active, over);
    expect([result?.before?.id, result?.after?.id]).toEqual([before, after]);
  });

  it.each([
    ['no target', 'a', null],
    ['onto itself', 'a', 'a'],
    ['an unknown target', 'a', 'zz'],
  ])('does nothing for %s', (_name, active, over) => expect(dropResult(items, active, over)).toBeNull());
});

describe('closest centre', () => {
  it.each([
    [5, 0],
    [20, 0],
    [29, 0],
    [31, 1],
    [60, 1],
    [95, 2],
    [500, 2],
  ])('a row centred at %d goes to place %d', (y, expected) => {
    expect(closestCentre([20, 40, 90], y)).toBe(expected);
  });
  it('takes the earlier place on a tie', () => expect(closestCentre([20, 40], 30)).toBe(0));
});

describe('rows making room', () => {
  // Five rows; the row at place 1 held over place 3 moves places 2 and 3 up, and back down.
  it.each([
    ['down past two', 1, 3, [0, 0, -10, -10, 0]],
    ['up past two', 3, 1, [0, 10, 10, 0, 0]],
    ['over its own place', 2, 2, [0, 0, 0, 0, 0]],
    ['to the end', 0, 4, [0, -10, -10, -10, -10]],
  ])('%s', (_name, from, over, shifts) => {
    expect([0, 1, 2, 3, 4].map((at) => (at === from ? 0 : shiftOf(at, from, over, 10)))).toEqual(shifts);
  });
});

describe('adding in a view', () => {
  it('targets the selected list, or in a smart view the first live list in store order, not by position', () => {
    expect(addTarget({ kind: 'smart', view: 'all' }, lists)).toBe('mine');
    expect(addTarget({ kind: 'smart', view: 'all' }, { old: lists.old, second: lists.second, mine: lists.mine })).toBe(
      'second',
    );
    expect(addTarget({ kind: 'list', id: 'viewOnly' }, lists)).toBe('viewOnly');
    expect(addTarget({ kind: 'smart', view: 'myday' }, { old: lists.old })).toBeNull();
  });

  it.each([
    ['myday', { my_day_on: '2025-03-12' }],
    ['important', { important: true }],
    ['planned', { due_at: new Date(2025, 2, 12, 9).toISOString() }],
    ['assigned', { assignee_id: USER }],
    ['all', {}],
  ] as const)('presets %s', (view, preset) => {
    expect(viewPreset({ kind: 'smart', view }, USER)).toEqual(preset);
  });
});
