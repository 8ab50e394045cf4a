// What the main area can show and which tasks each view holds. Pure: these
// read only their arguments and the clock.
import { notedChanges, type List, type RecordMap, type Task } from '../store';
import type { Selection, SmartView } from '../frame/selection';

export const smartViews: readonly { view: SmartView; label: string }[] = [
  { view: 'myday', label: 'Today' },
  { view: 'important', label: 'Starred' },
  { view: 'planned', label: 'Scheduled' },
  { view: 'assigned', label: 'Assigned to me' },
  { view: 'all', label: 'All tasks' },
];

// The store replaces a map whenever one of its records changes, so one array
// of its records per map object serves every reader until then; listing the
// records of a map of thousands anew takes milliseconds.
const recordLists = new WeakMap<object, readonly unknown[]>();

/** The records of a map, in the map's order. */
export function recordsOf<T>(map: RecordMap<T>): readonly T[] {
  let records = recordLists.get(map) as readonly T[] | undefined;
  if (!records) {
    records = Object.values(map);
    recordLists.set(map, records);
  }
  return records;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

function keyOfDate(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** YYYY-MM-DD of the current local date; read afresh at every call. */
export function todayKey(): string {
  return keyOfDate(new Date());
}

/** YYYY-MM-DD of the local date on which the instant falls; empty for text that is no instant. */
export function dayKeyOf(instant: string): string {
  const d = new Date(instant);
  return Number.isNaN(d.getTime()) ? '' : keyOfDate(d);
}

/** Falls on today's local date or earlier; an unreadable instant never does. */
function dueByToday(instant: string, today: string): boolean {
  const key = dayKeyOf(instant);
  return key !== '' && key <= today;
}

function tomorrowKey(): string {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return keyOfDate(d);
}

const collator = new Intl.Collator();

/** Not deleted, and in a live list the store holds. */
function isLive(t: Task, lists: RecordMap<List>): boolean {
  if (t.deleted_at) return false;
  const list = lists[t.list_id];
  return list !== undefined && !list.deleted_at;
}

function inSmartView(t: Task, view: SmartView, today: string, userId: string): boolean {
  switch (view) {
    case 'myday':
      // A completed task is in Today only through my_day_on.
      return t.my_day_on === today || (t.due_at !== null && !t.completed_at && dueByToday(t.due_at, today));
    case 'important':
      return t.important;
    case 'planned':
      return Boolean(t.due_at);
    case 'assigned':
      return t.assignee_id === userId;
    default:
      return true;
  }
}

/** Whether the view holds the task, open or completed. */
export function inView(t: Task, sel: Selection, userId: string, lists: RecordMap<List>, today: string): boolean {
  if (sel.kind === 'org' || !isLive(t, lists)) return false;
  return sel.kind === 'list' ? t.list_id === sel.id : inSmartView(t, sel.view, today, userId);
}

/** The tasks of a view, open and completed alike, in the view's order. */
export function filterView(
  tasks: readonly Task[],
  sel: Selection,
  userId: string,
  lists: RecordMap<List>,
  today = todayKey(),
): Task[] {
  if (sel.kind === 'org') return [];
  const chosen = tasks.filter((t) => inView(t, sel, userId, lists, today));
  // By due instant only; position plays no part here.
  if (sel.kind === 'smart' && sel.view === 'planned')
    return chosen.sort((a, b) => collator.compare(a.due_at!, b.due_at!));
  // Array sort is stable, so equal positions keep the store's order.
  return chosen.sort((a, b) => a.position - b.position);
}

export interface OpenCounts {
  views: Record<SmartView, number>;
  lists: Record<string, number>;
}

/** The number of open tasks of every smart view and list, in one pass; the same tasks as `filterView`. */
export function openCounts(
  tasks: Iterable<Task>,
  userId: string,
  lists: RecordMap<List>,
  today = todayKey(),
): OpenCounts {
  const views: Record<SmartView, number> = { myday: 0, important: 0, planned: 0, assigned: 0, all: 0 };
  const perList: Record<string, number> = {};
  for (const t of tasks) {
    if (t.completed_at || !isLive(t, lists)) continue;
    perList[t.list_id] = (perList[t.list_id] ?? 0) + 1;
    for (const { view } of smartViews) if (inSmartView(t, view, today, userId)) views[view]++;
  }
  return { views, lists: perList };
}

/** A task's part in the counts: its list and the smart views it is in, or nothing for a closed or dead one. */
function countedIn(t: Task | undefined, userId: string, lists: RecordMap<List>, today: string): SmartView[] | null {
  if (!t || t.completed_at || !isLive(t, lists)) return null;
  return smartViews.filter(({ view }) => inSmartView(t, view, today, userId)).map(({ view }) => view);
}

// The fields the counts read (with the lists, the user and the day): a change
// to any other field of a task, its title or notes for one, moves no count.
const countedFields = [
  'completed_at',
  'deleted_at',
  'list_id',
  'my_day_on',
  'due_at',
  'important',
  'assignee_id',
] as const satisfies readonly (keyof Task)[];

const countedAlike = (a: Task | undefined, b: Task | undefined) =>
  a !== undefined && b !== undefined && countedFields.every((f) => a[f] === b[f]);

/**
 * The counts after some tasks changed, from the counts before: only the
 * changed tasks are looked at. The same object when no change touched a
 * counted field (a keystroke in a title); otherwise a new one.
 */
export function recount(
  counts: OpenCounts,
  before: RecordMap<Task>,
  after: RecordMap<Task>,
  changed: readonly string[],
  userId: string,
  lists: RecordMap<List>,
  today = todayKey(),
): OpenCounts {
  const moved = changed.filter((id) => !countedAlike(before[id], after[id]));
  if (moved.length === 0) return counts;
  const views = { ...counts.views };
  const perList = { ...counts.lists };
  const add = (t: Task | undefined, by: number) => {
    const in_ = countedIn(t, userId, lists, today);
    if (!in_) return;
    perList[t!.list_id] = (perList[t!.list_id] ?? 0) + by;
    if (perList[t!.list_id] === 0) delete perList[t!.list_id];
    for (const view of in_) views[view] += by;
  };
  for (const id of moved) {
    add(before[id], -1);
    add(after[id], 1);
  }
  return { views, lists: perList };
}

const keyLists = new WeakMap<object, readonly string[]>();

/** The ids of a map, in the map's order; one array per map object. */
export function idsOf(map: RecordMap<unknown>): readonly string[] {
  let ids = keyLists.get(map);
  if (!ids) {
    ids = Object.keys(map);
    keyLists.set(map, ids);
  }
  return ids;
}

/**
 * The ids whose record is another object in `after` than in `before` (new
 * ones included); null when `after` lacks some of `before`'s ids, which only
 * a store replaced as a whole does.
 */
export function changedIds<T>(before: RecordMap<T>, after: RecordMap<T>): string[] | null {
  const noted = notedChanges(before, after);
  if (noted) return noted;
  const ids = idsOf(after);
  const changed: string[] = [];
  let kept = 0;
  for (const id of ids) {
    const old = before[id];
    if (old === undefined) changed.push(id);
    else {
      kept++;
      if (old !== after[id]) changed.push(id);
    }
  }
  return kept === idsOf(before).length ? changed : null;
}

/** The same numbers for every view and list. */
export function sameCounts(a: OpenCounts, b: OpenCounts): boolean {
  for (const { view } of smartViews) if (a.views[view] !== b.views[view]) return false;
  const keys = Object.keys(a.lists);
  return keys.length === Object.keys(b.lists).length && keys.every((id) => a.lists[id] === b.lists[id]);
}

export function viewTitle(sel: Selection, lists: RecordMap<List>): string {
  if (sel.kind === 'list') return lists[sel.id]?.name ?? '';
  if (sel.kind === 'org') return '';
  return smartViews.find((v) => v.view === sel.view)?.label ?? '';
}

/** Due on an earlier local day than today; a task due today is not overdue. */
export function isOverdue(due: string): boolean {
  return dueOf(due).overdue;
}

const dueFormat = new Intl.DateTimeFormat(undefined, { weekday: 'short', month: 'short', day: 'numeric' });

export function dueLabel(due: string): string {
  return dueOf(due).label;
}

// A view of thousands of rows holds a few hundred due dates at most: each is
// read once a day, not once per row and label.
let dueMemo = { today: '', due: new Map<string, { label: string; overdue: boolean }>() };
const dueMemoLimit = 4096;

/** A due instant's label and whether it is overdue, as of `today` (a row drawn for that day passes its own). */
export function dueOf(due: string, today = todayKey()): { label: string; overdue: boolean } {
  if (dueMemo.today !== today || dueMemo.due.size >= dueMemoLimit) dueMemo = { today, due: new Map() };
  let seen = dueMemo.due.get(due);
  if (!seen) {
    const key = dayKeyOf(due);
    const label =
      key === '' ? '' : key === today ? 'Today' : key === tomorrowKey() ? 'Tomorrow' : dueFormat.format(new Date(due));
    seen = { label, overdue: key !== '' && key < today };
    dueMemo.due.set(due, seen);
  }
  return seen;
}
