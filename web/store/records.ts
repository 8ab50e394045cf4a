// Operations on lists, tasks and steps. Each is one saved change that queues
// the record in the outbox, followed by a sync request that nobody waits for.
import { requestSync } from '../sync/requestSync';
import { getState, newId, nowIso, setState } from './state';
import type { AppState, List, OutboxEntry, RecordTable, Subtask, Task } from './types';

interface TableRecord {
  lists: List;
  tasks: Task;
  subtasks: Subtask;
}

interface Positioned {
  readonly position: number;
}

/** The outbox with the record's entry moved to (or added at) the end. */
export function queueOutbox(table: RecordTable, id: string): OutboxEntry[] {
  const rest = getState().outbox.filter((e) => e.table !== table || e.id !== id);
  return [...rest, { table, id }];
}

/** One more than the larger of 0 and the largest position among the records. */
export function positionAfterAll(records: Iterable<Positioned>): number {
  let max = 0;
  for (const r of records) {
    if (Number.isFinite(r.position) && r.position > max) max = r.position;
  }
  return max + 1;
}

/** Where a moved list or task goes, given its new neighbours (either may be absent). */
export function positionBetween(before?: Positioned | null, after?: Positioned | null): number {
  if (before && after) return (before.position + after.position) / 2;
  if (before) return before.position + 1;
  if (after) return after.position - 1;
  return 0;
}

// Fields given as undefined are treated as not given: JSON would drop them and
// the record would lose the field.
function defined<T extends object>(fields: T): Partial<T> {
  const out: Partial<T> = {};
  for (const [k, v] of Object.entries(fields)) {
    if (v !== undefined && k !== 'id') (out as Record<string, unknown>)[k] = v;
  }
  return out;
}

function addRecord<K extends RecordTable>(table: K, record: TableRecord[K]): void {
  const map = getState()[table] as AppState[K];
  setState({ [table]: { ...map, [record.id]: record }, outbox: queueOutbox(table, record.id) });
  void requestSync();
}

// A record the store no longer holds (dropped by a complete pull or a reset
// after the screen read it) is left alone: nothing is resurrected.
function changeRecord<K extends RecordTable>(table: K, id: string, patch: Partial<TableRecord[K]>): void {
  const map = getState()[table] as AppState[K];
  const old = map[id];
  if (!old) return;
  const next = { ...old, ...defined(patch), updated_at: nowIso() };
  setState({ [table]: { ...map, [id]: next }, outbox: queueOutbox(table, id) });
  void requestSync();
}

export function createList(name: string, orgId: string | null = null): string {
  const state = getState();
  const list: List = {
    id: newId(),
    owner_id: state.userId,
    org_id: orgId,
    name,
    color: null,
    icon: null,
    position: positionAfterAll(Object.values(state.lists)),
    updated_at: nowIso(),
    deleted_at: null,
  };
  addRecord('lists', list);
  return list.id;
}

export function updateList(id: string, patch: Partial<List>): void {
  changeRecord('lists', id, patch);
}

export function deleteList(id: string): void {
  updateList(id, { deleted_at: nowIso() });
}

export function reorderList(id: string, before?: List | null, after?: List | null): void {
  updateList(id, { position: positionBetween(before, after) });
}

/** Extra fields are put in place after the task is built (an unknown field goes last). */
export function createTask(listId: string, title: string, extra: Partial<Task> = {}): string {
  const task: Task = {
    id: newId(),
    list_id: listId,
    title,
    notes: null,
    completed_at: null,
    important: false,
    due_at: null,
    remind_at: null,
    recurrence: null,
    my_day_on: null,
    assignee_id: null,
    created_by: getState().userId,
    position: -Date.now(),
    updated_at: nowIso(),
    deleted_at: null,
  };
  const built: Task = { ...task, ...defined(extra) };
  addRecord('tasks', built);
  return built.id;
}

export function updateTask(id: string, patch: Partial<Task>): void {
  changeRecord('tasks', id, patch);
}

export function deleteTask(id: string): void {
  updateTask(id, { deleted_at: nowIso() });
}

export function reorderTask(id: string, before?: Task | null, after?: Task | null): void {
  updateTask(id, { position: positionBetween(before, after) });
}

/** Adds a step at the end of its task's steps; returns its id. */
export function createSubtask(taskId: string, title: string): string {
  const state = getState();
  const siblings: Subtask[] = [];
  for (const s of Object.values(state.subtasks)) if (s.task_id === taskId) siblings.push(s);
  const step: Subtask = {
    id: newId(),
    task_id: taskId,
    title,
    completed_at: null,
    position: positionAfterAll(siblings),
    updated_at: nowIso(),
    deleted_at: null,
  };
  addRecord('subtasks', step);
  return step.id;
}

export function updateSubtask(id: string, patch: Partial<Subtask>): void {
  changeRecord('subtasks', id, patch);
}

export function deleteSubtask(id: string): void {
  updateSubtask(id, { deleted_at: nowIso() });
}
