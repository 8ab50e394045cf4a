// Records for tests and benchmarks: the one place that builds a list, task or
// step with every field of its table, in the table's order. Each factory takes
// the fields that matter to the caller; the rest are plain defaults.
import type { List, OutboxEntry, RecordTable, Subtask, Task } from '../store/types';

export const USER = '11111111-1111-4111-8111-111111111111';
export const OTHER_USER = '22222222-2222-4222-8222-222222222222';
/** The default `updated_at` of a fixture record. */
export const AT = '2025-03-12T08:00:00.000Z';

export const listRecord = (id: string, fields: Partial<List> = {}): List => ({
  id,
  owner_id: USER,
  org_id: null,
  name: id,
  color: null,
  icon: null,
  position: 1,
  updated_at: AT,
  deleted_at: null,
  ...fields,
});

export const taskRecord = (id: string, fields: Partial<Task> = {}): Task => ({
  id,
  list_id: 'home',
  title: id,
  notes: null,
  completed_at: null,
  important: false,
  due_at: null,
  remind_at: null,
  recurrence: null,
  my_day_on: null,
  assignee_id: null,
  created_by: USER,
  position: 0,
  updated_at: AT,
  deleted_at: null,
  ...fields,
});

export const stepRecord = (id: string, fields: Partial<Subtask> = {}): Subtask => ({
  id,
  task_id: 'task',
  title: id,
  completed_at: null,
  position: 1,
  updated_at: AT,
  deleted_at: null,
  ...fields,
});

/** Records as a map by id, in the order given. */
export const byId = <T extends { readonly id: string }>(...records: T[]): Record<string, T> =>
  Object.fromEntries(records.map((r) => [r.id, r]));

/** Outbox entries from "table id" texts: queued('tasks A', 'lists L'). */
export const queued = (...keys: string[]): OutboxEntry[] =>
  keys.map((key) => {
    const [table, id] = key.split(' ');
    return { table: table as RecordTable, id };
  });

const uuid = (prefix: number, i: number) => `${prefix}0000000-0000-4000-8000-${String(i).padStart(12, '0')}`;

export interface SampleOptions {
  /** Owner and creator of every record. */
  userId: string;
  /** `updated_at` of every record, and the completion time of the completed ones. */
  at: string;
  /** Today's day key, for the tasks in Today. */
  today?: string;
  /** The moment due dates spread around; defaults to `at`. */
  now?: Date;
  /** Number of lists the tasks are spread over. */
  lists?: number;
  /** Ids of the lists to use instead of made-up ones. */
  listIds?: string[];
  /** Makes ids; defaults to fixed, readable UUIDs. */
  newId?: () => string;
}

/**
 * A store's worth of varied records for benchmarks: a tenth of the tasks in
 * Today, a fifth due, a seventh starred, a quarter completed, a third with
 * notes, a thirteenth repeating, two steps on every ninth.
 */
export function sampleRecords(size: number, options: SampleOptions) {
  const { userId, at } = options;
  const now = options.now ?? new Date(at);
  const listIds =
    options.listIds ?? Array.from({ length: options.lists ?? 5 }, (_, i) => options.newId?.() ?? uuid(0, i));
  const lists = byId(
    ...listIds.map((id, i) =>
      listRecord(id, { owner_id: userId, name: `List ${i + 1}`, position: i + 1, updated_at: at }),
    ),
  );
  const tasks: Record<string, Task> = {};
  const subtasks: Record<string, Subtask> = {};
  for (let i = 0; i < size; i++) {
    const id = options.newId?.() ?? uuid(1, i);
    tasks[id] = taskRecord(id, {
      list_id: listIds[i % listIds.length],
      title: `Task number ${i}`,
      notes: i % 3 ? null : 'Some notes',
      completed_at: i % 4 ? null : at,
      important: i % 7 === 0,
      due_at: i % 5 ? null : new Date(now.getTime() + ((i % 11) - 5) * 86_400_000).toISOString(),
      recurrence: i % 13 ? null : 'FREQ=DAILY',
      my_day_on: i % 10 || !options.today ? null : options.today,
      created_by: userId,
      position: -i,
      updated_at: at,
    });
    if (i % 9 === 0) {
      for (const k of [0, 1]) {
        const sid = options.newId?.() ?? `20000000-000${k}-4000-8000-${String(i).padStart(12, '0')}`;
        subtasks[sid] = stepRecord(sid, {
          task_id: id,
          title: `Step ${k}`,
          completed_at: k ? at : null,
          position: k + 1,
          updated_at: at,
        });
      }
    }
  }
  return { lists, tasks, subtasks };
}
