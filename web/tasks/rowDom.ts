// Task rows built outside React: a view switch mounts thousands of rows, and
// React's work per element and attribute (and its teardown of each removed
// element) cost more than the rows' own markup. Each row is cloned from a
// template and filled with text nodes (no HTML strings), then patched in
// place when its record changes, so a focused check or star keeps the focus.
// Rows are kept by task id while they are shown, so a row that changes block
// moves its element instead of being built again.
//
// PROTOTYPE: the row's avatar is drawn from the profiles at the time of
// drawing and does not follow later profile changes.
import { getState, type List, type RecordMap, type Task } from '../store';
import { avatarColorFor, initialsColorOn, initialsOf } from '../frame/Avatar';
import { iconBefore } from './RowIcon';
import { dueLabel, isOverdue } from './views';
import type { StepCount } from './TaskRow';

/** What a row is drawn from; a row is patched when one of these is a new value. */
export interface RowInput {
  task: Task;
  selected: boolean;
  names: RecordMap<List> | null;
  steps: StepCount | undefined;
  userId: string;
  today: string;
  instructions: string | null;
  dragging: boolean;
}

interface Row {
  li: HTMLLIElement;
  check: HTMLButtonElement;
  title: HTMLElement;
  meta: HTMLElement;
  star: HTMLButtonElement;
  drawn: RowInput | null;
}

const checkOff = `check ${iconBefore('check')}`;
const checkOn = `check on ${iconBefore('check')}`;
const starOff = `star ${iconBefore('star')}`;
const starOn = `star on ${iconBefore('star-filled')}`;

let template: HTMLLIElement | null = null;

function rowTemplate(): HTMLLIElement {
  if (template) return template;
  const li = document.createElement('li');
  const row = li.appendChild(document.createElement('div'));
  row.className = 'task-row';
  const check = row.appendChild(document.createElement('button'));
  check.type = 'button';
  const body = row.appendChild(document.createElement('div'));
  body.className = 'task-body';
  body.appendChild(document.createElement('div')).className = 'task-title';
  body.appendChild(document.createElement('div')).className = 'task-meta';
  const star = row.appendChild(document.createElement('button'));
  star.type = 'button';
  star.setAttribute('aria-label', 'Star');
  return (template = li);
}

const rows = new Map<string, Row>();

function span(className: string, text: string | null): HTMLSpanElement {
  const s = document.createElement('span');
  if (className) s.className = className;
  if (text !== null) s.textContent = text;
  return s;
}

function namedIcon(name: 'bell' | 'repeat' | 'note', label: string): HTMLSpanElement {
  const s = span(`ri ri-${name}`, null);
  s.setAttribute('role', 'img');
  s.setAttribute('aria-label', label);
  return s;
}

function fillMeta(meta: HTMLElement, { task, names, steps, today }: RowInput): void {
  meta.textContent = '';
  const listName = names ? (names[task.list_id]?.name ?? '') : null;
  if (listName !== null) meta.append(span('', listName));
  if (steps && steps.total > 0) meta.append(span('', `${steps.done} of ${steps.total}`));
  if (listName === null && task.my_day_on === today) meta.append(span(iconBefore('sun'), ' Today'));
  if (task.due_at) {
    const cls =
      isOverdue(task.due_at) && !task.completed_at ? `overdue ${iconBefore('calendar')}` : iconBefore('calendar');
    meta.append(span(cls, ` ${dueLabel(task.due_at)}`));
  }
  if (task.remind_at) meta.append(namedIcon('bell', 'Reminder'));
  if (task.recurrence) meta.append(namedIcon('repeat', 'Repeats'));
  if (task.notes) meta.append(namedIcon('note', 'Notes'));
}

function avatar(userId: string, me: string): HTMLSpanElement {
  const profile = getState().profiles[userId];
  const label = profile?.display_name?.trim() || profile?.email || (userId === me ? 'Me' : undefined) || '?';
  const background = profile?.avatar_color || avatarColorFor(userId);
  const s = span('avatar', initialsOf(label));
  s.title = label;
  s.setAttribute('role', 'img');
  s.setAttribute('aria-label', label);
  s.style.cssText = `width: 24px; height: 24px; font-size: 10.08px; background: ${background}; color: ${initialsColorOn(background)};`;
  return s;
}

function same(a: RowInput, b: RowInput): boolean {
  return (
    a.task === b.task &&
    a.selected === b.selected &&
    a.names === b.names &&
    a.steps === b.steps &&
    a.userId === b.userId &&
    a.today === b.today &&
    a.instructions === b.instructions &&
    a.dragging === b.dragging
  );
}

/** Draws `input` onto `row`, changing only what differs, so that focus stays where it is. */
function draw(row: Row, input: RowInput): void {
  const before = row.drawn;
  if (before && same(before, input)) return;
  const { task, selected, instructions, dragging } = input;
  const done = task.completed_at !== null;
  const { li } = row;
  li.className = [
    'task',
    li.classList.contains('still') && 'still',
    selected && 'selected',
    done && 'done',
    dragging && 'dragging',
  ]
    .filter(Boolean)
    .join(' ');
  // The grip: only in a group that can be dragged, and for open tasks.
  let grip = li.firstElementChild!.classList.contains('drag-grip') ? (li.firstElementChild as HTMLButtonElement) : null;
  if (instructions && !done) {
    if (!grip) {
      grip = document.createElement('button');
      grip.type = 'button';
      grip.className = 'drag-grip';
      grip.setAttribute('aria-roledescription', 'sortable');
      li.prepend(grip);
    }
    grip.setAttribute('aria-label', `Reorder ${task.title}`);
    grip.setAttribute('aria-describedby', instructions);
    if (dragging) grip.setAttribute('aria-pressed', 'true');
    else grip.removeAttribute('aria-pressed');
  } else grip?.remove();
  if (!before || before.task.completed_at !== task.completed_at) {
    row.check.className = done ? checkOn : checkOff;
    row.check.setAttribute('aria-label', done ? 'Mark as not done' : 'Complete');
  }
  if (!before || before.task.title !== task.title) row.title.textContent = task.title;
  if (
    !before ||
    before.task !== task ||
    before.names !== input.names ||
    before.steps !== input.steps ||
    before.today !== input.today
  )
    fillMeta(row.meta, input);
  if (!before || before.task.assignee_id !== task.assignee_id || before.userId !== input.userId) {
    const old = row.star.previousElementSibling;
    if (old?.classList.contains('avatar')) old.remove();
    if (task.assignee_id) row.star.before(avatar(task.assignee_id, input.userId));
  }
  if (!before || before.task.important !== task.important) {
    row.star.className = task.important ? starOn : starOff;
    row.star.setAttribute('aria-pressed', String(task.important));
  }
  row.drawn = input;
}

function build(id: string, still: boolean): Row {
  const li = rowTemplate().cloneNode(true) as HTMLLIElement;
  li.setAttribute('data-sort-id', id);
  if (still) li.className = 'still';
  const inner = li.firstElementChild!;
  const body = inner.children[1];
  return {
    li,
    check: inner.firstElementChild as HTMLButtonElement,
    title: body.firstElementChild as HTMLElement,
    meta: body.lastElementChild as HTMLElement,
    star: inner.lastElementChild as HTMLButtonElement,
    drawn: null,
  };
}

/**
 * Makes `list` hold the rows of `inputs`, in order: rows shown elsewhere
 * move here, new ones are built (with their entry animation only for the
 * first `popping`), changed ones patched.
 */
export function syncRows(list: HTMLElement, inputs: readonly RowInput[], popping: number): void {
  const wanted = inputs.map((input, i) => {
    const { id } = input.task;
    let row = rows.get(id);
    if (!row) rows.set(id, (row = build(id, i >= popping)));
    draw(row, input);
    return row.li;
  });
  const keep = new Set<Element>(wanted);
  const place = new Map<Element, number>();
  for (const el of [...list.children]) {
    if (keep.has(el)) place.set(el, place.size);
    else el.remove();
  }
  // As React places keyed children: a row stays where it is while the rows
  // before it keep their order, so one row moved moves one element.
  let last = -1;
  const moved = wanted.map((li) => {
    const at = place.get(li);
    if (at === undefined || at < last) return true;
    last = at;
    return false;
  });
  let next: Element | null = null;
  for (let i = wanted.length - 1; i >= 0; i--) {
    if (moved[i]) list.insertBefore(wanted[i], next);
    next = wanted[i];
  }
}

/** Forgets rows no longer in the page; called once the pane's rows are all placed. */
export function forgetDetachedRows(): void {
  for (const [id, row] of rows) if (!row.li.isConnected) rows.delete(id);
}

/** The task id of the row an event landed in, and what in it: the check, the star or the row itself. */
export function rowTarget(target: EventTarget | null): { id: string; part: 'check' | 'star' | 'grip' | 'row' } | null {
  if (!(target instanceof Element)) return null;
  const li = target.closest<HTMLElement>('li.task');
  const id = li?.getAttribute('data-sort-id');
  if (!id) return null;
  const button = target.closest('button');
  const part =
    button && li!.contains(button)
      ? button.classList.contains('check')
        ? 'check'
        : button.classList.contains('star')
          ? 'star'
          : button.classList.contains('drag-grip')
            ? 'grip'
            : 'row'
      : 'row';
  return { id, part };
}
