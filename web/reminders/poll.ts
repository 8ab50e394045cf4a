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
    const toShow: Array<[string, string]> = [];
    let recorded = false;
    for (const task of Object.values(state.tasks)) {
      if (!remindsMe(task, state.userId)) continue;
      const key = reminderKey(task);
      if (deps.fired.has(key)) continue;
      const due = reminderTime(task);
      if (due === null || due > now) continue;
      deps.fired.record(key);
      recorded = true;
      if (now - due > LatenessLimitMs) continue;
      if (deps.isPushActive()) continue;
      toShow.push([task.title, reminderBody(task, state.lists)]);
    }
    // Saved once per pass (a first start can find thousands due), and before
    // anything is asked or shown, so overlapping passes, a refused permission
    // or a failing display never show a reminder twice.
    if (recorded) deps.fired.save();
    for (const [title, body] of toShow) {
      // Not awaited; a failing display reaches the page's error reporting.
      void deps.ensureNotificationPermission().then((granted) => (granted ? deps.notifyUser(title, body) : undefined));
    }
  };
}
