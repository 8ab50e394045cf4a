// Reminders and notifications, wired to the page: the handled-reminder set
// (loaded when this module loads), the poll, the mobile scheduling and the
// permission request made when a reminder is set.
import { isMobileShell, isShell } from '../backend/client';
import { getState, subscribeState } from '../store';
import { FiredReminders } from './fired';
import { makeScheduleOsReminders } from './mobile';
import { makeNotifier, pageNotificationApi } from './notify';
import { makePollReminders } from './poll';
import { forgetPushSubscription, isPushActive, isPushSupported, subscribePush } from './push';
import { startReminders as start } from './start';
import { pageStorage } from './storage';

export { remindsMe, reminderBody, reminderKey, type ReminderKey } from './rules';
export { notificationIdFor } from './mobile';
export { forgetPushSubscription, isPushActive, isPushSupported, subscribePush };

export const firedReminders = new FiredReminders(pageStorage());

export const { ensureNotificationPermission, notifyUser } = makeNotifier({
  isShell,
  loadShell: () => import('../shell/notification'),
  notificationApi: pageNotificationApi,
});

export const pollReminders = makePollReminders({
  getState,
  now: Date.now,
  fired: firedReminders,
  isPushActive,
  ensureNotificationPermission,
  notifyUser,
});

export const scheduleOsReminders = makeScheduleOsReminders({
  loadShell: async () => {
    const shell = await import('../shell/notification');
    return { pending: shell.pending, cancel: shell.cancel, sendNotification: shell.sendNotification };
  },
  getState,
  now: Date.now,
  ensureNotificationPermission,
});

/** Called when the user sets a reminder: asks for permission then, not at start, and subscribes to push once granted. */
export async function enableNotifications(): Promise<void> {
  if (await ensureNotificationPermission()) await subscribePush();
}

/** Once, at start-up, after the error handlers are installed. */
export function startReminders(): void {
  start({
    isMobileShell,
    isPushSupported,
    getState,
    subscribeState,
    pollReminders,
    scheduleOsReminders,
    subscribePush,
    timers: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
    },
  });
}
