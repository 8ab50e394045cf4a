// Desktop notifications. Inside the shell the page's Notification interface
// is the shell's (its page script replaces it), so permission questions go
// there first.
import { invoke } from './core';

export interface NotificationOptions {
  title: string;
  body?: string;
  /** Only the mobile shell schedules ahead. */
  id?: number;
  schedule?: unknown;
}

export interface PendingNotification {
  id: number;
  title?: string;
  body?: string;
  schedule?: unknown;
}

export async function isPermissionGranted(): Promise<boolean> {
  const permission = typeof Notification !== 'undefined' ? Notification.permission : 'default';
  if (permission !== 'default') return permission === 'granted';
  return (await invoke<boolean | null>('plugin:notification|is_permission_granted')) === true;
}

export function requestPermission(): Promise<NotificationPermission> {
  return Notification.requestPermission();
}

/**
 * Shows a notification. Nothing waits for the answer: a refusal surfaces as
 * an unhandled rejection, which the error reporting takes up.
 */
export function sendNotification(options: NotificationOptions | string): void {
  const opts = typeof options === 'string' ? { title: options } : options;
  void invoke('plugin:notification|notify', { options: opts });
}

export function pending(): Promise<PendingNotification[]> {
  return invoke<PendingNotification[]>('plugin:notification|get_pending');
}

export function cancel(notifications: number[]): Promise<void> {
  return invoke<void>('plugin:notification|cancel', { notifications });
}
