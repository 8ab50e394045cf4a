// Task rows built outside React: a view switch mounts thousands of rows, and
// React's work per element and attribute (and its teardown of each removed
// element) cost more than the rows' own markup. Each row is cloned from a
// template and filled with text nodes (no HTML strings), then patched in
// place when its record changes, so a focused check or star keeps the focus.
// Rows are kept by task id while they are shown, in a pool of the pane's own
// (so two panes in one page never take each other's rows), and a row that
// changes block moves its element instead of being built again.
import type { AppState, List, RecordMap, Task } from '../store';
import { avatarLook, initialsColorOn, initialsOf } from '../frame/Avatar';
import { iconBefore } from './RowIcon';
import { dueOf } from './views';

export interface StepCount {
  done: number;
  total: number;
}

/** What a row is drawn from; a row is patched when one of these is a new value. */
export interface RowInput {
  task: Task;
  selected: boolean;
  names: RecordMap<List> | null;
  steps: StepCount | undefined;
  userId: string;
  /** For the assignee's avatar. */
  profiles: AppState['profiles'];
  today: string;
  instructions: string | null;
  dragging: boolean;
}

interface Row {
  li: HTMLLIElement;
  grip: HTMLButtonElement | null;
  check: HTMLButtonElement;
  title: HTMLElement;
  meta: HTMLElement;
  star: HTMLButtonElement;
  drawn: RowInput | null;
  // What a row shows in one kind of view and not the other, kept while it is
  // out of the row: rows go back and forth between lists (no list names, a
  // grip) and smart views (list names, Scheduled without grips), and putting
  // the kept part back costs less than emptying and refilling it.
  /** The meta line last shown in the other kind of view, and what it was drawn from. */
  otherMeta: HTMLElement | null;
  otherMetaDrawn: RowInput | null;
  /** The grip last taken out, with its attributes as they were (`gripLabel` and the rest). */
  spareGrip: HTMLButtonElement | null;
  // What the elements show now, so that a draw writes only what differs.
  className: string;
  done: boolean;
  important: boolean;
  text: string;
  gripLabel: string;
  gripPressed: boolean;
  instructions: string | null;
}

const checkOff = `check ${iconBefore('check')}`;
const checkOn = `check on ${iconBefore('check')}`;
const starOff = `star ${iconBefore('star')}`;
const starOn = `star on ${iconBefore('star-filled')}`;

// Two templates, with and without the drag grip, holding the attributes of
// an open, unstarred task: a new row writes only what differs from them.
const templates: (HTMLLIElement | null)[] = [null, null];

function rowTemplate(withGrip: boolean): HTMLLIElement {
  const made = templates[+withGrip];
  if (made) return made;
  const li = document.createElement('li');
  li.className = 'task';
  if (withGrip) {
    const grip = li.appendChild(document.createElement('button'));
    grip.type = 'button';
    grip.className = 'drag-grip';
    grip.setAttribute('aria-roledescription', 'sortable');
  }
  const row = li.appendChild(document.createElement('div'));
  row.className = 'task-row';
  const check = row.appendChild(document.createElement('button'));
  check.type = 'button';
  check.className = checkOff;
  check.setAttribute('aria-label', 'Complete');
  const body = row.appendChild(document.createElement('div'));
  body.className = 'task-body';
  body.appendChild(document.createElement('div')).className = 'task-title';
  body.appendChild(document.createElement('div')).className = 'task-meta';
  const star = row.appendChild(document.createElement('button'));
  star.type = 'button';
  star.className = starOff;
  star.setAttribute('aria-label', 'Star');
  star.setAttribute('aria-pressed', 'false');
  return (templates[+withGrip] = li);
}

// The meta line's pieces, by class (a handful), cloned: cheaper than making
// each span and setting its attributes again for thousands of rows.
const pieces = new Map<string, HTMLSpanElement>();

function piece(key: string, make: () => HTMLSpanElement): HTMLSpanElement {
  let made = pieces.get(key);
  if (!made) pieces.set(key, (made = make()));
  return made.cloneNode() as HTMLSpanElement;
}

// The grip's template with its group's description in it, by group (one or
// two are shown at a time): a sortable view's new rows then set none of it.
const describedTemplates = new Map<string, HTMLLIElement>();

function describedTemplate(instructions: string): HTMLLIElement {
  let made = describedTemplates.get(instructions);
  if (!made) {
    if (describedTemplates.size >= 8) describedTemplates.clear();
    made = rowTemplate(true).cloneNode(true) as HTMLLIElement;
    made.firstElementChild!.setAttribute('aria-describedby', instructions);
    describedTemplates.set(instructions, made);
  }
  return made;
}

function span(className: string, text: string | null): HTMLSpanElement {
  const s = piece(className, () => {
    const model = document.createElement('span');
    if (className) model.className = className;
    return model;
  });
  if (text !== null) s.textContent = text;
  return s;
}

function namedIcon(name: 'bell' | 'repeat' | 'note', label: string): HTMLSpanElement {
  return piece(`img ${name}`, () => {
    const model = span(`ri ri-${name}`, null);
    model.setAttribute('role', 'img');
    model.setAttribute('aria-label', label);
    return model;
  });
}

function fillMeta(meta: HTMLElement, { task, names, steps, today }: RowInput): void {
  if (meta.firstChild) meta.textContent = '';
  const listName = names ? (names[task.list_id]?.name ?? '') : null;
  if (listName !== null) meta.append(span('', listName));
  if (steps && steps.total > 0) meta.append(span('', `${steps.done} of ${steps.total}`));
  if (listName === null && task.my_day_on === today) meta.append(span(iconBefore('sun'), ' Today'));
  if (task.due_at) {
    // One look-up for the label and the colour, with the row's day: Scheduled has a due date on every row.
    const { label, overdue } = dueOf(task.due_at, today);
    meta.append(
      span(overdue && !task.completed_at ? `overdue ${iconBefore('calendar')}` : iconBefore('calendar'), ` ${label}`),
    );
  }
  if (task.remind_at) meta.append(namedIcon('bell', 'Reminder'));
  if (task.recurrence) meta.append(namedIcon('repeat', 'Repeats'));
  if (task.notes) meta.append(namedIcon('note', 'Notes'));
}

function avatar(userId: string, me: string, profiles: AppState['profiles']): HTMLSpanElement {
  // As the React avatar with the name "Me" for the current user.
  const { label, background } = avatarLook(profiles[userId], { userId, name: userId === me ? 'Me' : undefined });
  const s = span('avatar', initialsOf(label));
  s.title = label;
  s.setAttribute('role', 'img');
  s.setAttribute('aria-label', label);
  s.style.cssText = 'width: 24px; height: 24px; font-size: 10.08px;';
  // Set as one property: the colour is another user's text, which in a style
  // string could add declarations of its own (an image fetched from anywhere).
  s.style.background = background;
  s.style.color = initialsColorOn(background);
  return s;
}

function same(a: RowInput, b: RowInput): boolean {
  return (
    a.task === b.task &&
    a.selected === b.selected &&
    a.names === b.names &&
    a.steps === b.steps &&
    a.userId === b.userId &&
    a.profiles === b.profiles &&
    a.today === b.today &&
    a.instructions === b.instructions &&
    a.dragging === b.dragging
  );
}

/** Whether the meta line shows something else for `after` (a title or star alone leaves it). */
function metaChanged(before: RowInput, after: RowInput): boolean {
  const [a, b] = [before.task, after.task];
  return (
    before.names !== after.names ||
    before.steps !== after.steps ||
    before.today !== after.today ||
    a.list_id !== b.list_id ||
    a.my_day_on !== b.my_day_on ||
    a.due_at !== b.due_at ||
    a.completed_at !== b.completed_at ||
    a.remind_at !== b.remind_at ||
    a.recurrence !== b.recurrence ||
    !a.notes !== !b.notes
  );
}

/**
 * The meta line of `row`, shown as drawn from `before`, for `input`. Between
 * a list and a smart view (its list name dropped or added) the line is
 * swapped with the one kept from the other kind of view, when that one
 * still shows what `input` needs, and otherwise filled anew beside it.
 */
function redrawMeta(row: Row, before: RowInput, input: RowInput): void {
  if ((before.names === null) === (input.names === null)) {
    fillMeta(row.meta, input);
    return;
  }
  let meta = row.otherMeta;
  if (!meta || metaChanged(row.otherMetaDrawn!, input)) {
    meta = meta ?? (row.meta.cloneNode() as HTMLElement);
    fillMeta(meta, input);
  }
  row.meta.parentNode!.replaceChild(meta, row.meta);
  row.otherMeta = row.meta;
  row.otherMetaDrawn = before;
  row.meta = meta;
}

/** Draws `input` onto `row`, changing only what differs, so that focus stays where it is. */
function draw(row: Row, input: RowInput): void {
  const before = row.drawn;
  if (before && same(before, input)) return;
  const { task, selected, instructions, dragging } = input;
  const done = task.completed_at !== null;
  const { li } = row;
  let className = row.className.startsWith('task still') ? 'task still' : 'task';
  if (selected) className += ' selected';
  if (done) className += ' done';
  if (dragging) className += ' dragging';
  if (className !== row.className) li.className = row.className = className;
  // The grip: only in a group that can be dragged, and for open tasks.
  if (instructions && !done) {
    let grip = row.grip;
    if (!grip) {
      grip = row.spareGrip;
      if (grip) row.spareGrip = null;
      else {
        // As a new row's grip, attributes in the same order.
        grip = describedTemplate(instructions).firstElementChild!.cloneNode() as HTMLButtonElement;
        row.gripLabel = '';
        row.gripPressed = false;
        row.instructions = instructions;
      }
      li.prepend((row.grip = grip));
    }
    const label = `Reorder ${task.title}`;
    if (label !== row.gripLabel) grip.setAttribute('aria-label', (row.gripLabel = label));
    if (instructions !== row.instructions) grip.setAttribute('aria-describedby', (row.instructions = instructions));
    if (dragging !== row.gripPressed) {
      if (dragging) grip.setAttribute('aria-pressed', 'true');
      else grip.removeAttribute('aria-pressed');
      row.gripPressed = dragging;
    }
  } else if (row.grip) {
    row.grip.remove();
    row.spareGrip = row.grip;
    row.grip = null;
  }
  if (done !== row.done) {
    row.check.className = done ? checkOn : checkOff;
    row.check.setAttribute('aria-label', done ? 'Mark as not done' : 'Complete');
    row.done = done;
  }
  if (task.title !== row.text) {
    // The text node itself, when there is one: the title is typed into a key at a time.
    const text = row.title.firstChild;
    if (text) text.nodeValue = task.title;
    else row.title.textContent = task.title;
    row.text = task.title;
  }
  if (!before) fillMeta(row.meta, input);
  else if (metaChanged(before, input)) redrawMeta(row, before, input);
  if (
    !before ||
    before.task.assignee_id !== task.assignee_id ||
    before.userId !== input.userId ||
    (task.assignee_id && before.profiles[task.assignee_id] !== input.profiles[task.assignee_id])
  ) {
    const old = row.star.previousElementSibling;
    if (old?.classList.contains('avatar')) old.remove();
    if (task.assignee_id) row.star.before(avatar(task.assignee_id, input.userId, input.profiles));
  }
  if (task.important !== row.important) {
    row.star.className = task.important ? starOn : starOff;
    row.star.setAttribute('aria-pressed', String(task.important));
    row.important = task.important;
  }
  row.drawn = input;
}

/** A new row, with the grip described by `instructions` if it has one. */
function build(id: string, still: boolean, instructions: string | null): Row {
  const li = (instructions ? describedTemplate(instructions) : rowTemplate(false)).cloneNode(true) as HTMLLIElement;
  li.setAttribute('data-sort-id', id);
  const className = still ? 'task still' : 'task';
  if (still) li.className = className;
  // Stepped by sibling: a children collection's index is a slow look-up, paid per row.
  const inner = li.lastElementChild!;
  const check = inner.firstElementChild as HTMLButtonElement;
  const body = check.nextElementSibling!;
  return {
    li,
    grip: instructions ? (li.firstElementChild as HTMLButtonElement) : null,
    check,
    title: body.firstElementChild as HTMLElement,
    meta: body.lastElementChild as HTMLElement,
    star: inner.lastElementChild as HTMLButtonElement,
    drawn: null,
    otherMeta: null,
    otherMetaDrawn: null,
    spareGrip: null,
    className,
    done: false,
    important: false,
    text: '',
    gripLabel: '',
    gripPressed: false,
    instructions,
  };
}

/**
 * The rows of one pane, by task id, one per task at most. The pane owns it
 * and hands it to its blocks, which fill their lists from it. A row that
 * leaves the page is kept, out of the page, for the next view that shows
 * its task again: patching a kept row costs a fraction of building one, and
 * a switch back to a large view otherwise built thousands of rows again.
 */
export class RowPool {
  private readonly rows = new Map<string, Row>();
  /** The element focused in one of the rows before a commit that may move it. */
  private focused: HTMLElement | null = null;
  /** Whether rows have left the page since the last `settle`. */
  private left = false;

  /**
   * Makes `list` hold the rows of `inputs`, in order: rows shown elsewhere
   * in the pane move here, new ones are built (with their entry animation
   * only for the first `popping`), changed ones patched.
   */
  sync(list: HTMLElement, inputs: readonly RowInput[], popping: number): void {
    const wanted = inputs.map((input, i) => {
      const { id } = input.task;
      let row = this.rows.get(id);
      if (!row) this.rows.set(id, (row = build(id, i >= popping, input.task.completed_at ? null : input.instructions)));
      draw(row, input);
      return row.li;
    });
    if (!list.firstChild) {
      // A new block: its rows go in as one insertion, not one each into the
      // live page, each of which the browser would restyle around.
      list.append(...wanted);
      return;
    }
    const keep = new Set<Element>(wanted);
    const place = new Map<Element, number>();
    for (const el of [...list.children]) {
      if (keep.has(el)) place.set(el, place.size);
      else {
        el.remove();
        this.left = true;
      }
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

  /** Patches the row of `input`'s task, if the pool holds one, where it stands. */
  redraw(input: RowInput): void {
    const row = this.rows.get(input.task.id);
    if (row) draw(row, input);
  }

  /** Called when a block's list leaves the page with the rows left in it. */
  release(): void {
    this.left = true;
  }

  /**
   * Notes the focused element if it is in one of the rows. Called while the
   * pane renders, before its commit: moving a row's element (or removing the
   * block it was in) takes the focus away, and `settle` gives it back.
   */
  noteFocus(): void {
    const active = document.activeElement;
    const li = active instanceof HTMLElement ? active.closest('li.task') : null;
    const id = li?.getAttribute('data-sort-id');
    this.focused = id && this.rows.get(id)?.li === li ? (active as HTMLElement) : null;
  }

  /**
   * Once every block of the pane has placed its rows: gives the focus back
   * to the element noted before, if the move lost it (and nothing else took
   * it). When rows have left the page and the pool holds more rows than
   * `tasks` holds records (`count()`: tasks removed from the store), lets
   * go of the rows out of the page whose task is gone, so the pool never
   * outgrows the store. The count is the caller's: listing the keys of
   * 10,000 records anew on every switch cost more than the rest of this.
   */
  settle(tasks: Readonly<Record<string, unknown>>, count: () => number): void {
    const focused = this.focused;
    this.focused = null;
    const active = document.activeElement;
    if (focused?.isConnected && (active === null || active === document.body)) focused.focus({ preventScroll: true });
    if (!this.left) return;
    this.left = false;
    if (this.rows.size <= count()) return;
    for (const [id, row] of this.rows) if (!(id in tasks) && !row.li.isConnected) this.rows.delete(id);
  }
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
