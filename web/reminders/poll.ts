// One pass over the tasks: each due reminder is handled once.
import type { AppState } from '../store';
import type { FiredReminders } from './fired';
import { LatenessLimitMs, reminderBody, reminderKey, reminderTime, remindsMe } from './rules';

export interface PollDeps {
  getState(): AppState;
  now(): number;
  fired: FiredReminders;
  /** Web push delivers reminders instead of the page. */
  isPushActive(): boolean;
  ensureNotificationPermission(): Promise<boolean>;
  notifyUser(title: string, body: string): Promise<void>;
}

export function makePollReminders(deps: PollDeps): () => void {
  return function pollReminders(): void {
    const state = deps.getState();
    const now = deps.now();
    for (const task of Object.values(state.tasks)) {
      if (!remindsMe(task, state.userId)) continue;
      const key = reminderKey(task);
      if (deps.fired.has(key)) continue;
      const due = reminderTime(task);
      if (due === null || due > now) continue;
      // Recorded before anything is shown, so overlapping passes, a refused
      // permission or a failing display never show it twice.
      deps.fired.add(key);
      if (now - due > LatenessLimitMs) continue;
      if (deps.isPushActive()) continue;
      const title = task.title;
      const body = reminderBody(task, state.lists);
      // Not awaited; a failing display reaches the page's error reporting.
      void deps.ensureNotificationPermission().then((granted) => (granted ? deps.notifyUser(title, body) : undefined));
    }
  };
}
