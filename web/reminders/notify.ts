// Showing a notification: inside the shell through its notification
// commands, in a browser through the page's Notification API.
import { NotificationIcon } from './rules';

/** The shell's notification interface, loaded on first use. */
export interface ShellNotifications {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<NotificationPermission>;
  sendNotification(options: { title: string; body?: string }): void;
}

export interface NotifierEnv {
  isShell: boolean;
  loadShell(): Promise<ShellNotifications>;
  /** The page's Notification constructor, when it has one. */
  notificationApi(): typeof Notification | undefined;
}

export interface Notifier {
  ensureNotificationPermission(): Promise<boolean>;
  notifyUser(title: string, body: string): Promise<void>;
}

export function makeNotifier(env: NotifierEnv): Notifier {
  async function ensureNotificationPermission(): Promise<boolean> {
    if (env.isShell) {
      const shell = await env.loadShell();
      if (await shell.isPermissionGranted()) return true;
      return (await shell.requestPermission()) === 'granted';
    }
    const api = env.notificationApi();
    if (!api) return false;
    if (api.permission === 'granted') return true;
    if (api.permission === 'denied') return false;
    return (await api.requestPermission()) === 'granted';
  }

  async function notifyUser(title: string, body: string): Promise<void> {
    if (env.isShell) {
      const shell = await env.loadShell();
      shell.sendNotification({ title, body });
      return;
    }
    const api = env.notificationApi();
    if (!api) return;
    // Tagged with the title: a newer reminder of the same title replaces one still on screen.
    new api(title, { body, icon: NotificationIcon, tag: title });
  }

  return { ensureNotificationPermission, notifyUser };
}

export function pageNotificationApi(): typeof Notification | undefined {
  return typeof Notification === 'function' ? Notification : undefined;
}
