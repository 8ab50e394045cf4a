// The rows of each view, kept by the identity of what they were taken from.
// The store replaces a map whenever one of its records changes, so a view
// whose tasks and lists are the same map objects, for the same user and day,
// as when its rows were taken still has those rows: switching back to it
// filters nothing. After a change of tasks only the changed ones are looked
// at, and most changes (a keystroke in a title, a star) leave a view's rows
// as they were.
import type { List, RecordMap, Task } from '../store';
import { selectionKey, type Selection } from '../frame/selection';
import { changedIds, filterView, inView, recordsOf } from './views';
import { sameIds } from './blocks';

export interface ViewRows {
  /** The open and the completed tasks, in the view's order, as they were when the order last changed. */
  readonly open: readonly Task[];
  readonly done: readonly Task[];
}

/** Whether a changed task leaves the view's rows and their order as they were. */
export function keepsRows(
  before: Task | undefined,
  after: Task,
  held: boolean,
  sel: Selection,
  userId: string,
  lists: RecordMap<List>,
  today: string,
): boolean {
  const holds = inView(after, sel, userId, lists, today);
  if (!held || !before) return !held && !holds;
  if (!holds || !before.completed_at !== !after.completed_at) return false;
  return sel.kind === 'smart' && sel.view === 'planned'
    ? before.due_at === after.due_at
    : before.position === after.position;
}

interface Taken {
  tasks: RecordMap<Task>;
  lists: RecordMap<List>;
  userId: string;
  today: string;
  rows: ViewRows;
  /** The ids of every task in the rows. */
  held: ReadonlySet<string>;
}

/** The views' rows of one pane, the most recently shown `limit` views kept. */
export class ViewRowsCache {
  private readonly taken = new Map<string, Taken>();

  constructor(
    private readonly limit = 16,
    private readonly filter: typeof filterView = filterView,
  ) {}

  /**
   * The rows of the view. The same object as the last time this view was
   * asked for while they hold the same tasks in the same order; the records
   * in them may be older than the store's (read positions and titles from
   * the store).
   */
  rows(tasks: RecordMap<Task>, sel: Selection, userId: string, lists: RecordMap<List>, today: string): ViewRows {
    const key = selectionKey(sel);
    const before = this.taken.get(key);
    const now = this.take(before, tasks, sel, userId, lists, today);
    // Re-inserted, so that the map's first key is the view shown longest ago.
    this.taken.delete(key);
    this.taken.set(key, now);
    if (this.taken.size > this.limit) this.taken.delete(this.taken.keys().next().value!);
    return now.rows;
  }

  private take(
    before: Taken | undefined,
    tasks: RecordMap<Task>,
    sel: Selection,
    userId: string,
    lists: RecordMap<List>,
    today: string,
  ): Taken {
    const alike = before && before.lists === lists && before.userId === userId && before.today === today;
    if (alike && before.tasks === tasks) return before;
    if (alike) {
      const changed = changedIds(before.tasks, tasks);
      if (
        changed &&
        changed.every((id) => keepsRows(before.tasks[id], tasks[id], before.held.has(id), sel, userId, lists, today))
      )
        return { ...before, tasks };
    }
    const all = this.filter(recordsOf(tasks), sel, userId, lists, today);
    const open = all.filter((t) => !t.completed_at);
    const done = all.filter((t) => t.completed_at);
    const same = before && sameIds(before.rows.open, open) && sameIds(before.rows.done, done);
    return {
      tasks,
      lists,
      userId,
      today,
      rows: same ? before.rows : { open, done },
      held: new Set(all.map((t) => t.id)),
    };
  }
}
