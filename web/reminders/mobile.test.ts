import { describe, expect, it } from 'vitest';
import { OTHER_USER, USER } from '../test/records';
import { taskRecord } from '../test/records';
import type { AppState } from '../store';
import { makeScheduleOsReminders, notificationIdFor, wantedReminders, type ScheduledNotification } from './mobile';
import { stateOf } from './testing';

const NOW = Date.parse('2026-12-05T09:00:00.000Z');

describe('notificationIdFor', () => {
  it.each([
    ['a', 97],
    ['ab', 3105],
    ['00000000-0000-4000-8000-000000000001@2026-12-05T10:00:00.000Z', 85521286],
    ['', 1],
  ])('%j → %i', (key, id) => {
    expect(notificationIdFor(key)).toBe(id);
    expect(id).toBeGreaterThan(0);
    expect(id).toBeLessThan(2 ** 31);
  });

  // The same arithmetic in unbounded integers: wrapping and the sign bit must not leak.
  const reference = (key: string) => {
    let h = 0n;
    for (let i = 0; i < key.length; i++) h = (31n * h + BigInt(key.charCodeAt(i))) % 2n ** 32n;
    return Number(h % 2n ** 31n) || 1;
  };
  it.each(['zzzzzzzzzzzz', 'x'.repeat(1000), 'Ελληνικά@2026', '😀@2026-01-01'])(
    'wraps like 32-bit integers: %s',
    (key) => {
      expect(notificationIdFor(key)).toBe(reference(key));
    },
  );
});

describe('wantedReminders', () => {
  it('keeps the future reminders of the user only', () => {
    const wanted = wantedReminders(
      stateOf([
        taskRecord('future', { remind_at: '2026-12-05T10:00:00.000Z' }),
        taskRecord('now', { remind_at: new Date(NOW).toISOString() }),
        taskRecord('past', { remind_at: '2026-12-05T08:00:00.000Z' }),
        taskRecord('theirs', { remind_at: '2026-12-05T10:00:00.000Z', created_by: OTHER_USER }),
        taskRecord('assigned', { remind_at: '2026-12-05T10:00:00.000Z', created_by: OTHER_USER, assignee_id: USER }),
      ]),
      NOW,
    );
    expect([...wanted.values()].map((t) => t.id)).toEqual(['future', 'assigned']);
  });
});

// A mobile shell's notification plug-in: pending ids, with every call recorded.
function fakePlugin(pendingIds: number[] = []) {
  const calls: string[] = [];
  const scheduled: ScheduledNotification[] = [];
  const pending = new Set(pendingIds);
  let release: (() => void) | null = null;
  const plugin = {
    hold: false,
    async pending() {
      calls.push('get_pending');
      if (plugin.hold) await new Promise<void>((r) => (release = r));
      return [...pending].map((id) => ({ id }));
    },
    async cancel(ids: number[]) {
      calls.push(`cancel ${ids.join(',')}`);
      ids.forEach((id) => pending.delete(id));
    },
    sendNotification(o: ScheduledNotification) {
      calls.push(`notify ${o.id}`);
      scheduled.push(o);
      pending.add(o.id);
    },
  };
  return { plugin, calls, scheduled, pending, release: () => release?.() };
}

function scheduler(state: () => AppState, plugin: ReturnType<typeof fakePlugin>['plugin'], granted = true) {
  const warnings: unknown[][] = [];
  let asked = 0;
  const run = makeScheduleOsReminders({
    loadShell: async () => plugin,
    getState: state,
    now: () => NOW,
    ensureNotificationPermission: async () => (asked++, granted),
    logger: { warn: (...a: unknown[]) => warnings.push(a) },
  });
  return { run, warnings, asked: () => asked };
}

const at10 = taskRecord('t', { title: 'Call', remind_at: '2026-12-05T10:00:00.000Z' });
const at11 = { ...at10, remind_at: '2026-12-05T11:00:00.000Z' };
const id10 = notificationIdFor('t@2026-12-05T10:00:00.000Z');
const id11 = notificationIdFor('t@2026-12-05T11:00:00.000Z');

describe('scheduleOsReminders', () => {
  it('schedules a new reminder with its time, and leaves it alone next run', async () => {
    const f = fakePlugin();
    const s = scheduler(() => stateOf([at10]), f.plugin);
    await s.run();
    expect(f.scheduled).toEqual([
      {
        id: id10,
        title: 'Call',
        body: 'Reminder',
        schedule: { at: { date: '2026-12-05T10:00:00.000Z', repeating: false, allowWhileIdle: true } },
      },
    ]);
    await s.run();
    expect(f.calls).toEqual(['get_pending', `notify ${id10}`, 'get_pending']);
    expect(s.asked()).toBe(1);
  });

  it('moving a reminder cancels the old one in one call before scheduling the new one', async () => {
    const f = fakePlugin([id10, 42]);
    const s = scheduler(() => stateOf([at11]), f.plugin);
    await s.run();
    expect(f.calls).toEqual(['get_pending', `cancel ${id10},42`, `notify ${id11}`]);
  });

  it('a refused permission schedules nothing but keeps the cancellations', async () => {
    const f = fakePlugin([42]);
    const s = scheduler(() => stateOf([at10]), f.plugin, false);
    await s.run();
    expect(f.calls).toEqual(['get_pending', 'cancel 42']);
    expect(s.warnings).toEqual([]);
  });

  it('a renamed task keeps its pending notification', async () => {
    const f = fakePlugin([id10]);
    const s = scheduler(() => stateOf([{ ...at10, title: 'Renamed' }]), f.plugin);
    await s.run();
    expect(f.calls).toEqual(['get_pending']);
    expect(s.asked()).toBe(0);
  });

  it('collapses any number of calls during a run into one follow-up run', async () => {
    const f = fakePlugin();
    f.plugin.hold = true;
    const s = scheduler(() => stateOf([at10]), f.plugin);
    const first = s.run();
    await new Promise((r) => setTimeout(r, 0));
    await Promise.all([s.run(), s.run(), s.run()]);
    f.plugin.hold = false;
    f.release();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    expect(f.calls.filter((c) => c === 'get_pending')).toHaveLength(2);
  });

  it.each([
    ['listing fails', { pending: () => Promise.reject(new Error('no plug-in')) }],
    ['listing answers nonsense', { pending: () => Promise.resolve(null as never) }],
    ['cancelling fails', { cancel: () => Promise.reject(new Error('busy')) }],
  ])('warns and resolves when %s, and the next run starts afresh', async (_, broken) => {
    const f = fakePlugin([42]);
    const s = scheduler(() => stateOf([at10]), { ...f.plugin, ...broken });
    await expect(s.run()).resolves.toBeUndefined();
    expect(s.warnings.map((w) => w[0])).toEqual(['Could not schedule reminders']);
    const ok = scheduler(() => stateOf([at10]), f.plugin);
    await ok.run();
    expect(f.scheduled.map((n) => n.id)).toEqual([id10]);
  });
});
