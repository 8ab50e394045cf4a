import { describe, expect, it } from 'vitest';
import { makeNotifier, type ShellNotifications } from './notify';

function fakeShell(granted: boolean, answer: NotificationPermission) {
  const calls: string[] = [];
  const sent: unknown[] = [];
  const shell: ShellNotifications = {
    isPermissionGranted: async () => (calls.push('granted?'), granted),
    requestPermission: async () => (calls.push('request'), answer),
    sendNotification: (o) => void sent.push(o),
  };
  return { shell, calls, sent };
}

function fakeBrowser(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const made: Array<{ title: string; options: NotificationOptions | undefined }> = [];
  let requests = 0;
  class Spy {
    static permission = permission;
    static requestPermission = async () => (requests++, answer);
    constructor(title: string, options?: NotificationOptions) {
      made.push({ title, options });
    }
  }
  return { api: Spy as unknown as typeof Notification, made, requests: () => requests };
}

describe('inside the shell', () => {
  it.each([
    ['already granted', true, 'denied', true, ['granted?']],
    ['granted when asked', false, 'granted', true, ['granted?', 'request']],
    ['refused when asked', false, 'denied', false, ['granted?', 'request']],
  ] as const)('%s', async (_, granted, answer, result, calls) => {
    const f = fakeShell(granted, answer);
    const n = makeNotifier({ isShell: true, loadShell: async () => f.shell, notificationApi: () => undefined });
    expect(await n.ensureNotificationPermission()).toBe(result);
    expect(f.calls).toEqual(calls);
  });

  it('sends the title and body only', async () => {
    const f = fakeShell(true, 'granted');
    const n = makeNotifier({ isShell: true, loadShell: async () => f.shell, notificationApi: () => undefined });
    await n.notifyUser('Call', 'Reminder · Home');
    expect(f.sent).toEqual([{ title: 'Call', body: 'Reminder · Home' }]);
  });
});

describe('in a browser', () => {
  it.each([
    ['granted', 'granted', 'granted', true, 0],
    ['denied', 'denied', 'granted', false, 0],
    ['undecided, then granted', 'default', 'granted', true, 1],
    ['undecided, then dismissed', 'default', 'default', false, 1],
  ] as const)('%s', async (_, permission, answer, result, requests) => {
    const b = fakeBrowser(permission, answer);
    const n = makeNotifier({ isShell: false, loadShell: () => Promise.reject(), notificationApi: () => b.api });
    expect(await n.ensureNotificationPermission()).toBe(result);
    expect(b.requests()).toBe(requests);
  });

  it('has no permission without the Notification API', async () => {
    const n = makeNotifier({ isShell: false, loadShell: () => Promise.reject(), notificationApi: () => undefined });
    expect(await n.ensureNotificationPermission()).toBe(false);
  });

  it('shows the icon and tags with the title', async () => {
    const b = fakeBrowser('granted');
    const n = makeNotifier({ isShell: false, loadShell: () => Promise.reject(), notificationApi: () => b.api });
    await n.notifyUser('Call', 'Reminder');
    expect(b.made).toEqual([{ title: 'Call', options: { body: 'Reminder', icon: '/icon-192.png', tag: 'Call' } }]);
  });
});
