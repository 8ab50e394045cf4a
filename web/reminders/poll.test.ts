import { describe, expect, it } from 'vitest';
import { OTHER_USER, USER } from '../test/records';
import { listRecord, taskRecord } from '../test/records';
import type { AppState } from '../store';
import { FiredReminders, FiredStorageKey } from './fired';
import { makePollReminders } from './poll';
import { MemoryStorage, stateOf } from './testing';

const NOW = Date.parse('2026-12-05T12:00:00.000Z');
const H = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

function setUp(state: AppState, opts: { push?: boolean; granted?: boolean; fired?: FiredReminders } = {}) {
  const storage = new MemoryStorage();
  const fired = opts.fired ?? new FiredReminders(storage);
  const shown: Array<[string, string]> = [];
  let asked = 0;
  const poll = makePollReminders({
    getState: () => state,
    now: () => NOW,
    fired,
    isPushActive: () => opts.push ?? false,
    ensureNotificationPermission: async () => {
      asked++;
      return opts.granted ?? true;
    },
    notifyUser: async (title, body) => {
      shown.push([title, body]);
    },
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { poll, shown, fired, storage, settle, asked: () => asked };
}

describe('pollReminders', () => {
  it.each([
    ['due now', 0, true, true],
    ['11 hours late', 11 * H, true, true],
    ['exactly 12 hours late', 12 * H, true, true],
    ['a moment more than 12 hours late', 12 * H + 1, true, false],
    ['13 hours late', 13 * H, true, false],
    ['one second ahead', -1000, false, false],
  ])('%s: recorded %s, shown %s', async (_, late, recorded, shown) => {
    const task = taskRecord('t', { title: 'Call', list_id: 'g', remind_at: iso(NOW - late) });
    const s = setUp(stateOf([task], [listRecord('g', { name: 'Home' })]));
    s.poll();
    await s.settle();
    expect(s.fired.has(`t@${task.remind_at}`)).toBe(recorded);
    expect(s.shown).toEqual(shown ? [['Call', 'Reminder · Home']] : []);
  });

  it('shows each reminder once across passes, and again when its time changes', async () => {
    let state = stateOf([taskRecord('t', { remind_at: iso(NOW - 1000) })]);
    const storage = new MemoryStorage();
    const fired = new FiredReminders(storage);
    const s = setUp(state, { fired });
    const poll2 = setUp(state, { fired });
    s.poll();
    s.poll();
    poll2.poll();
    await s.settle();
    expect(s.shown).toHaveLength(1);
    expect(poll2.shown).toHaveLength(0);
    state = stateOf([taskRecord('t', { remind_at: iso(NOW - 500) })]);
    const s3 = setUp(state, { fired });
    s3.poll();
    await s3.settle();
    expect(s3.shown).toHaveLength(1);
  });

  it('walks the tasks that remind the user, whoever made them, deleted lists included', async () => {
    const due = iso(NOW - 1000);
    const s = setUp(
      stateOf(
        [
          taskRecord('mine', { remind_at: due }),
          taskRecord('assigned', { remind_at: due, created_by: OTHER_USER, assignee_id: USER }),
          taskRecord('theirs', { remind_at: due, created_by: OTHER_USER }),
          taskRecord('done', { remind_at: due, completed_at: due }),
          taskRecord('in-deleted-list', { remind_at: due, list_id: 'old' }),
          taskRecord('unreadable', { remind_at: 'soon' }),
        ],
        [listRecord('old', { name: 'Old', deleted_at: due })],
      ),
    );
    s.poll();
    await s.settle();
    expect(s.shown.map(([t]) => t)).toEqual(['mine', 'assigned', 'in-deleted-list']);
    expect(s.fired.size).toBe(3);
  });

  it.each([
    ['push delivers it', { push: true }, 0],
    ['permission refused', { granted: false }, 1],
  ])('records without showing when %s', async (_, opts, asked) => {
    const s = setUp(stateOf([taskRecord('t', { remind_at: iso(NOW) })]), opts);
    s.poll();
    await s.settle();
    expect(s.shown).toEqual([]);
    expect(s.asked()).toBe(asked);
    expect(JSON.parse(s.storage.getItem(FiredStorageKey)!)).toEqual([`t@${iso(NOW)}`]);
  });

  it('writes storage once per pass, however many reminders came due', async () => {
    const due = iso(NOW - 1000);
    const s = setUp(stateOf([1, 2, 3].map((i) => taskRecord(`t${i}`, { remind_at: due }))));
    let writes = 0;
    const setItem = s.storage.setItem.bind(s.storage);
    s.storage.setItem = (k: string, v: string) => (writes++, setItem(k, v));
    s.poll();
    s.poll();
    await s.settle();
    expect(writes).toBe(1);
    expect(s.shown).toHaveLength(3);
  });

  it('saves the key before asking for permission', () => {
    const storage = new MemoryStorage();
    let storedWhenAsked: string | null = null;
    const poll = makePollReminders({
      getState: () => stateOf([taskRecord('t', { remind_at: iso(NOW) })]),
      now: () => NOW,
      fired: new FiredReminders(storage),
      isPushActive: () => false,
      ensureNotificationPermission: () => {
        storedWhenAsked = storage.getItem(FiredStorageKey);
        return new Promise(() => undefined);
      },
      notifyUser: async () => undefined,
    });
    poll();
    expect(storedWhenAsked).toBe(JSON.stringify([`t@${iso(NOW)}`]));
  });
});
