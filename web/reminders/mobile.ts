// The mobile shell delivers reminders itself: each run brings the
// notifications it holds scheduled in line with the user's future reminders.
import type { AppState, Task } from '../store';
import { reminderBody, reminderKey, reminderTime, remindsMe, type ReminderKey } from './rules';

/** A positive 31-bit id that depends only on the key: 31·h + code unit, wrapping at 32 bits. */
export function notificationIdFor(key: ReminderKey): number {
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(31, h) + key.charCodeAt(i)) | 0;
  const id = h & 0x7fffffff;
  return id === 0 ? 1 : id;
}

export interface ScheduledNotification {
  id: number;
  title: string;
  body: string;
  schedule: { at: { date: string; repeating: false; allowWhileIdle: true } };
}

/** The mobile shell's notification plug-in, loaded on first use. */
export interface MobileNotifications {
  pending(): Promise<Array<{ id: number }>>;
  cancel(ids: number[]): Promise<void>;
  /** Not awaited: a failure reaches the page's error reporting. */
  sendNotification(options: ScheduledNotification): void;
}

export interface ScheduleDeps {
  loadShell(): Promise<MobileNotifications>;
  getState(): AppState;
  now(): number;
  ensureNotificationPermission(): Promise<boolean>;
  logger?: Pick<Console, 'warn'>;
}

/** Future reminders of the user by notification id; a later task with the same id wins. */
export function wantedReminders(state: AppState, now: number): Map<number, Task> {
  const wanted = new Map<number, Task>();
  for (const task of Object.values(state.tasks)) {
    if (!remindsMe(task, state.userId)) continue;
    const due = reminderTime(task);
    if (due === null || due <= now) continue;
    wanted.set(notificationIdFor(reminderKey(task)), task);
  }
  return wanted;
}

function pendingIds(entries: unknown): Set<number> {
  const ids = new Set<number>();
  if (!Array.isArray(entries)) throw new Error('the shell listed no pending notifications');
  for (const e of entries) {
    const id = (e as { id?: unknown } | null)?.id;
    if (typeof id === 'number') ids.add(id);
  }
  return ids;
}

/**
 * One run at a time; any number of calls during a run make exactly one
 * follow-up run. Never rejects.
 */
export function makeScheduleOsReminders(deps: ScheduleDeps): () => Promise<void> {
  const logger = deps.logger ?? console;
  let running = false;
  let rerun = false;

  async function run(): Promise<void> {
    const shell = await deps.loadShell();
    const state = deps.getState();
    const wanted = wantedReminders(state, deps.now());
    const pending = pendingIds(await shell.pending());
    const unwanted = [...pending].filter((id) => !wanted.has(id));
    if (unwanted.length > 0) await shell.cancel(unwanted);
    const fresh = [...wanted].filter(([id]) => !pending.has(id));
    if (fresh.length === 0) return;
    // Asked only when something is new; a refusal leaves the cancellations standing.
    if (!(await deps.ensureNotificationPermission())) return;
    for (const [id, task] of fresh) {
      shell.sendNotification({
        id,
        title: task.title,
        body: reminderBody(task, state.lists),
        schedule: {
          at: { date: new Date(reminderTime(task)!).toISOString(), repeating: false, allowWhileIdle: true },
        },
      });
    }
  }

  return async function scheduleOsReminders(): Promise<void> {
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      await run();
    } catch (err) {
      logger.warn('Could not schedule reminders', err);
    } finally {
      running = false;
      if (rerun) {
        rerun = false;
        void scheduleOsReminders();
      }
    }
  };
}
