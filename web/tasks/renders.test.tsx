// @vitest-environment jsdom
// What a change draws again in the task list pane: only the rows whose
// record changed, and nothing of the list for typing in the add field; and in
// the sidebar, nothing of its list groups for a view switch.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTask, getState, setState, updateList, updateTask, type Profile } from '../store';
import { freshStore } from '../store/testing';
import { OTHER_USER, USER, byId, listRecord, taskRecord } from '../test/records';
import type { Selection } from '../frame/selection';
import { ShowDonePrefix, TaskListPane } from './TaskListPane';
import { Sidebar } from './Sidebar';
import { typeInto } from '../test/typeInto';

const rowRenders = new Map<string, number>();
let listRenders = 0;

vi.mock('./Sortable', async (importOriginal) => {
  const original = await importOriginal<typeof import('./Sortable')>();
  return {
    ...original,
    SortableList: (props: Parameters<typeof original.SortableList>[0]) => {
      listRenders++;
      return original.SortableList(props);
    },
  };
});

// Every draw of a row, counted by its task: the rows whose elements a step
// added or changed (rows are drawn outside React).
let observer: MutationObserver;
function tally(records: MutationRecord[]): void {
  const touched = new Set<string>();
  const note = (node: Node | null) => {
    const li = node instanceof Element ? node.closest('li.task') : (node?.parentElement?.closest('li.task') ?? null);
    const id = li?.getAttribute('data-sort-id');
    if (id) touched.add(id);
  };
  for (const r of records) {
    if (r.type === 'childList' && r.target instanceof Element && !r.target.closest('li.task'))
      r.addedNodes.forEach(note);
    else note(r.target);
  }
  for (const id of touched) rowRenders.set(id, (rowRenders.get(id) ?? 0) + 1);
}
/** `act`, noting the rows it drew. */
function step(fn: () => void): void {
  act(fn);
  tally(observer.takeRecords());
}

// Every draw of a block of rows follows its records' changes.
let blockRenders = 0;
vi.mock('./useTaskChanges', async (importOriginal) => {
  const original = await importOriginal<typeof import('./useTaskChanges')>();
  return {
    ...original,
    useTaskChanges: (...args: Parameters<typeof original.useTaskChanges>) => {
      blockRenders++;
      return original.useTaskChanges(...args);
    },
  };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const pane = (sel: Selection) => (
  <TaskListPane sel={sel} selectedTask={null} onSelectTask={() => {}} onShare={() => {}} />
);

let root: Root;
let host: HTMLDivElement;
const ids = Array.from({ length: 40 }, (_, i) => `t${i}`);

beforeEach(() => {
  freshStore({
    userId: USER,
    lists: byId(listRecord('home', { name: 'Home' }), listRecord('work', { name: 'Work', position: 2 })),
    tasks: byId(...ids.map((id, i) => taskRecord(id, { position: i }))),
    subtasks: {},
    members: [],
    profiles: {},
    orgs: {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(pane({ kind: 'list', id: 'home' })));
  observer = new MutationObserver(() => {});
  observer.observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
  rowRenders.clear();
  listRenders = 0;
  blockRenders = 0;
});
afterEach(() => {
  observer.disconnect();
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
});

const drawn = () => Object.fromEntries(rowRenders);

function show(sel: Selection) {
  act(() => root.render(pane(sel)));
  observer.takeRecords();
  rowRenders.clear();
  listRenders = 0;
  blockRenders = 0;
}

/** Many tasks in one store write (one write each costs seconds on a busy machine). */
function addTasks(list: string, count: number): void {
  const tasks = Array.from({ length: count }, (_, i) => taskRecord(`w${i}`, { list_id: list, position: i }));
  act(() => setState({ tasks: { ...getState().tasks, ...byId(...tasks) } }));
}

describe('task list pane renders', () => {
  it('draws only the changed row for a change to its record', () => {
    step(() => updateTask('t7', { title: 'Renamed' }));
    step(() => updateTask('t7', { important: true }));
    expect(drawn()).toEqual({ t7: 2 });
    expect(listRenders).toBe(0);
    expect(blockRenders).toBe(0);
    expect(host.querySelectorAll('li.task .task-title')[7].textContent).toBe('Renamed');
  });

  it('draws no row for typing in the add field', () => {
    const input = host.querySelector<HTMLInputElement>('form.add-task input')!;
    typeInto(input, 'New');
    tally(observer.takeRecords());
    expect(drawn()).toEqual({});
    expect(listRenders).toBe(0);
  });

  it("shows a task's new list in a smart view, drawing that row only", () => {
    show({ kind: 'smart', view: 'all' });
    step(() => updateTask('t5', { list_id: 'work' }));
    expect(drawn()).toEqual({ t5: 1 });
    const meta = [...host.querySelectorAll('li.task')].map((li) => li.querySelector('.task-meta')!.textContent);
    expect([meta[4], meta[5]]).toEqual(['Home', 'Work']);
  });

  it('keeps the rows of tasks in both views when switching between a sortable view and Scheduled', () => {
    act(() => {
      for (const id of ['t1', 't2', 't3']) updateTask(id, { due_at: `2025-03-1${id[1]}T12:00:00.000Z` });
    });
    const rowOf = (title: string) =>
      [...host.querySelectorAll('li.task')].find((li) => li.querySelector('.task-title')!.textContent === title)!;
    const before = rowOf('t2');
    expect(before.querySelector('.drag-grip')).not.toBeNull();
    show({ kind: 'smart', view: 'planned' });
    expect(rowOf('t2')).toBe(before);
    expect(host.querySelectorAll('li.task')).toHaveLength(3);
    expect(host.querySelector('.drag-grip')).toBeNull();
    show({ kind: 'list', id: 'home' });
    expect(rowOf('t2')).toBe(before);
    const grip = before.querySelector('.drag-grip')!;
    expect(grip).not.toBeNull();
    // Described by the group's instructions, still in the page after a view without grips.
    expect(document.getElementById(grip.getAttribute('aria-describedby')!)?.textContent).toMatch(
      /press Space or Enter/,
    );
  });

  it('draws the list again, but only the new row, when a task is added or moved', () => {
    let added = '';
    step(() => void (added = createTask('home', 'First')));
    expect(drawn()).toEqual({ [added]: 1 });
    rowRenders.clear();
    step(() => updateTask('t3', { position: 100 }));
    expect(drawn()).toEqual({ t3: 1 });
    expect([...host.querySelectorAll('li.task .task-title')].at(-1)!.textContent).toBe('t3');
  });

  it('draws only the blocks a moved row leaves and joins', () => {
    // 250 rows: blocks of 50.
    addTasks('work', 250);
    show({ kind: 'list', id: 'work' });
    const order = () => [...host.querySelectorAll('li.task')].map((li) => li.getAttribute('data-sort-id')!);
    const [first, ...rest] = order();
    step(() => updateTask(first, { position: getState().tasks[rest.at(-1)!].position + 1 }));
    expect(order()).toEqual([...rest, first]);
    expect(drawn()).toEqual({ [first]: 1 });
    expect(blockRenders).toBe(2);
  });

  it("keeps the focus on a row's check or star across a change of that row", () => {
    const [check, star] = ['button.check', 'button.star'].map((q) => host.querySelectorAll<HTMLButtonElement>(q)[2]);
    star.focus();
    step(() => star.click());
    expect(document.activeElement).toBe(star);
    expect(star.getAttribute('aria-pressed')).toBe('true');
    check.focus();
    step(() => updateTask('t2', { title: 'Renamed', notes: 'n', important: false }));
    expect(document.activeElement).toBe(check);
    expect(star.getAttribute('aria-pressed')).toBe('false');
    expect(drawn()).toEqual({ t2: 2 });
  });

  // 150 tasks in Work: blocks of 50.
  const lastPosition = (list: string) =>
    Math.max(...Object.values(getState().tasks).flatMap((t) => (t.list_id === list ? [t.position] : [])));
  it.each([
    ['moves within its block', 'home', true, (id: string) => updateTask(id, { position: 4.5 })],
    ['moves to another block', 'work', false, (id: string) => updateTask(id, { position: lastPosition('work') + 1 })],
    [
      'is completed and moves to the completed tasks',
      'home',
      false,
      (id: string) => updateTask(id, { completed_at: '2025-03-12T09:00:00.000Z' }),
    ],
  ])('keeps the focus on a row that %s', (_, list, sameBlock, move) => {
    localStorage.setItem(`${ShowDonePrefix}home`, '1');
    addTasks('work', 150);
    // Away and back, so that the pane reads the completed tasks' shown state again.
    show({ kind: 'smart', view: 'all' });
    show({ kind: 'list', id: list });
    const row = host.querySelectorAll('li.task')[2];
    const [id, block] = [row.getAttribute('data-sort-id')!, row.closest('li.task-block')];
    const star = row.querySelector<HTMLButtonElement>('button.star')!;
    star.focus();
    step(() => move(id));
    expect(host.querySelector(`li.task[data-sort-id="${id}"]`)).toBe(row);
    expect(row.closest('li.task-block') === block).toBe(sameBlock);
    expect(document.activeElement).toBe(star);
  });

  it("follows the assignee's profile on that row only", () => {
    const label = () => host.querySelector('[data-sort-id="t4"] .avatar')!.getAttribute('aria-label');
    step(() => updateTask('t4', { assignee_id: OTHER_USER }));
    expect(label()).toBe('?');
    rowRenders.clear();
    const profile = (display_name: string) => ({ [OTHER_USER]: { id: OTHER_USER, display_name } as Profile });
    step(() => setState({ profiles: profile('Ada Lovelace') }));
    expect(label()).toBe('Ada Lovelace');
    step(() => setState({ profiles: { ...getState().profiles, [USER]: { id: USER, display_name: 'Me' } as Profile } }));
    step(() => setState({ profiles: profile('Countess Lovelace') }));
    expect(label()).toBe('Countess Lovelace');
    expect(drawn()).toEqual({ t4: 2 });
  });

  it('keeps the rows of two panes in one page apart', () => {
    const other = document.createElement('div');
    document.body.append(other);
    const second = createRoot(other);
    act(() => second.render(pane({ kind: 'list', id: 'home' })));
    try {
      step(() => updateTask('t3', { title: 'Renamed', position: 100 }));
      for (const pane of [host, other]) {
        const rows = [...pane.querySelectorAll('li.task')];
        expect(rows.map((li) => li.getAttribute('data-sort-id'))).toEqual([...ids.filter((id) => id !== 't3'), 't3']);
        expect(rows.at(-1)!.querySelector('.task-title')!.textContent).toBe('Renamed');
      }
    } finally {
      act(() => second.unmount());
      other.remove();
    }
  });
});

describe('sidebar renders', () => {
  it('switches the active entry without drawing the list groups, which draw again for a change of their lists', () => {
    const other = document.createElement('div');
    document.body.append(other);
    const side = createRoot(other);
    const noop = () => {};
    const draw = (sel: Selection) => act(() => side.render(<Sidebar sel={sel} onSelect={noop} onShare={noop} />));
    // The one highlighted entry, by its class and by its state for assistive technology alike.
    const active = () => {
      const current = [...other.querySelectorAll('[aria-current="page"]')];
      const highlighted = [...other.querySelectorAll('.nav-item.active')];
      expect(highlighted).toEqual(current);
      return current.map((el) => el.querySelector('.label')?.textContent).join(', ');
    };
    try {
      draw({ kind: 'smart', view: 'myday' });
      listRenders = 0;
      const switches: [Selection, string][] = [
        [{ kind: 'smart', view: 'important' }, 'Starred'],
        [{ kind: 'list', id: 'work' }, 'Work'],
        [{ kind: 'list', id: 'home' }, 'Home'],
        [{ kind: 'smart', view: 'all' }, 'All tasks'],
        [{ kind: 'smart', view: 'planned' }, 'Scheduled'],
        [{ kind: 'list', id: 'gone' }, ''],
        [{ kind: 'list', id: 'work' }, 'Work'],
        [{ kind: 'smart', view: 'myday' }, 'Today'],
      ];
      for (const [sel, label] of switches) {
        draw(sel);
        expect(active()).toBe(label);
      }
      step(() => updateTask('t1', { title: 'Renamed' }));
      expect(listRenders).toBe(0);
      step(() => updateList('work', { name: 'Office' }));
      expect(listRenders).toBeGreaterThan(0);
      expect([...other.querySelectorAll('.nav-row .label')].map((el) => el.textContent)).toEqual(['Home', 'Office']);
    } finally {
      act(() => side.unmount());
      other.remove();
    }
  });
});
