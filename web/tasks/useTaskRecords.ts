// The task records of a block of rows. The blocks share a single store
// subscription, which wakes only the blocks holding a changed record: a
// keystroke in a title draws that block again (and of its rows the changed
// one alone), not the thousands of rows beside it, and when the store noted
// what changed only those records are looked at. One subscription per block
// rather than per row: a view switch mounts and unmounts thousands of rows.
import { useCallback, useRef, useSyncExternalStore } from 'react';
import { getState, notedChanges, subscribeState, type AppState, type Task } from '../store';

type Listener = () => void;

const watchers = new Map<string, Set<Listener>>();
let seen: AppState['tasks'] | null = null;
let unsubscribe: (() => void) | null = null;

function onStoreChange(): void {
  const tasks = getState().tasks;
  const before = seen;
  seen = tasks;
  if (tasks === before) return;
  const changed = before && notedChanges(before, tasks);
  const woken = new Set<Listener>();
  if (changed) {
    for (const id of changed) watchers.get(id)?.forEach((listener) => woken.add(listener));
  } else {
    for (const [id, listeners] of watchers) {
      if (before && tasks[id] === before[id]) continue;
      listeners.forEach((listener) => woken.add(listener));
    }
  }
  woken.forEach((listener) => listener());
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

interface Held {
  tasks: AppState['tasks'] | null;
  rows: readonly { readonly id: string }[];
  records: readonly (Task | undefined)[];
}

/**
 * The tasks with the ids of `rows` as the store holds them now (undefined
 * where it holds none), in that order. The same array until one of them
 * changes, and then each unchanged record stays the same object.
 */
export function useTaskRecords(rows: readonly { readonly id: string }[]): readonly (Task | undefined)[] {
  const held = useRef<Held>({ tasks: null, rows, records: [] });
  const subscribe = useCallback((listener: Listener) => watch(rows, listener), [rows]);
  const read = () => {
    const tasks = getState().tasks;
    const h = held.current;
    if (h.tasks === tasks && h.rows === rows) return h.records;
    const records = rows.map(({ id }) => tasks[id]);
    const same = h.rows === rows && records.every((r, i) => r === h.records[i]);
    held.current = { tasks, rows, records: same ? h.records : records };
    return held.current.records;
  };
  return useSyncExternalStore(subscribe, read, read);
}
