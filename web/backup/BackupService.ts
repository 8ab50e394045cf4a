import {
  newId,
  nowIso,
  pageStore,
  type AppState,
  type Store,
  type List,
  type OutboxEntry,
  type Subtask,
  type Task,
} from '../store';

/** One backup file: every live list, task and step the device holds. */
export type BackupDocument = {
  readonly app: 'Quillet';
  readonly format: 1;
  readonly exported_at: string;
  readonly lists: readonly List[];
  readonly tasks: readonly Task[];
  readonly subtasks: readonly Subtask[];
};

/** A document that passed `parseBackup`: only its top level is known to be sound. */
export type ParsedBackup = {
  readonly app: 'Quillet';
  readonly format: 1;
  readonly exported_at?: unknown;
  readonly lists: readonly unknown[];
  readonly tasks: readonly unknown[];
  readonly subtasks: readonly unknown[];
};

export const NotABackup = 'This file is not a Quillet backup.';

/** The live records of a state, in map order; tasks of exported lists, steps of exported tasks. */
export function backupOf(state: AppState, exportedAt: string): BackupDocument {
  const lists = Object.values(state.lists).filter((l) => !l.deleted_at);
  const listIds = new Set(lists.map((l) => l.id));
  const tasks = Object.values(state.tasks).filter((t) => !t.deleted_at && listIds.has(t.list_id));
  const taskIds = new Set(tasks.map((t) => t.id));
  const subtasks = Object.values(state.subtasks).filter((s) => !s.deleted_at && taskIds.has(s.task_id));
  return { app: 'Quillet', format: 1, exported_at: exportedAt, lists, tasks, subtasks };
}

export function buildBackup(store: Store = pageStore()): BackupDocument {
  return backupOf(store.getState(), nowIso());
}

export function backupText(doc: BackupDocument): string {
  return JSON.stringify(doc, null, 2);
}

/** "Quillet-backup-YYYY-MM-DD.json", the UTC date of the export. */
export function backupFileName(exportedAt: string): string {
  return `Quillet-backup-${exportedAt.slice(0, 10)}.json`;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function parseBackup(text: string): ParsedBackup {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(NotABackup);
  }
  if (!isObject(value)) throw new Error(NotABackup);
  if (value.app !== 'Quillet' || value.format !== 1) throw new Error(NotABackup);
  if (!Array.isArray(value.lists) || !Array.isArray(value.tasks)) throw new Error(NotABackup);
  const subtasks = Array.isArray(value.subtasks) ? value.subtasks : [];
  return { ...value, app: 'Quillet', format: 1, lists: value.lists, tasks: value.tasks, subtasks };
}

function orNull<T>(v: T | undefined | null): T | null {
  return v === undefined || v === null ? null : v;
}

function titleText(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

/** `Number` of the stored value, so "12.5" restores as 12.5; anything unreadable is 0. */
function positionOf(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function idOf(v: Record<string, unknown>): unknown {
  return v.id;
}

export type RestorePlan = {
  readonly patch: Pick<AppState, 'lists' | 'tasks' | 'subtasks' | 'outbox'>;
  readonly lists: number;
  readonly tasks: number;
};

/**
 * What a restore adds to `state`: fresh ids, the current user as owner and
 * creator, lists after every existing list (deleted ones too, so a restored
 * list never shares a position with one that may come back), names already
 * in use marked " (restored)". Entries that are not objects carry nothing
 * to restore and are skipped.
 */
export function planRestore(
  state: AppState,
  doc: ParsedBackup,
  time: string,
  makeId: () => string = newId,
): RestorePlan {
  const lists: Record<string, List> = { ...state.lists };
  const tasks: Record<string, Task> = { ...state.tasks };
  const subtasks: Record<string, Subtask> = { ...state.subtasks };
  const outbox: OutboxEntry[] = [...state.outbox];
  const queue = (table: OutboxEntry['table'], id: string) => outbox.push({ table, id });

  const taken = new Set(
    Object.values(state.lists)
      .filter((l) => !l.deleted_at)
      .map((l) => l.name),
  );
  let position = Object.values(state.lists).reduce((max, l) => Math.max(max, positionOf(l.position)), 0);

  const backupLists = doc.lists.filter(isObject);
  // Array.prototype.sort is stable: equal positions keep the file's order.
  const sorted = [...backupLists].sort((a, b) => positionOf(a.position) - positionOf(b.position));
  const listIds = new Map<unknown, string>();
  for (const l of sorted) {
    const id = makeId();
    listIds.set(idOf(l), id);
    const name = titleText(l.name);
    position += 1;
    lists[id] = {
      id,
      owner_id: state.userId,
      org_id: null,
      name: taken.has(name) ? `${name} (restored)` : name,
      color: orNull(l.color as string | null | undefined),
      icon: orNull(l.icon as string | null | undefined),
      position,
      updated_at: time,
      deleted_at: null,
    };
    queue('lists', id);
  }

  const taskIds = new Map<unknown, string>();
  for (const t of doc.tasks.filter(isObject)) {
    const listId = listIds.get(t.list_id);
    if (listId === undefined) continue;
    const id = makeId();
    taskIds.set(idOf(t), id);
    tasks[id] = {
      id,
      list_id: listId,
      title: titleText(t.title),
      notes: orNull(t.notes as string | null | undefined),
      completed_at: orNull(t.completed_at as string | null | undefined),
      important: Boolean(t.important),
      due_at: orNull(t.due_at as string | null | undefined),
      remind_at: orNull(t.remind_at as string | null | undefined),
      recurrence: orNull(t.recurrence as string | null | undefined),
      my_day_on: orNull(t.my_day_on as string | null | undefined),
      assignee_id: t.assignee_id === state.userId ? state.userId : null,
      created_by: state.userId,
      position: positionOf(t.position),
      updated_at: time,
      deleted_at: null,
    };
    queue('tasks', id);
  }

  for (const s of doc.subtasks.filter(isObject)) {
    const taskId = taskIds.get(s.task_id);
    if (taskId === undefined) continue;
    const id = makeId();
    subtasks[id] = {
      id,
      task_id: taskId,
      title: titleText(s.title),
      completed_at: orNull(s.completed_at as string | null | undefined),
      position: positionOf(s.position),
      updated_at: time,
      deleted_at: null,
    };
    queue('subtasks', id);
  }

  return { patch: { lists, tasks, subtasks, outbox }, lists: listIds.size, tasks: taskIds.size };
}

/** Adds the backup's records as new ones in one store change, then asks for a sync. */
export function restoreBackup(doc: ParsedBackup, store: Store = pageStore()): [lists: number, tasks: number] {
  const plan = planRestore(store.getState(), doc, nowIso());
  store.setState(plan.patch);
  // The sync engine syncs on every queued change the store announces; signed
  // out, nothing is sent and the records wait for the sign-in's take-over.
  store.announceQueued();
  return [plan.lists, plan.tasks];
}
