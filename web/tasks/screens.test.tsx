// @vitest-environment jsdom
import { act, useState, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalUserId, getState, updateTask, type List, type ListMember, type Task } from '../store';
import { freshStore } from '../store/testing';
import { AT, OTHER_USER, USER, listRecord, taskRecord } from '../test/records';
import type { Selection } from '../frame/selection';
import { ContextMenuHost, getOpenContextMenu, openContextMenu } from './ContextMenu';
import { InlineEdit } from './InlineEdit';
import { Sidebar } from './Sidebar';
import { TaskListPane } from './TaskListPane';
import { installCreateOrg } from './services';
import { typeInto } from '../test/typeInto';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const list = (id: string, position = 1, fields: Partial<List> = {}) => listRecord(id, { position, ...fields });
const task = taskRecord;

function store(fields: { userId?: string; lists?: List[]; tasks?: Task[]; members?: ListMember[]; orgs?: object }) {
  const byId = <T extends { id: string }>(xs: T[] = []) => Object.fromEntries(xs.map((x) => [x.id, x]));
  freshStore({
    userId: fields.userId ?? USER,
    lists: byId(fields.lists),
    tasks: byId(fields.tasks),
    subtasks: {},
    members: fields.members ?? [],
    profiles: {},
    orgs: fields.orgs ?? {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

let root: Root;
let host: HTMLDivElement;
function render(node: ReactNode) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root.render(node));
}
beforeEach(() => {
  vi.spyOn(window, 'confirm').mockReturnValue(false);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
});

const texts = (selector: string) => [...host.querySelectorAll(selector)].map((el) => el.textContent);
const press = (el: Element, key: string) =>
  act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));

const type = typeInto;

describe('InlineEdit', () => {
  function edit(value = 'Groceries') {
    const onSave = vi.fn();
    const onDone = vi.fn();
    render(<InlineEdit value={value} onSave={onSave} onDone={onDone} />);
    return { input: host.querySelector('input')!, onSave, onDone };
  }

  it.each([
    ['Enter saves the trimmed text', '  Food  ', 'Enter', ['Food']],
    ['Escape saves nothing', 'Food', 'Escape', []],
    ['a blank text saves nothing', '   ', 'Enter', []],
    ['the same text with spaces saves nothing', ' Groceries ', 'Enter', []],
  ])('%s', (_name, text, key, saved) => {
    const { input, onSave, onDone } = edit();
    type(input, text);
    press(input, key);
    // The loss of focus that follows counts no more.
    act(() => input.blur());
    expect(onSave.mock.calls.map((c) => c[0])).toEqual(saved);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('takes the focus with its text selected, limits typing to 120 characters and shows a longer name whole', () => {
    const long = 'x'.repeat(130);
    const { input } = edit(long);
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 130]);
    expect(input.maxLength).toBe(120);
    expect(input.value).toBe(long);
  });

  it('keeps its key presses and clicks from the row around it', () => {
    const onRow = vi.fn();
    render(
      <div onKeyDown={onRow} onClick={onRow} onMouseDown={onRow}>
        <InlineEdit value="a" onSave={() => {}} onDone={() => {}} />
      </div>,
    );
    const input = host.querySelector('input')!;
    press(input, ' ');
    act(() => input.click());
    act(() => void input.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onRow).not.toHaveBeenCalled();
  });
});

describe('Sidebar', () => {
  const noop = () => {};
  const today: Selection = { kind: 'smart', view: 'myday' };

  it('groups lists under "My lists" and each organisation by locale-aware name, lists by position', () => {
    store({
      lists: [
        list('b-personal', 2),
        list('a-personal', 1),
        list('orphan', 0, { org_id: 'gone-org' }),
        list('beta-2', 2, { org_id: 'o2' }),
        list('beta-1', 1, { org_id: 'o2' }),
        list('dead', 3, { deleted_at: AT }),
      ],
      orgs: { o2: { id: 'o2', name: 'Beta', created_by: USER }, o1: { id: 'o1', name: 'alpha', created_by: USER } },
    });
    render(<Sidebar sel={today} onSelect={noop} onShare={noop} />);
    expect(texts('.nav-scroll > .nav-group > .nav-row .label')).toEqual(['orphan', 'a-personal', 'b-personal']);
    expect(texts('.org-heading')).toEqual([' alpha', ' Beta']);
    const groups = [...host.querySelectorAll('.org-group')].map((g) =>
      [...g.querySelectorAll('.label')].map((l) => l.textContent),
    );
    expect(groups).toEqual([[], ['beta-1', 'beta-2']]);
    // An organisation without lists still offers "New list".
    expect(host.querySelectorAll('.org-group')[0].querySelector('input[placeholder="New list"]')).not.toBeNull();
  });

  it('counts open tasks only, and shows no badge for none', () => {
    store({
      lists: [list('home', 1)],
      tasks: [
        task('a', { important: true }),
        task('b', { important: true, completed_at: AT }),
        task('c', { list_id: 'missing', important: true }),
      ],
    });
    render(<Sidebar sel={today} onSelect={noop} onShare={noop} />);
    const count = (cls: string) => host.querySelector(`.${cls} .count`)?.textContent ?? null;
    expect([count('smart-important'), count('smart-all'), count('smart-myday')]).toEqual(['1', '1', null]);
    // A change that moves no count, then one that moves them.
    act(() => void updateTask('a', { title: 'renamed' }));
    expect([count('smart-important'), count('smart-all')]).toEqual(['1', '1']);
    act(() => void updateTask('b', { completed_at: null }));
    expect([count('smart-important'), count('smart-all')]).toEqual(['2', '2']);
    act(() => void updateTask('a', { completed_at: AT }));
    expect([count('smart-important'), count('smart-all')]).toEqual(['1', '1']);
  });

  it('marks lists shared when someone else owns them or they have a member row', () => {
    store({
      lists: [list('own', 1), list('theirs', 2, { owner_id: OTHER_USER }), list('withMember', 3)],
      members: [{ list_id: 'withMember', user_id: OTHER_USER, role: 'editor' }],
    });
    render(<Sidebar sel={today} onSelect={noop} onShare={noop} />);
    const icons = [...host.querySelectorAll('.nav-scroll .nav-item svg')].map((svg) => svg.getAttribute('class'));
    expect(icons.map((c) => (c?.includes('users') ? 'shared' : 'own'))).toEqual(['own', 'shared', 'shared']);
  });

  it('starts a rename on double click only where the user may rename', () => {
    store({
      lists: [list('mine', 1), list('viewed', 2, { owner_id: OTHER_USER })],
      members: [{ list_id: 'viewed', user_id: USER, role: 'viewer' }],
    });
    render(<Sidebar sel={today} onSelect={noop} onShare={noop} />);
    const rowOf = (name: string) => [...host.querySelectorAll('.nav-row')].find((r) => r.textContent?.includes(name))!;
    act(() => void rowOf('viewed').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(host.querySelector('input.inline-edit')).toBeNull();
    act(() => void rowOf('mine').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    const input = host.querySelector<HTMLInputElement>('input.inline-edit')!;
    type(input, 'Renamed');
    press(input, 'Enter');
    expect(getState().lists.mine.name).toBe('Renamed');
    expect(host.querySelector('input.inline-edit')).toBeNull();
  });

  it('offers "New organization" only while signed in and shows why a creation failed', async () => {
    store({ userId: LocalUserId, lists: [list('home', 1, { owner_id: LocalUserId })] });
    render(<Sidebar sel={today} onSelect={noop} onShare={noop} />);
    expect(host.querySelector('input[placeholder="New organization"]')).toBeNull();
    act(() => root.unmount());

    store({ lists: [list('home', 1)] });
    const onSelect = vi.fn();
    installCreateOrg(vi.fn().mockRejectedValueOnce(new Error('Name taken')).mockResolvedValueOnce('org-9'));
    render(<Sidebar sel={today} onSelect={onSelect} onShare={noop} />);
    const input = host.querySelector<HTMLInputElement>('input[placeholder="New organization"]')!;
    const submit = async (name: string) => {
      type(input, name);
      await act(async () => void input.form!.requestSubmit());
    };
    await submit('Acme');
    expect(input.value).toBe('');
    expect(host.querySelector('.sidebar-foot .error')?.textContent).toBe('Name taken');
    expect(onSelect).not.toHaveBeenCalled();
    await submit('Acme 2');
    expect(host.querySelector('.sidebar-foot .error')).toBeNull();
    expect(onSelect).toHaveBeenCalledWith({ kind: 'org', id: 'org-9' });
  });
});

describe('TaskListPane', () => {
  const pane = (sel: Selection) => (
    <TaskListPane sel={sel} selectedTask={null} onSelectTask={() => {}} onShare={() => {}} />
  );

  it('without a live list offers no form, only the hint', () => {
    store({ lists: [list('old', 1, { deleted_at: AT })] });
    render(pane({ kind: 'smart', view: 'myday' }));
    expect(host.querySelector('form.add-task')).toBeNull();
    expect(texts('p.empty')).toEqual(['Create a list in the sidebar to start adding tasks.']);
    expect(host.querySelector('.empty-state')).toBeNull();
  });

  it('with only completed tasks shows the Completed toggle but no empty-state text, and remembers it per view', () => {
    store({ lists: [list('home', 1)], tasks: [task('done', { completed_at: AT })] });
    render(pane({ kind: 'list', id: 'home' }));
    expect(host.querySelector('.empty-state')).toBeNull();
    const toggle = host.querySelector<HTMLButtonElement>('.completed-toggle')!;
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    act(() => toggle.click());
    expect(localStorage.getItem('quillet.showDone.home')).toBe('1');
    expect(texts('ul[aria-label="Completed tasks"] .task-title')).toEqual(['done']);
  });

  it('shows no rename or options to a viewer, but the share button and the form', () => {
    store({
      lists: [list('viewed', 1, { owner_id: OTHER_USER })],
      members: [{ list_id: 'viewed', user_id: USER, role: 'viewer' }],
    });
    render(pane({ kind: 'list', id: 'viewed' }));
    expect(host.querySelector('h1')!.className).toBe('');
    expect(host.querySelector('[aria-label="List options"]')).toBeNull();
    expect(host.querySelector('.share-btn')).not.toBeNull();
    expect(host.querySelector('form.add-task')).not.toBeNull();
    // Owner and one member: two avatars.
    expect(host.querySelectorAll('.share-btn .avatar')).toHaveLength(2);
  });

  it("presses on a row's check and star without selecting the row", () => {
    store({ lists: [list('home', 1)], tasks: [task('t')] });
    const onSelectTask = vi.fn();
    render(
      <TaskListPane
        sel={{ kind: 'list', id: 'home' }}
        selectedTask={null}
        onSelectTask={onSelectTask}
        onShare={() => {}}
      />,
    );
    act(() => host.querySelector<HTMLButtonElement>('li.task .star')!.click());
    act(() => host.querySelector<HTMLButtonElement>('li.task .check')!.click());
    expect(onSelectTask).not.toHaveBeenCalled();
    expect(getState().tasks.t).toMatchObject({ important: true });
    expect(getState().tasks.t.completed_at).not.toBeNull();
  });

  it('opens with the entry animation the rows that may be on screen, and only those', () => {
    const many = Array.from({ length: 100 }, (_, i) => task(`t${i}`, { position: i }));
    store({ lists: [list('home', 1)], tasks: [...many, task('late', { position: 1000, completed_at: AT })] });
    render(pane({ kind: 'list', id: 'home' }));
    const still = () => [...host.querySelectorAll('li.task')].map((li) => li.classList.contains('still'));
    // Rows far below the bottom of the window skip it; the first screenful does not.
    expect(still().slice(0, 15)).toEqual(Array(15).fill(false));
    expect(still().slice(-20)).toEqual(Array(20).fill(true));
    const before = still();

    // Scrolled down, a row appearing there is on screen; the rows already shown keep theirs.
    const main = host.querySelector('main')!;
    Object.defineProperty(main, 'scrollTop', { configurable: true, value: 100 * 60 });
    act(() => void main.dispatchEvent(new Event('scroll')));
    act(() => void updateTask('late', { completed_at: null }));
    expect([...host.querySelectorAll('li.task .task-title')].at(-1)!.textContent).toBe('late');
    expect(still()).toEqual([...before, false]);
  });
});

describe('after midnight', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // The sidebar and the pane side by side, as the layout puts them.
  function Screens() {
    const [sel, setSel] = useState<Selection>({ kind: 'smart', view: 'myday' });
    return (
      <>
        <Sidebar sel={sel} onSelect={setSel} onShare={() => {}} />
        <TaskListPane sel={sel} selectedTask={null} onSelectTask={() => {}} onShare={() => {}} />
      </>
    );
  }

  it("counts and lists the new day at the next render, with the rows' labels", () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 12, 23, 59));
    const noon13 = new Date(2025, 2, 13, 12).toISOString();
    store({
      lists: [list('home', 1)],
      tasks: [
        task('yesterday-1', { my_day_on: '2025-03-12', position: 1 }),
        task('yesterday-2', { my_day_on: '2025-03-12', position: 2 }),
        task('due-13', { due_at: noon13, position: 3 }),
      ],
    });
    render(<Screens />);
    const todayCount = () => host.querySelector('.smart-myday .count')?.textContent ?? null;
    const rowMeta = (title: string) =>
      [...host.querySelectorAll('li.task')]
        .find((li) => li.querySelector('.task-title')!.textContent === title)!
        .querySelector('.task-meta')!.textContent;
    expect([todayCount(), texts('main .task-title')]).toEqual(['2', ['yesterday-1', 'yesterday-2']]);
    act(() => host.querySelector<HTMLButtonElement>('.smart-all')!.click());
    expect(rowMeta('due-13')).toContain('Tomorrow');

    // No store change after midnight: the next render alone shows the new day.
    vi.setSystemTime(new Date(2025, 2, 13, 0, 1));
    act(() => host.querySelector<HTMLButtonElement>('.smart-myday')!.click());
    expect([todayCount(), texts('main .task-title')]).toEqual(['1', ['due-13']]);
    expect(rowMeta('due-13')).toContain('Today');
  });
});

describe('ContextMenuHost', () => {
  const items = [{ label: 'Only', onClick: () => {} }];
  const at = { clientX: 10, clientY: 20, preventDefault() {}, stopPropagation() {} };

  it.each([
    ['a scroll anywhere', () => document.body.dispatchEvent(new Event('scroll'))],
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a press outside', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
  ])('closes the menu on %s', (_name, event) => {
    render(<ContextMenuHost />);
    act(() => openContextMenu(at, items));
    expect(texts('.ctx-label')).toEqual(['Only']);
    act(() => void event());
    expect(getOpenContextMenu()).toBeNull();
    expect(host.querySelector('.ctx-menu')).toBeNull();
  });

  it.each([
    [
      'a press inside the menu',
      (menu: Element) => menu.querySelector('.ctx-item')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    ],
    // A long menu in a short window scrolls.
    ['a scroll of the menu itself', (menu: Element) => menu.dispatchEvent(new Event('scroll'))],
  ])('stays open for %s', (_name, event) => {
    render(<ContextMenuHost />);
    act(() => openContextMenu(at, items));
    act(() => void event(host.querySelector('.ctx-menu')!));
    expect(getOpenContextMenu()).not.toBeNull();
  });
});
