import { fitsOneRequest, isObject, readContent, readRows, type Loose } from '../store/reader';
import {
  counted,
  countedRecords,
  newId,
  nowIso,
  pageStore,
  type AppState,
  type Store,
  type List,
  type OutboxEntry,
  type RecordTable,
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

/** An entry of the file's arrays that is a record: an object with a text id. */
type Entry = Loose & { readonly id: string };

export type RestorePlan = {
  readonly patch: Pick<AppState, 'lists' | 'tasks' | 'subtasks' | 'outbox'>;
  /** Distinct lists and tasks of the file taken in. */
  readonly lists: number;
  readonly tasks: number;
  /** Entries of the file left out: unreadable, refused by the service's rules, or under one left out. */
  readonly skipped: { readonly lists: number; readonly tasks: number; readonly subtasks: number };
};

/**
 * What a restore adds to `state`: fresh ids, the current user as owner and
 * creator, lists after every existing list (deleted ones too, so a restored
 * list never shares a position with one that may come back), names already
 * in use marked " (restored)". Each entry is read by the rules the service
 * stores records under; one it would refuse is left out with what belongs to
 * it, rather than lost after the restore said it was taken in.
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
  const maps: Record<RecordTable, Record<string, object>> = { lists, tasks, subtasks };
  const made = { lists: 0, tasks: 0, subtasks: 0 };
  // One record is one request to the service: one too large for it stays out.
  const add = (table: RecordTable, record: List | Task | Subtask): boolean => {
    if (!fitsOneRequest(record)) return false;
    maps[table][record.id] = record;
    outbox.push({ table, id: record.id });
    made[table] += 1;
    return true;
  };

  const taken = new Set(
    Object.values(state.lists)
      .filter((l) => !l.deleted_at)
      .map((l) => l.name),
  );
  let position = Object.values(state.lists).reduce(
    (max, l) => Math.max(max, Number.isFinite(l.position) ? l.position : 0),
    0,
  );

  const backupLists = readRows<Entry>(doc.lists).flatMap((l) => {
    const content = readContent('lists', l);
    return content ? [{ id: l.id, content }] : [];
  });
  // Array.prototype.sort is stable: equal positions keep the file's order.
  backupLists.sort((a, b) => a.content.position - b.content.position);
  const listIds = new Map<string, string>();
  for (const { id: backupId, content } of backupLists) {
    const id = makeId();
    const list: List = {
      id,
      owner_id: state.userId,
      org_id: null,
      name: taken.has(content.name) ? `${content.name} (restored)` : content.name,
      color: content.color,
      icon: content.icon,
      position: position + 1,
      updated_at: time,
      deleted_at: null,
    };
    if (!add('lists', list)) continue;
    position += 1;
    listIds.set(backupId, id);
  }

  const taskIds = new Map<string, string>();
  for (const t of readRows<Entry>(doc.tasks)) {
    const listId = typeof t.list_id === 'string' ? listIds.get(t.list_id) : undefined;
    const content = listId === undefined ? null : readContent('tasks', t);
    if (listId === undefined || !content) continue;
    const id = makeId();
    const task: Task = {
      id,
      list_id: listId,
      title: content.title,
      notes: content.notes,
      completed_at: content.completed_at,
      important: content.important,
      due_at: content.due_at,
      remind_at: content.remind_at,
      recurrence: content.recurrence,
      my_day_on: content.my_day_on,
      assignee_id: t.assignee_id === state.userId ? state.userId : null,
      created_by: state.userId,
      position: content.position,
      updated_at: time,
      deleted_at: null,
    };
    if (add('tasks', task)) taskIds.set(t.id, id);
  }

  for (const s of readRows<Entry>(doc.subtasks)) {
    const taskId = typeof s.task_id === 'string' ? taskIds.get(s.task_id) : undefined;
    const content = taskId === undefined ? null : readContent('subtasks', s);
    if (taskId === undefined || !content) continue;
    const id = makeId();
    add('subtasks', { id, task_id: taskId, ...content, updated_at: time, deleted_at: null } satisfies Subtask);
  }

  return {
    patch: { lists, tasks, subtasks, outbox },
    lists: listIds.size,
    tasks: taskIds.size,
    skipped: {
      lists: doc.lists.length - made.lists,
      tasks: doc.tasks.length - made.tasks,
      subtasks: doc.subtasks.length - made.subtasks,
    },
  };
}

export type RestoreResult = Omit<RestorePlan, 'patch'>;

/** The message of a restore that was taken in. */
export function restoredText({ lists, tasks, skipped }: RestoreResult): string {
  const done = `Restored ${counted(lists, 'list')} and ${counted(tasks, 'task')}. They are under “My lists”.`;
  const left = countedRecords(skipped);
  return left ? `${done} Skipped ${left}: damaged in the file, or in a list or task that was skipped.` : done;
}

// Characters outside Latin-1, which some engines store at two bytes each.
const Wide = /[\u0100-\uffff]/;

/**
 * How the restore would grow the stored state, in characters: its lists
 * first, then each task with its steps, in the order the plan made them.
 */
export function restoreGrowth(
  before: AppState,
  patch: RestorePlan['patch'],
): { lists: number; tasks: number[]; wide: boolean } {
  let wide = false;
  const sizeOf = (table: RecordTable, id: string): number => {
    const record = JSON.stringify(patch[table][id]);
    const entry = JSON.stringify({ table, id });
    wide ||= Wide.test(record);
    // `,"id":{…}` in the map and `,{…}` in the outbox.
    return JSON.stringify(id).length + record.length + entry.length + 3;
  };
  let lists = 0;
  const tasks = new Map<string, number>();
  for (const { table, id } of patch.outbox.slice(before.outbox.length)) {
    if (table === 'lists') lists += sizeOf(table, id);
    else if (table === 'tasks') tasks.set(id, sizeOf(table, id));
    else {
      const taskId = patch.subtasks[id].task_id;
      tasks.set(taskId, (tasks.get(taskId) ?? 0) + sizeOf(table, id));
    }
  }
  return { lists, tasks: [...tasks.values()], wide };
}

const aboutChars = (n: number): string =>
  n >= 1e6 ? `about ${(n / 1e6).toFixed(1)} million characters` : `about ${Math.round(n / 1e3)} thousand characters`;

const grownBy = (growth: ReturnType<typeof restoreGrowth>): number =>
  growth.lists + growth.tasks.reduce((sum, n) => sum + n, 0);

/** Why a restore that the storage refused changed nothing, and how much of it would fit. */
export function doesNotFitText(
  growth: ReturnType<typeof restoreGrowth>,
  room: { limit: number; used: number },
): string {
  if (room.limit <= 0) return 'Nothing was restored: this device does not let Quillet store anything at the moment.';
  let left = room.limit - room.used - growth.lists;
  let fit = 0;
  while (fit < growth.tasks.length && left >= growth.tasks[fit]) left -= growth.tasks[fit++];
  const needed = room.used + grownBy(growth);
  return (
    `Nothing was restored: this device keeps at most ${aboutChars(room.limit)} for Quillet, ` +
    `and with this backup it would need ${aboutChars(needed)}. ` +
    `${fit === 0 ? 'None' : `About ${fit}`} of its ${growth.tasks.length} tasks would fit.`
  );
}

/**
 * Adds the backup's records as new ones in one store change, then asks for a
 * sync. A restore the device cannot store changes nothing and raises an error
 * that says why.
 */
export function restoreBackup(doc: ParsedBackup, store: Store = pageStore()): RestoreResult {
  const before = store.getState();
  const { patch, ...result } = planRestore(before, doc, nowIso());
  if (!store.setStateIfStored(patch)) {
    const growth = restoreGrowth(before, patch);
    throw new Error(doesNotFitText(growth, store.room(growth.wide, grownBy(growth))));
  }
  // The sync engine syncs on every queued change the store announces; signed
  // out, nothing is sent and the records wait for the sign-in's take-over.
  store.announceQueued();
  return result;
}
