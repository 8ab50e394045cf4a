// Which tasks remind whom, and what the reminder says. Pure: the callers
// hand in the state's pieces and the time.
import type { List, RecordMap, Task } from '../store';

export const PollIntervalMs = 20_000;
/** A reminder found later than this is recorded without being shown; exactly this late is still shown. */
export const LatenessLimitMs = 43_200_000;
export const BodyPrefix = 'Reminder · ';
export const BodyFallback = 'Reminder';
export const NotificationIcon = '/icon-192.png';

/** One reminder occurrence: the task id and its reminder time exactly as stored. */
export type ReminderKey = string;

export function reminderKey(task: Task): ReminderKey {
  return `${task.id}@${task.remind_at ?? ''}`;
}

/**
 * Created by or assigned to the user, with a reminder set, neither done nor
 * deleted. The list is not looked at: a task in a deleted list still reminds.
 */
export function remindsMe(task: Task, userId: string): boolean {
  if (!task.remind_at || task.completed_at || task.deleted_at) return false;
  return task.created_by === userId || task.assignee_id === userId;
}

/**
 * The reminder time in milliseconds, or null when the text is not a time.
 * Such a reminder never comes due: showing it at an arbitrary moment would be
 * no reminder at all.
 */
export function reminderTime(task: Task): number | null {
  const ms = Date.parse(task.remind_at ?? '');
  return Number.isNaN(ms) ? null : ms;
}

export function reminderBody(task: Task, lists: RecordMap<List>): string {
  const name = Object.prototype.hasOwnProperty.call(lists, task.list_id) ? lists[task.list_id]?.name : undefined;
  return name ? BodyPrefix + name : BodyFallback;
}
