import { describe, expect, it, vi } from 'vitest';
import type { List, RecordMap, Task } from '../store';
import { listRecord, taskRecord } from '../test/records';
import type { Selection } from '../frame/selection';
import { filterView } from './views';
import { ViewRowsCache } from './viewRows';

const ME = '11111111-1111-4111-8111-111111111111';
const TODAY = '2025-03-12';
const today: Selection = { kind: 'smart', view: 'myday' };
const starred: Selection = { kind: 'smart', view: 'important' };
const home: Selection = { kind: 'list', id: 'home' };

const lists: RecordMap<List> = { home: listRecord('home'), work: listRecord('work', { position: 2 }) };
const tasks: RecordMap<Task> = {
  a: taskRecord('a', { my_day_on: TODAY, position: 1 }),
  b: taskRecord('b', { important: true, position: 2 }),
  c: taskRecord('c', { list_id: 'work', my_day_on: TODAY, completed_at: '2025-03-12T09:00:00.000Z' }),
};

function cache(limit?: number) {
  const filter = vi.fn(filterView);
  return { views: new ViewRowsCache(limit, filter), filter };
}

const ids = (rows: { open: readonly Task[]; done: readonly Task[] }) => [
  rows.open.map((t) => t.id),
  rows.done.map((t) => t.id),
];

describe('ViewRowsCache', () => {
  it('filters a view once while nothing it was taken from changes, whichever views come between', () => {
    const { views, filter } = cache();
    const first = views.rows(tasks, today, ME, lists, TODAY);
    expect(ids(first)).toEqual([['a'], ['c']]);
    views.rows(tasks, starred, ME, lists, TODAY);
    views.rows(tasks, home, ME, lists, TODAY);
    // Another selection object of the same view is the same view.
    expect(views.rows(tasks, { kind: 'smart', view: 'myday' }, ME, lists, TODAY)).toBe(first);
    expect(filter).toHaveBeenCalledTimes(3);
  });

  // Each input changed alone, from rows taken of Today: whether the view is
  // filtered again, and the ids it holds after.
  it.each<
    [
      string,
      Partial<{ tasks: RecordMap<Task>; lists: RecordMap<List>; userId: string; today: string }>,
      boolean,
      string[][],
    ]
  >([
    ['a title', { tasks: { ...tasks, a: { ...tasks.a, title: 'x' } } }, false, [['a'], ['c']]],
    [
      'a task outside the view unstarred',
      { tasks: { ...tasks, b: { ...tasks.b, important: false } } },
      false,
      [['a'], ['c']],
    ],
    ['a task put in Today', { tasks: { ...tasks, b: { ...tasks.b, my_day_on: TODAY } } }, true, [['a', 'b'], ['c']]],
    [
      'a task completed',
      { tasks: { ...tasks, a: { ...tasks.a, completed_at: '2025-03-12T10:00:00.000Z' } } },
      true,
      [[], ['c', 'a']],
    ],
    ['a move in the order', { tasks: { ...tasks, a: { ...tasks.a, position: 5 } } }, true, [['a'], ['c']]],
    [
      'a new task',
      { tasks: { ...tasks, d: taskRecord('d', { my_day_on: TODAY, position: 3 }) } },
      true,
      [['a', 'd'], ['c']],
    ],
    [
      'the lists',
      { lists: { ...lists, work: { ...lists.work, deleted_at: '2025-03-12T10:00:00.000Z' } } },
      true,
      [['a'], []],
    ],
    ['the user', { userId: 'someone else' }, true, [['a'], ['c']]],
    ['the day', { today: '2025-03-13' }, true, [[], []]],
  ])('after %s', (_name, change, filtered, after) => {
    const { views, filter } = cache();
    const before = views.rows(tasks, today, ME, lists, TODAY);
    const now = views.rows(
      change.tasks ?? tasks,
      today,
      change.userId ?? ME,
      change.lists ?? lists,
      change.today ?? TODAY,
    );
    expect(filter).toHaveBeenCalledTimes(filtered ? 2 : 1);
    expect(ids(now)).toEqual(after);
    // The same rows object while the same tasks stand in the same order.
    expect(now === before).toBe(JSON.stringify(after) === JSON.stringify(ids(before)));
  });

  it('looks at a changed view anew when it is shown again, and at the changed tasks only once kept', () => {
    const { views, filter } = cache();
    views.rows(tasks, today, ME, lists, TODAY);
    views.rows(tasks, starred, ME, lists, TODAY);
    const retitled = { ...tasks, b: { ...tasks.b, title: 'x' } };
    const unstarred = { ...retitled, b: { ...retitled.b, important: false } };
    // Shown again after a title changed: kept without filtering.
    expect(ids(views.rows(retitled, today, ME, lists, TODAY))).toEqual([['a'], ['c']]);
    expect(filter).toHaveBeenCalledTimes(2);
    // Starred after its only task lost its star: filtered again.
    expect(ids(views.rows(unstarred, starred, ME, lists, TODAY))).toEqual([[], []]);
    expect(filter).toHaveBeenCalledTimes(3);
  });

  it('forgets the view shown longest ago beyond its limit', () => {
    const { views, filter } = cache(2);
    views.rows(tasks, today, ME, lists, TODAY);
    views.rows(tasks, starred, ME, lists, TODAY);
    views.rows(tasks, today, ME, lists, TODAY);
    views.rows(tasks, home, ME, lists, TODAY);
    expect(filter).toHaveBeenCalledTimes(3);
    views.rows(tasks, today, ME, lists, TODAY);
    expect(filter).toHaveBeenCalledTimes(3);
    views.rows(tasks, starred, ME, lists, TODAY);
    expect(filter).toHaveBeenCalledTimes(4);
  });
});
