// The service worker run in a sandbox with a fake worker scope: what it shows
// for each kind of push, and where a click takes the user.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';

const source = readFileSync(resolve(__dirname, '../static/sw.js'), 'utf8');

type Listener = (event: Record<string, unknown>) => void;

function worker(windows: Array<{ focus?: () => Promise<unknown> }> = []) {
  const listeners = new Map<string, Listener>();
  const shown: Array<{ title: string; options: Record<string, unknown> }> = [];
  const calls: string[] = [];
  const self = {
    addEventListener: (type: string, fn: Listener) => listeners.set(type, fn),
    skipWaiting: async () => void calls.push('skipWaiting'),
    registration: {
      showNotification: async (title: string, options: Record<string, unknown>) => void shown.push({ title, options }),
    },
    clients: {
      claim: async () => void calls.push('claim'),
      matchAll: async (opts: unknown) => (calls.push(`matchAll ${JSON.stringify(opts)}`), windows),
      openWindow: async (url: string) => void calls.push(`open ${url}`),
    },
  };
  runInNewContext(source, { self });
  /** Fires an event and waits for what it asked to be kept alive for. */
  const fire = async (type: string, event: Record<string, unknown> = {}) => {
    const waits: Promise<unknown>[] = [];
    listeners.get(type)!({ ...event, waitUntil: (p: Promise<unknown>) => waits.push(p) });
    await Promise.all(waits);
    return waits.length;
  };
  return { listeners, shown, calls, fire };
}

const data = (text: string) => ({ text: () => text });

describe('service worker', () => {
  it('takes over at once and handles no fetches', async () => {
    const w = worker();
    await w.fire('install');
    expect(await w.fire('activate')).toBe(1);
    expect(w.calls).toEqual(['skipWaiting', 'claim']);
    expect(w.listeners.has('fetch')).toBe(false);
  });

  it.each([
    [
      'a JSON object',
      data('{"title":"Pay rent","body":"Reminder · Home","tag":"Pay rent"}'),
      'Pay rent',
      'Reminder · Home',
      'Pay rent',
    ],
    ['plain text', data('Call Anna'), 'Call Anna', 'Reminder', undefined],
    ['no data', null, 'Quillet', 'Reminder', undefined],
    ['JSON null', data('null'), 'Quillet', 'Reminder', undefined],
    ['a JSON array', data('["x"]'), 'Quillet', 'Reminder', undefined],
    ['a JSON number', data('42'), 'Quillet', 'Reminder', undefined],
    ['empty fields', data('{"title":"","body":""}'), 'Quillet', 'Reminder', undefined],
    ['fields of other types', data('{"title":7,"body":{},"tag":false}'), 'Quillet', 'Reminder', undefined],
    ['an empty text', data(''), 'Quillet', 'Reminder', undefined],
  ])('shows a push of %s', async (_, payload, title, body, tag) => {
    const w = worker();
    expect(await w.fire('push', { data: payload })).toBe(1);
    expect(w.shown).toEqual([
      {
        title,
        options: {
          body,
          icon: '/icon-192.png',
          badge: '/icon-192.png',
          data: { url: '/' },
          ...(tag ? { tag } : {}),
        },
      },
    ]);
  });

  it('a click focuses the first window that can be focused, uncontrolled ones included', async () => {
    const focused: string[] = [];
    const w = worker([
      {},
      { focus: () => Promise.reject(new Error('not allowed')) },
      { focus: async () => focused.push('second') },
      { focus: async () => focused.push('third') },
    ]);
    let closed = false;
    await w.fire('notificationclick', { notification: { data: { url: '/' }, close: () => (closed = true) } });
    expect(closed).toBe(true);
    expect(focused).toEqual(['second']);
    expect(w.calls).toEqual(['matchAll {"type":"window","includeUncontrolled":true}']);
  });

  it.each([
    ['its address', { url: '/?from=push' }, 'open /?from=push'],
    ['the root without one', undefined, 'open /'],
  ])('a click with no window open opens %s', async (_, notificationData, opened) => {
    const w = worker([]);
    await w.fire('notificationclick', { notification: { data: notificationData, close: () => undefined } });
    expect(w.calls.at(-1)).toBe(opened);
  });
});
