// Changes to the task records of a block of rows. The blocks share a single
// store subscription, which tells only the blocks holding a changed record,
// and which of their records changed: a keystroke in a title patches that
// row alone, not the thousands of rows beside it, and when the store noted
// what changed only those records are looked at. A block is told rather than
// drawn again by React: its rows are drawn outside React (rowDom.ts), so a
// change to a record needs no component drawn at all. One subscription per
// block rather than per row: a view switch mounts and unmounts thousands of rows.
import { useLayoutEffect, useRef } from 'react';
import { getState, notedChanges, subscribeState, type AppState } from '../store';

/** Called with the ids, among those it watches, whose records the store replaced. */
type Listener = (ids: readonly string[]) => void;

/** One block's rows and whom to tell of their changes. */
interface Watch {
  rows: readonly { readonly id: string }[];
  listener: Listener;
  /** The rows' ids, made at the first change that needs them. */
  ids: Set<string> | null;
}

// Kept by block rather than by id: a view switch then starts and ends each
// block's watch at once, where an index by id took and gave back thousands
// of ids one by one (leaving All tasks at 10,000 tasks, some 6 ms).
const watches = new Set<Watch>();
let seen: AppState['tasks'] | null = null;
let unsubscribe: (() => void) | null = null;

/** The ids of `w`'s rows among `noted` (or, when the store noted nothing, whose records are not `before`'s). */
function changedIn(
  w: Watch,
  tasks: AppState['tasks'],
  before: AppState['tasks'] | null,
  noted: readonly string[] | null,
  notedSet: ReadonlySet<string> | null,
): string[] | null {
  let ids: string[] | null = null;
  if (!noted) {
    for (const { id } of w.rows) if (!before || tasks[id] !== before[id]) (ids ??= []).push(id);
  } else if (notedSet && w.rows.length <= noted.length) {
    for (const { id } of w.rows) if (notedSet.has(id)) (ids ??= []).push(id);
  } else {
    const own = (w.ids ??= new Set(w.rows.map((r) => r.id)));
    for (const id of noted) if (own.has(id)) (ids ??= []).push(id);
  }
  return ids;
}

function onStoreChange(): void {
  const tasks = getState().tasks;
  const before = seen;
  seen = tasks;
  if (tasks === before) return;
  const noted = before && notedChanges(before, tasks);
  // Many noted changes (a pull) are looked up rather than walked per block.
  const notedSet = noted && noted.length > 8 ? new Set(noted) : null;
  for (const w of watches) {
    const ids = changedIn(w, tasks, before, noted, notedSet);
    if (ids) w.listener(ids);
  }
}

function watch(rows: readonly { readonly id: string }[], listener: Listener): () => void {
  if (!unsubscribe) {
    seen = getState().tasks;
    unsubscribe = subscribeState(onStoreChange);
  }
  const w: Watch = { rows, listener, ids: null };
  watches.add(w);
  return () => {
    watches.delete(w);
    if (watches.size === 0 && unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
}

/**
 * Calls `changed` with the ids of `rows` whose records the store replaced,
 * after each store change that replaced any, from the commit that shows
 * `rows` until they are no longer shown. A change made between a draw and
 * its commit is the commit's to show: it reads the records afresh.
 */
export function useTaskChanges(rows: readonly { readonly id: string }[], changed: Listener): void {
  const latest = useRef(changed);
  useLayoutEffect(() => {
    latest.current = changed;
  });
  useLayoutEffect(() => watch(rows, (ids) => latest.current(ids)), [rows]);
}
