// How this device gets its reminders, chosen once at start-up: scheduled
// ahead in the mobile shell, otherwise the poll, plus web push where the
// browser offers it.
import type { AppState } from '../store';
import { PollIntervalMs } from './rules';

export const MobileDebounceMs = 1_500;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
}

export interface StartDeps {
  isMobileShell: boolean;
  isPushSupported(): boolean;
  getState(): AppState;
  subscribeState(listener: () => void): () => void;
  pollReminders(): void;
  scheduleOsReminders(): Promise<void>;
  subscribePush(): Promise<void>;
  timers: Timers;
}

/** Timers, listeners and the poll live for the page's life: nothing here is ever stopped. */
export function startReminders(deps: StartDeps): void {
  if (deps.isMobileShell) {
    let pending: unknown = null;
    const schedule = () => {
      if (pending !== null) deps.timers.clearTimeout(pending);
      pending = deps.timers.setTimeout(() => {
        pending = null;
        void deps.scheduleOsReminders();
      }, MobileDebounceMs);
    };
    deps.subscribeState(schedule);
    schedule();
    return;
  }

  deps.pollReminders();
  deps.timers.setInterval(deps.pollReminders, PollIntervalMs);

  if (deps.isPushSupported()) {
    let lastUser = '';
    const onState = () => {
      const userId = deps.getState().userId;
      if (userId === lastUser) return;
      lastUser = userId;
      void deps.subscribePush();
    };
    deps.subscribeState(onState);
    onState();
  }
}
