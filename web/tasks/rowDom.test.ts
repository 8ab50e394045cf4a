// @vitest-environment jsdom
// A row patched for a change shows exactly what a row built for the new
// record shows, and keeps its buttons (and so the focus on them).
import { describe, expect, it } from 'vitest';
import type { Profile } from '../store';
import { OTHER_USER, USER, byId, listRecord, taskRecord } from '../test/records';
import { RowPool, rowTarget, type RowInput } from './rowDom';
import { todayKey } from './views';

const names = byId(listRecord('home', { name: 'Home' }), listRecord('work', { name: 'Work' }));
const base: RowInput = {
  task: taskRecord('t', { list_id: 'home', title: 'Base' }),
  selected: false,
  names,
  steps: undefined,
  userId: USER,
  profiles: {},
  today: todayKey(),
  instructions: 'how-to-drag',
  dragging: false,
};
const task = (fields: Parameters<typeof taskRecord>[1]) => ({ task: { ...base.task, ...fields } });

const cases: [string, Partial<RowInput>][] = [
  ['title', task({ title: 'Renamed <b>&amp;' })],
  ['completed', task({ completed_at: '2025-03-12T09:00:00.000Z' })],
  ['starred', task({ important: true })],
  ['due', task({ due_at: '2099-01-01T12:00:00.000Z' })],
  ['overdue', task({ due_at: '2001-01-01T12:00:00.000Z' })],
  ['reminder', task({ remind_at: '2099-01-01T09:00:00.000Z' })],
  ['repeats', task({ recurrence: 'daily' })],
  ['notes', task({ notes: 'n' })],
  ['in Today, in a list', { ...task({ my_day_on: todayKey() }), names: null }],
  ['another list', task({ list_id: 'work' })],
  ['steps', { steps: { done: 1, total: 3 } }],
  ['assigned to me', task({ assignee_id: USER })],
  [
    'assigned, with a profile',
    {
      ...task({ assignee_id: OTHER_USER }),
      profiles: { [OTHER_USER]: { id: OTHER_USER, display_name: 'Ada Lovelace' } as Profile },
    },
  ],
  [
    'every part of the meta line, in a list',
    {
      ...task({
        my_day_on: todayKey(),
        due_at: '2001-01-01T12:00:00.000Z',
        remind_at: '2099-01-01T09:00:00.000Z',
        recurrence: 'daily',
        notes: 'n',
      }),
      steps: { done: 0, total: 2 },
      names: null,
    },
  ],
  ['a due date, shown in a list', { ...task({ due_at: '2099-01-01T12:00:00.000Z', notes: 'n' }), names: null }],
  ['selected', { selected: true }],
  ['dragging', { dragging: true }],
  ['not draggable', { instructions: null }],
];

// Every row below has a task id of its own, so one pool holds them all.
const pool = new RowPool();
let n = 0;
/** A list holding one row drawn from `inputs` in turn, with a task id of its own. */
function drawn(...inputs: RowInput[]): HTMLUListElement {
  const id = `row${n++}`;
  const list = document.createElement('ul');
  for (const input of inputs) pool.sync(list, [{ ...input, task: { ...input.task, id } }], 1);
  return list;
}
const html = (list: HTMLUListElement) => list.innerHTML.replace(/row\d+/g, 'ID');

describe('task rows drawn outside React', () => {
  it.each(cases)('patches a row for a change of %s as if built anew, and back', (_, change) => {
    const changed = { ...base, ...change };
    const list = drawn(base);
    const [check, star] = [list.querySelector('.check'), list.querySelector('.star')];
    expect(html(drawn(base, changed))).toBe(html(drawn(changed)));
    pool.sync(
      list,
      [{ ...changed, task: { ...changed.task, id: list.firstElementChild!.getAttribute('data-sort-id')! } }],
      1,
    );
    expect(html(list)).toBe(html(drawn(changed)));
    expect([list.querySelector('.check'), list.querySelector('.star')]).toEqual([check, star]);
    expect(html(drawn(changed, base))).toBe(html(drawn(base)));
  });

  // A row going back and forth between views: a list (no list names) and a
  // smart view, a sortable view (a grip) and Scheduled, with its record
  // changed while it was away. At every step it shows what a new row shows.
  const inList = { names: null };
  const fixed = { instructions: null };
  const due = task({ due_at: '2099-01-01T12:00:00.000Z', my_day_on: todayKey() });
  it.each<[string, Partial<RowInput>[]]>([
    ['a smart view and a list, in turn', [{}, inList, {}, inList, {}]],
    ['a list and a smart view, in turn', [inList, {}, inList, {}]],
    ['a change while in the other kind of view', [{}, inList, due, { ...due, ...inList }, {}, inList]],
    ['other lists names meanwhile', [{}, inList, { names: { ...names } }, inList]],
    ['sortable and fixed, in turn', [{}, fixed, {}, fixed, {}]],
    ['renamed while fixed', [{}, fixed, task({ title: 'Renamed' }), fixed]],
    ['dragged, then fixed', [{ dragging: true }, fixed, {}, { dragging: true }]],
    ['another group', [{}, fixed, { instructions: 'other-group' }]],
    ['a list, then Scheduled', [inList, { ...due, ...fixed }, inList, { ...due, ...fixed }]],
  ])('patches a row taken through %s as if built anew at each step', (_, steps) => {
    const inputs = steps.map((change) => ({ ...base, ...change }));
    for (let i = 1; i <= inputs.length; i++)
      expect(html(drawn(...inputs.slice(0, i)))).toBe(html(drawn(inputs[i - 1])));
  });

  it('puts texts in as text', () => {
    const list = drawn({ ...base, ...task({ title: '<img src=x onerror=alert(1)>' }) });
    expect(list.querySelector('img')).toBeNull();
    expect(list.querySelector('.task-title')!.textContent).toBe('<img src=x onerror=alert(1)>');
  });

  it("takes an assignee's colour as a colour only", () => {
    const profiles = {
      [OTHER_USER]: { id: OTHER_USER, avatar_color: 'red; background-image: url(https://x.test/a)' } as Profile,
    };
    const list = drawn({ ...base, ...task({ assignee_id: OTHER_USER }), profiles });
    const style = list.querySelector<HTMLElement>('.avatar')!.style;
    expect(style.backgroundImage).toBe('');
    expect(style.width).toBe('24px');
  });

  it.each([
    ['.check', 'check'],
    ['.star', 'star'],
    ['.drag-grip', 'grip'],
    ['.task-title', 'row'],
  ] as const)('finds the row and the part a click on %s landed on', (selector, part) => {
    const list = drawn(base);
    const id = list.firstElementChild!.getAttribute('data-sort-id');
    expect(rowTarget(list.querySelector(selector))).toEqual({ id, part });
  });
});

describe('the pool of a pane', () => {
  const input = (id: string): RowInput => ({ ...base, task: { ...base.task, id } });
  const rowOf = (list: HTMLElement, id: string) => list.querySelector(`[data-sort-id="${id}"]`);

  // A switch: one list leaves with its rows but y, which another list takes
  // (before the old list leaves the page, or out of it once it has left, as
  // when a view's whole list is replaced); w leaves its list. Then a view
  // shows them all again, with x's task still in the store or gone from it.
  it.each([
    ['before', true],
    ['after', true],
    ['before', false],
    ['after', false],
  ] as const)(
    'keeps the rows that left the page for a later view (taken %s their list left, x still stored: %s)',
    (when, stored) => {
      const pane = new RowPool();
      const [old, kept, next] = [0, 1, 2].map(() => document.body.appendChild(document.createElement('ul')));
      pane.sync(old, ['x', 'y', 'z'].map(input), 0);
      pane.sync(kept, ['w'].map(input), 0);
      const [x, y, w] = [rowOf(old, 'x'), rowOf(old, 'y'), rowOf(kept, 'w')];
      const leave = () => {
        old.remove();
        pane.release();
      };
      if (when === 'after') leave();
      pane.sync(next, [input('y')], 0);
      pane.sync(kept, [], 0);
      if (when === 'before') leave();
      const store: Record<string, unknown> = { y: 1, z: 1, w: 1 };
      if (stored) store.x = 1;
      pane.settle(store, () => Object.keys(store).length);
      pane.sync(next, ['x', 'y', 'w'].map(input), 0);
      expect(rowOf(next, 'y')).toBe(y);
      expect(rowOf(next, 'w')).toBe(w);
      expect(rowOf(next, 'x') === x).toBe(stored);
      expect([...next.children].map((li) => li.getAttribute('data-sort-id'))).toEqual(['x', 'y', 'w']);
      document.body.textContent = '';
    },
  );
});
