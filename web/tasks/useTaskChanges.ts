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

const watchers = new Map<string, Set<Listener>>();
let seen: AppState['tasks'] | null = null;
let unsubscribe: (() => void) | null = null;

function onStoreChange(): void {
  const tasks = getState().tasks;
  const before = seen;
  seen = tasks;
  if (tasks === before) return;
  const noted = before && notedChanges(before, tasks);
  const changed = noted ?? [...watchers.keys()].filter((id) => !before || tasks[id] !== before[id]);
  const woken = new Map<Listener, string[]>();
  for (const id of changed)
    watchers.get(id)?.forEach((listener) => {
      const ids = woken.get(listener);
      if (ids) ids.push(id);
      else woken.set(listener, [id]);
    });
  woken.forEach((ids, listener) => listener(ids));
}

function watch(rows: readonly { readonly id: string }[], listener: Listener): () => void {
  if (!unsubscribe) {
    seen = getState().tasks;
    unsubscribe = subscribeState(onStoreChange);
  }
  for (const { id } of rows) {
    let listeners = watchers.get(id);
    if (!listeners) watchers.set(id, (listeners = new Set()));
    listeners.add(listener);
  }
  return () => {
    for (const { id } of rows) {
      const listeners = watchers.get(id);
      if (!listeners) continue;
      listeners.delete(listener);
      if (listeners.size === 0) watchers.delete(id);
    }
    if (watchers.size === 0 && unsubscribe) {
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
