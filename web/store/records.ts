// Operations on lists, tasks and steps. Each is one saved change that queues
// the record in the outbox, announced so that the sync engine, when one
// listens, asks for a sync that nobody waits for.
import { noteChange } from './changes';
import { isoAt, newId, nextStamp, type Clock } from './ids';
import { withChange, withQueued } from './outbox';
import type { Store } from './store';
import type { AppState, List, OutboxEntry, RecordTable, Subtask, Task } from './types';

interface TableRecord {
  lists: List;
  tasks: Task;
  subtasks: Subtask;
}

interface Positioned {
  readonly position: number;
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

export class RecordOperations {
  constructor(
    readonly store: Store,
    readonly clock: Clock = () => Date.now(),
  ) {}

  /** The current time by this page's clock, as every record stamp is written. */
  nowIso(): string {
    return isoAt(this.clock());
  }

  /** The current outbox with the record's entry moved to (or added at) the end. */
  queueOutbox(table: RecordTable, id: string): OutboxEntry[] {
    return withQueued(this.store.getState().outbox, table, id);
  }

  private addRecord<K extends RecordTable>(table: K, record: TableRecord[K]): void {
    const map = this.store.getState()[table] as AppState[K];
    const next = { ...map, [record.id]: record };
    noteChange(map, next, [record.id]);
    this.store.setState({ [table]: next, outbox: this.queueOutbox(table, record.id) });
    this.store.announceQueued();
  }

  // A record the store no longer holds (dropped by a complete pull or a reset
  // after the screen read it) is left alone: nothing is resurrected.
  private changeRecord<K extends RecordTable>(table: K, id: string, patch: Partial<TableRecord[K]>): void {
    const map = this.store.getState()[table] as AppState[K];
    const old = map[id];
    if (!old) return;
    const next = { ...old, ...defined(patch), updated_at: nextStamp(this.nowIso(), old.updated_at) };
    const nextMap = { ...map, [id]: next };
    noteChange(map, nextMap, [id]);
    const outbox = withChange(this.store.getState().outbox, table, id, old, next);
    this.store.setState({ [table]: nextMap, outbox });
    this.store.announceQueued();
  }

  createList(name: string, orgId: string | null = null): string {
    const state = this.store.getState();
    const list: List = {
      id: newId(),
      owner_id: state.userId,
      org_id: orgId,
      name,
      color: null,
      icon: null,
      position: positionAfterAll(Object.values(state.lists)),
      updated_at: this.nowIso(),
      deleted_at: null,
    };
    this.addRecord('lists', list);
    return list.id;
  }

  updateList(id: string, patch: Partial<List>): void {
    this.changeRecord('lists', id, patch);
  }

  deleteList(id: string): void {
    this.updateList(id, { deleted_at: this.nowIso() });
  }

  reorderList(id: string, before?: List | null, after?: List | null): void {
    this.updateList(id, { position: positionBetween(before, after) });
  }

  /** Extra fields are put in place after the task is built (an unknown field goes last). */
  createTask(listId: string, title: string, extra: Partial<Task> = {}): string {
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
      created_by: this.store.getState().userId,
      position: -this.clock(),
      updated_at: this.nowIso(),
      deleted_at: null,
    };
    const built: Task = { ...task, ...defined(extra) };
    this.addRecord('tasks', built);
    return built.id;
  }

  updateTask(id: string, patch: Partial<Task>): void {
    this.changeRecord('tasks', id, patch);
  }

  deleteTask(id: string): void {
    this.updateTask(id, { deleted_at: this.nowIso() });
  }

  reorderTask(id: string, before?: Task | null, after?: Task | null): void {
    this.updateTask(id, { position: positionBetween(before, after) });
  }

  /** Adds a step at the end of its task's steps; returns its id. */
  createSubtask(taskId: string, title: string): string {
    const state = this.store.getState();
    const siblings: Subtask[] = [];
    for (const s of Object.values(state.subtasks)) if (s.task_id === taskId) siblings.push(s);
    const step: Subtask = {
      id: newId(),
      task_id: taskId,
      title,
      completed_at: null,
      position: positionAfterAll(siblings),
      updated_at: this.nowIso(),
      deleted_at: null,
    };
    this.addRecord('subtasks', step);
    return step.id;
  }

  updateSubtask(id: string, patch: Partial<Subtask>): void {
    this.changeRecord('subtasks', id, patch);
  }

  deleteSubtask(id: string): void {
    this.updateSubtask(id, { deleted_at: this.nowIso() });
  }
}
