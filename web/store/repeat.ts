// Completion and repeating tasks. All calendar steps are taken on the local
// calendar so the time of day survives daylight-saving changes.
import type { RecordOperations } from './records';
import type { RecurrenceRule, Task } from './types';

const WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];
const DAY_MS = 86_400_000;

export interface ParsedRule {
  freq: string | null;
  interval: number;
  /** Weekday numbers (0 = Sunday); empty when BYDAY is absent or names no valid day. */
  byDay: number[];
}

/** Reads KEY=VALUE pairs; the last occurrence of a key counts, unknown keys are ignored. */
export function parseRule(rule: RecurrenceRule | null | undefined): ParsedRule {
  const keys = new Map<string, string>();
  for (const pair of (rule ?? '').split(';')) {
    const eq = pair.indexOf('=');
    if (eq > 0) keys.set(pair.slice(0, eq), pair.slice(eq + 1));
  }
  const rawInterval = keys.get('INTERVAL');
  // Anything but a whole number of at least 1 steps one unit.
  const interval = rawInterval !== undefined && /^[0-9]+$/.test(rawInterval) ? Number(rawInterval) : 1;
  const byDay = (keys.get('BYDAY') ?? '')
    .split(',')
    .map((code) => WEEKDAYS.indexOf(code))
    .filter((d) => d >= 0);
  return { freq: keys.get('FREQ') ?? null, interval: interval >= 1 ? interval : 1, byDay };
}

/** A local date and time; the Date constructor would read years below 100 as 19xx. */
function localMoment(y: number, month: number, day: number, t: Date): Date {
  const d = new Date(0);
  d.setFullYear(y, month, day);
  d.setHours(t.getHours(), t.getMinutes(), t.getSeconds(), t.getMilliseconds());
  return d;
}

function daysInMonth(y: number, month: number): number {
  return new Date(Date.UTC(y, month + 1, 0)).getUTCDate();
}

function step(start: Date, rule: ParsedRule): Date {
  const y = start.getFullYear();
  const m = start.getMonth();
  const d = start.getDate();
  const n = rule.interval;
  switch (rule.freq) {
    case 'DAILY':
      return localMoment(y, m, d + n, start);
    case 'WEEKLY': {
      // A BYDAY naming no valid weekday counts as none, like an empty one.
      if (rule.byDay.length === 0) return localMoment(y, m, d + 7 * n, start);
      const from = start.getDay();
      let ahead = 1;
      while (!rule.byDay.includes((from + ahead) % 7)) ahead++;
      return localMoment(y, m, d + ahead, start);
    }
    case 'MONTHLY': {
      const target = m + n;
      const ty = y + Math.floor(target / 12);
      const tm = target % 12;
      return localMoment(ty, tm, Math.min(d, daysInMonth(ty, tm)), start);
    }
    case 'YEARLY':
      // Day overflow turns 29 February of a common year into 1 March.
      return localMoment(y + n, m, d, start);
    default:
      return localMoment(y, m, d + 1, start);
  }
}

/** The due moment of the next occurrence after base, as ISO-8601 UTC text. */
export function nextOccurrence(base: string, rule: RecurrenceRule): string {
  const now = new Date();
  let from = new Date(base);
  // An unreadable due date repeats from the moment of completion.
  if (Number.isNaN(from.getTime())) from = now;
  const todayAtTime = new Date(
    now.getFullYear(),
    now.getMonth(),
    now.getDate(),
    from.getHours(),
    from.getMinutes(),
    0,
    0,
  );
  const start = from.getTime() >= todayAtTime.getTime() ? from : todayAtTime;
  const parsed = parseRule(rule);
  let next = step(start, parsed);
  // An interval too large for the calendar (beyond year 275760) steps one day.
  if (Number.isNaN(next.getTime())) next = step(start, { freq: null, interval: 1, byDay: [] });
  if (Number.isNaN(next.getTime())) next = new Date(start.getTime() + DAY_MS);
  return next.toISOString();
}

/**
 * Reopens a completed task, or completes an open one and, when it repeats,
 * creates its next occurrence with fresh open copies of its live steps.
 * Works on the store's current version of the task; a task the store no
 * longer holds is left alone.
 */
export function completeOrReopen(ops: RecordOperations, task: Task): void {
  const held = ops.store.getState().tasks[task.id];
  if (!held) return;
  if (held.completed_at) {
    ops.updateTask(held.id, { completed_at: null });
    return;
  }
  ops.updateTask(held.id, { completed_at: ops.nowIso() });
  if (!held.recurrence) return;

  const base = held.due_at && !Number.isNaN(Date.parse(held.due_at)) ? held.due_at : ops.nowIso();
  const next = nextOccurrence(base, held.recurrence);
  const delta = Date.parse(next) - Date.parse(base);
  const remindMs = held.remind_at ? Date.parse(held.remind_at) : NaN;
  const id = ops.createTask(held.list_id, held.title, {
    notes: held.notes,
    important: held.important,
    recurrence: held.recurrence,
    assignee_id: held.assignee_id,
    position: held.position,
    due_at: next,
    remind_at: Number.isNaN(remindMs) ? null : new Date(remindMs + delta).toISOString(),
  });
  for (const s of Object.values(ops.store.getState().subtasks)) {
    if (s.task_id === held.id && !s.deleted_at) ops.createSubtask(id, s.title);
  }
}
