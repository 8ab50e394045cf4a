// What exists only in the page while the storage refuses the state, and the
// note that tells the next start what was lost when the page closed so.
import { isObject, parseObject } from './reader';
import { LocalUserId, type AppState, type RecordTable } from './types';

export const LOSS_KEY = 'quillet.unsaved';

/** Lists, tasks and steps, counted. */
export type RecordCounts = { readonly lists: number; readonly tasks: number; readonly subtasks: number };

/** What the last page left unsaved when it closed: changes made after `since`. */
export type LossNote = RecordCounts & { readonly since: string };

export const NoRecords: RecordCounts = { lists: 0, tasks: 0, subtasks: 0 };

const TABLES: readonly RecordTable[] = ['lists', 'tasks', 'subtasks'];

export const countTotal = (c: RecordCounts): number => c.lists + c.tasks + c.subtasks;

/**
 * The records of `current` that the storage does not hold as they are
 * (`stored` is the state as last stored). Signed in, only those still queued:
 * the rest has reached the service, and a restart pulls it again.
 */
export function unsavedCounts(current: AppState, stored: AppState): RecordCounts {
  const counts = { lists: 0, tasks: 0, subtasks: 0 };
  if (current.userId !== LocalUserId) {
    for (const { table, id } of current.outbox) if (current[table][id] !== stored[table]?.[id]) counts[table] += 1;
    return counts;
  }
  for (const table of TABLES) {
    const now = current[table];
    const before = stored[table] ?? {};
    if (now === before) continue;
    for (const id in now) if (now[id] !== before[id]) counts[table] += 1;
  }
  return counts;
}

// The note's text always has this length, so that once stored while saves
// succeed it can be replaced even when the storage is full.
const NoteLength = 160;

/** The stored text of a note; no note reads as the empty object. */
export function noteText(note: LossNote | null): string {
  return JSON.stringify(note ?? {}).padEnd(NoteLength, ' ');
}

/** The note in a stored text, or null when it holds none (or nothing readable). */
export function readNote(text: string | null): LossNote | null {
  const raw = text ? parseObject(text) : null;
  if (!isObject(raw) || typeof raw.since !== 'string') return null;
  const count = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);
  const note = { since: raw.since, lists: count(raw.lists), tasks: count(raw.tasks), subtasks: count(raw.subtasks) };
  return countTotal(note) > 0 ? note : null;
}

/** "1 list", "2 tasks". */
export function counted(n: number, one: string): string {
  return `${n} ${n === 1 ? one : `${one}s`}`;
}

/** The non-zero counts in words: "1 list, 3 tasks and 2 steps"; empty for none. */
export function countedRecords(c: RecordCounts): string {
  const parts = [
    c.lists && counted(c.lists, 'list'),
    c.tasks && counted(c.tasks, 'task'),
    c.subtasks && counted(c.subtasks, 'step'),
  ].filter((p): p is string => Boolean(p));
  return parts.length > 1 ? `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}` : (parts[0] ?? '');
}
