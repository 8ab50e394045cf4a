// One task record for one row. The rows share a single store subscription,
// which wakes only the rows whose record changed: a keystroke in a title
// draws that row again, not the thousands beside it, and when the store
// noted what changed only those rows are looked at.
import { useCallback, useSyncExternalStore } from 'react';
import { getState, notedChanges, subscribeState, type AppState, type Task } from '../store';

type Listener = () => void;

const rows = new Map<string, Set<Listener>>();
let seen: AppState['tasks'] | null = null;
let unsubscribe: (() => void) | null = null;

function onStoreChange(): void {
  const tasks = getState().tasks;
  const before = seen;
  seen = tasks;
  if (tasks === before) return;
  const changed = before && notedChanges(before, tasks);
  if (changed) {
    for (const id of changed) rows.get(id)?.forEach((listener) => listener());
    return;
  }
  for (const [id, listeners] of rows) {
    if (before && tasks[id] === before[id]) continue;
    for (const listener of listeners) listener();
  }
}

function subscribe(id: string, listener: Listener): () => void {
  if (!unsubscribe) {
    seen = getState().tasks;
    unsubscribe = subscribeState(onStoreChange);
  }
  let listeners = rows.get(id);
  if (!listeners) rows.set(id, (listeners = new Set()));
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) rows.delete(id);
    if (rows.size === 0 && unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
}

/** The task with this id as the store holds it now; undefined when it holds none. */
export function useTaskRecord(id: string): Task | undefined {
  const subscribeRow = useCallback((listener: Listener) => subscribe(id, listener), [id]);
  const read = () => getState().tasks[id];
  return useSyncExternalStore(subscribeRow, read, read);
}
