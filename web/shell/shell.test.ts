import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NOT_IN_SHELL, invoke, isShell, listen, type ShellBridge } from './core';
import { getCurrent, onOpenUrl } from './deep-link';
import { cancel, isPermissionGranted, pending, requestPermission, sendNotification } from './notification';
import { openUrl } from './opener';

// A bridge that answers like the shell: by command name, through callbacks.
class FakeBridge implements ShellBridge {
  readonly os = 'linux';
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  callbacks = new Map<number, (value: never) => void>();
  private next = 1;

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }
  transformCallback(fn: (value: never) => void): number {
    const id = this.next++;
    this.callbacks.set(id, fn);
    return id;
  }
  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }
  // What the shell does to deliver an event.
  emit(handler: number, event: string, payload: unknown): void {
    this.callbacks.get(handler)?.({ event, id: 1, payload } as never);
  }
}

let bridge: FakeBridge;
const g = globalThis as unknown as { window?: Window; Notification?: unknown };

beforeEach(() => {
  bridge = new FakeBridge();
  g.window = { __QUILLET_SHELL__: bridge } as unknown as Window;
});
afterEach(() => {
  delete g.window;
  delete g.Notification;
});

describe('core', () => {
  it('knows whether it runs inside the shell', () => {
    expect(isShell()).toBe(true);
    delete g.window;
    expect(isShell()).toBe(false);
  });

  it('rejects calls outside the shell instead of throwing', async () => {
    delete g.window;
    await expect(invoke('plugin:deep-link|get_current')).rejects.toThrow(NOT_IN_SHELL);
  });

  it('passes refusals through as the plain string', async () => {
    const reason = await invoke('plugin:window|close').catch((e: unknown) => e);
    expect(reason).toBe('Command plugin:window|close not found');
  });

  it('listens, delivers and stops listening', async () => {
    bridge.answers.set('plugin:event|listen', () => 42);
    bridge.answers.set('plugin:event|unlisten', () => null);
    const seen: unknown[] = [];
    const stop = await listen<string>('some-event', (e) => seen.push(e.payload));
    const handler = bridge.calls[0].args.handler as number;
    expect(bridge.calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'some-event', target: { kind: 'Any' }, handler },
    });
    bridge.emit(handler, 'some-event', 'a');
    stop();
    stop();
    bridge.emit(handler, 'some-event', 'b');
    expect(seen).toEqual(['a']);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'some-event', eventId: 42 } },
    ]);
  });

  it('drops the callback when the shell refuses the subscription', async () => {
    bridge.answers.set('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('deep link', () => {
  it('asks for the current link and follows new ones', async () => {
    bridge.answers.set('plugin:deep-link|get_current', () => ['quillet://auth-callback?code=1']);
    bridge.answers.set('plugin:event|listen', () => 1);
    expect(await getCurrent()).toEqual(['quillet://auth-callback?code=1']);
    const got: string[][] = [];
    await onOpenUrl((urls) => got.push(urls));
    const listenCall = bridge.calls.find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listenCall.args.event).toBe('deep-link://new-url');
    bridge.emit(listenCall.args.handler as number, 'deep-link://new-url', ['quillet://auth-callback?code=2']);
    expect(got).toEqual([['quillet://auth-callback?code=2']]);
  });

  it('answers null when no link came', async () => {
    bridge.answers.set('plugin:deep-link|get_current', () => null);
    expect(await getCurrent()).toBeNull();
  });
});

describe('notification', () => {
  it('trusts a settled page permission and asks the shell only while it is "default"', async () => {
    bridge.answers.set('plugin:notification|is_permission_granted', () => true);
    const cases: Array<[NotificationPermission | undefined, boolean, number]> = [
      ['granted', true, 0],
      ['denied', false, 0],
      ['default', true, 1],
      [undefined, true, 1], // no Notification interface at all
    ];
    for (const [permission, expected, asked] of cases) {
      bridge.calls = [];
      if (permission) g.Notification = { permission };
      else delete g.Notification;
      expect(await isPermissionGranted()).toBe(expected);
      expect(bridge.calls.length).toBe(asked);
    }
    bridge.answers.set('plugin:notification|is_permission_granted', () => null);
    g.Notification = { permission: 'default' };
    expect(await isPermissionGranted()).toBe(false);
  });

  it('requests permission through the page interface', async () => {
    g.Notification = { permission: 'default', requestPermission: () => Promise.resolve('granted') };
    expect(await requestPermission()).toBe('granted');
  });

  it('sends without waiting and handles the mobile calls', async () => {
    bridge.answers.set('plugin:notification|notify', () => null);
    bridge.answers.set('plugin:notification|get_pending', () => [{ id: 3 }]);
    bridge.answers.set('plugin:notification|cancel', () => null);
    expect(sendNotification({ title: 'Due', body: 'Pay rent' })).toBeUndefined();
    sendNotification('Just a title');
    expect(await pending()).toEqual([{ id: 3 }]);
    await cancel([3, 4]);
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:notification|notify', args: { options: { title: 'Due', body: 'Pay rent' } } },
      { cmd: 'plugin:notification|notify', args: { options: { title: 'Just a title' } } },
      { cmd: 'plugin:notification|get_pending', args: {} },
      { cmd: 'plugin:notification|cancel', args: { notifications: [3, 4] } },
    ]);
  });
});

describe('opener', () => {
  it('sends the address as text and surfaces the refusal text', async () => {
    bridge.answers.set('plugin:opener|open_url', (args) => {
      if (!String(args.url).startsWith('https://')) throw `Not allowed to open url ${String(args.url)}`;
      return null;
    });
    await openUrl(new URL('https://example.com/a b'));
    expect(bridge.calls[0]).toEqual({ cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/a%20b' } });
    await expect(openUrl('ftp://x')).rejects.toBe('Not allowed to open url ftp://x');
  });
});
