// @vitest-environment jsdom
// Runs every case under two time zones with daylight saving time; the year
// 2026 changes clocks on 8 March and 1 November in New York and on 29 March
// and 25 October in Athens.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { getState, nextOccurrence, setState, toggleComplete, type Subtask, type Task } from './index';
import { freshStore } from './testing';
import { OTHER_USER, USER, stepRecord, taskRecord } from '../test/records';

const ZONES = [
  { zone: 'Europe/Athens', januaryOffset: -120, julyOffset: -180 },
  { zone: 'America/New_York', januaryOffset: 300, julyOffset: 240 },
];
const originalTz = process.env.TZ;

/** "2026-03-08 12:00[:SS.mmm]" on the local calendar, as ISO text. */
function local(text: string): string {
  const [, y, mo, d, h, mi, s = '0', ms = '0'] = /^(\d+)-(\d+)-(\d+) (\d+):(\d+)(?::(\d+)\.(\d+))?$/.exec(text)!;
  return new Date(+y, +mo - 1, +d, +h, +mi, +s, +ms).toISOString();
}

/** The local wall-clock reading of an ISO moment. */
function wall(iso: string): string {
  const t = new Date(iso);
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())} ${p(t.getHours())}:${p(t.getMinutes())}:${p(t.getSeconds())}.${p(t.getMilliseconds(), 3)}`;
}

// [what, completed at (local), due (local), rule, next due (local wall clock)]
const CASES: [string, string, string, string, string][] = [
  [
    'daily, due yesterday, done today at 18:00',
    '2026-03-08 18:00',
    '2026-03-07 12:00',
    'FREQ=DAILY',
    '2026-03-09 12:00:00.000',
  ],
  ['daily, due in three days', '2026-03-26 09:00', '2026-03-29 12:00', 'FREQ=DAILY', '2026-03-30 12:00:00.000'],
  [
    'daily, due today, done before the time',
    '2026-06-10 09:00',
    '2026-06-10 12:00',
    'FREQ=DAILY',
    '2026-06-11 12:00:00.000',
  ],
  [
    'daily, due today, done after the time',
    '2026-06-10 15:00',
    '2026-06-10 12:00',
    'FREQ=DAILY',
    '2026-06-11 12:00:00.000',
  ],
  [
    'daily, seconds kept when due today',
    '2026-06-10 08:00',
    '2026-06-10 10:15:37.123',
    'FREQ=DAILY',
    '2026-06-11 10:15:37.123',
  ],
  [
    'daily, seconds dropped when the day has passed',
    '2026-06-10 11:00',
    '2026-06-08 10:15:37.123',
    'FREQ=DAILY',
    '2026-06-11 10:15:00.000',
  ],
  [
    'daily across New York spring change',
    '2026-03-07 08:00',
    '2026-03-07 12:00',
    'FREQ=DAILY',
    '2026-03-08 12:00:00.000',
  ],
  [
    'daily across Athens spring change',
    '2026-03-28 08:00',
    '2026-03-28 12:00',
    'FREQ=DAILY',
    '2026-03-29 12:00:00.000',
  ],
  [
    'daily across Athens autumn change',
    '2026-10-24 08:00',
    '2026-10-24 12:00',
    'FREQ=DAILY',
    '2026-10-25 12:00:00.000',
  ],
  [
    'daily across New York autumn change',
    '2026-10-31 08:00',
    '2026-10-31 23:30',
    'FREQ=DAILY',
    '2026-11-01 23:30:00.000',
  ],
  ['every third day', '2026-03-06 08:00', '2026-03-06 07:45', 'FREQ=DAILY;INTERVAL=3', '2026-03-09 07:45:00.000'],
  [
    'every two weeks from a Tuesday',
    '2026-03-03 08:00',
    '2026-03-03 09:00',
    'FREQ=WEEKLY;INTERVAL=2',
    '2026-03-17 09:00:00.000',
  ],
  [
    'weekly across both spring changes',
    '2026-03-05 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY',
    '2026-04-01 12:00:00.000',
  ],
  [
    'weekdays from a Friday',
    '2026-03-27 08:00',
    '2026-03-27 12:00',
    'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR',
    '2026-03-30 12:00:00.000',
  ],
  [
    'weekdays from a Saturday',
    '2026-03-28 08:00',
    '2026-03-28 12:00',
    'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR',
    '2026-03-30 12:00:00.000',
  ],
  [
    'weekdays from a Wednesday',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR',
    '2026-03-26 12:00:00.000',
  ],
  [
    'weekdays ignore INTERVAL',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;INTERVAL=3',
    '2026-03-26 12:00:00.000',
  ],
  [
    'a listed weekday moves to the next listed one',
    '2026-03-02 08:00',
    '2026-03-02 12:00',
    'FREQ=WEEKLY;BYDAY=MO',
    '2026-03-09 12:00:00.000',
  ],
  ['an empty BYDAY is weekly', '2026-03-25 08:00', '2026-03-25 12:00', 'FREQ=WEEKLY;BYDAY=', '2026-04-01 12:00:00.000'],
  [
    'a BYDAY without a valid day is weekly',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;INTERVAL=2;BYDAY=mo,XX',
    '2026-04-08 12:00:00.000',
  ],
  [
    'invalid codes in BYDAY are ignored',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;BYDAY=XX,SU',
    '2026-03-29 12:00:00.000',
  ],
  [
    'BYDAY without WEEKLY is ignored',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=DAILY;BYDAY=MO',
    '2026-03-26 12:00:00.000',
  ],
  ['monthly from 31 January', '2026-01-31 08:00', '2026-01-31 12:00', 'FREQ=MONTHLY', '2026-02-28 12:00:00.000'],
  [
    'monthly from 31 January of a leap year',
    '2028-01-31 08:00',
    '2028-01-31 12:00',
    'FREQ=MONTHLY',
    '2028-02-29 12:00:00.000',
  ],
  ['monthly from 31 March', '2026-03-31 08:00', '2026-03-31 12:00', 'FREQ=MONTHLY', '2026-04-30 12:00:00.000'],
  [
    'monthly from 15 May every 12 months',
    '2026-05-15 08:00',
    '2026-05-15 12:00',
    'FREQ=MONTHLY;INTERVAL=12',
    '2027-05-15 12:00:00.000',
  ],
  ['monthly over the year end', '2026-12-15 08:00', '2026-12-15 12:00', 'FREQ=MONTHLY', '2027-01-15 12:00:00.000'],
  [
    'monthly across both autumn changes',
    '2026-10-15 08:00',
    '2026-10-15 12:00',
    'FREQ=MONTHLY',
    '2026-11-15 12:00:00.000',
  ],
  [
    'monthly, due the 31st, done late on the 2nd',
    '2026-02-02 15:00',
    '2026-01-31 12:00',
    'FREQ=MONTHLY',
    '2026-03-02 12:00:00.000',
  ],
  ['yearly from 29 February', '2024-02-29 08:00', '2024-02-29 12:00', 'FREQ=YEARLY', '2025-03-01 12:00:00.000'],
  [
    'every four years from 29 February',
    '2024-02-29 08:00',
    '2024-02-29 12:00',
    'FREQ=YEARLY;INTERVAL=4',
    '2028-02-29 12:00:00.000',
  ],
  ['yearly from 31 December', '2026-12-31 08:00', '2026-12-31 12:00', 'FREQ=YEARLY', '2027-12-31 12:00:00.000'],
  [
    'an unknown FREQ steps a day',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=HOURLY;INTERVAL=5',
    '2026-03-26 12:00:00.000',
  ],
  ['no FREQ steps a day', '2026-03-25 08:00', '2026-03-25 12:00', 'INTERVAL=3', '2026-03-26 12:00:00.000'],
  ['the last FREQ counts', '2026-03-25 08:00', '2026-03-25 12:00', 'FREQ=DAILY;FREQ=WEEKLY', '2026-04-01 12:00:00.000'],
  ['keys are matched exactly', '2026-03-25 08:00', '2026-03-25 12:00', 'freq=WEEKLY', '2026-03-26 12:00:00.000'],
  [
    'INTERVAL=0 steps one unit',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;INTERVAL=0',
    '2026-04-01 12:00:00.000',
  ],
  [
    'a negative INTERVAL steps one unit',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;INTERVAL=-2',
    '2026-04-01 12:00:00.000',
  ],
  [
    'a fractional INTERVAL steps one unit',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=WEEKLY;INTERVAL=1.5',
    '2026-04-01 12:00:00.000',
  ],
  [
    'an INTERVAL beyond the calendar steps a day',
    '2026-03-25 08:00',
    '2026-03-25 12:00',
    'FREQ=YEARLY;INTERVAL=999999',
    '2026-03-26 12:00:00.000',
  ],
];

const task = (fields: Partial<Task>): Task =>
  taskRecord('T', {
    list_id: 'L',
    title: 'Water plants',
    notes: 'the fern too',
    important: true,
    recurrence: 'FREQ=DAILY',
    my_day_on: '2026-03-07',
    assignee_id: OTHER_USER,
    created_by: OTHER_USER,
    position: -5,
    updated_at: '2026-01-01T00:00:00.000Z',
    ...fields,
  });
const step = (id: string, position: number, fields: Partial<Subtask> = {}): Subtask =>
  stepRecord(id, { task_id: 'T', position, updated_at: '2026-01-01T00:00:00.000Z', ...fields });

function storeWith(t: Task, steps: Subtask[] = []): void {
  freshStore({
    userId: USER,
    lists: {},
    tasks: {},
    members: [],
    profiles: {},
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
  setState({ tasks: { [t.id]: t }, subtasks: Object.fromEntries(steps.map((s) => [s.id, s])) });
}

const occurrences = () => Object.values(getState().tasks).filter((t) => t.id !== 'T');

afterAll(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});
afterEach(() => vi.useRealTimers());

describe.each(ZONES)('in $zone', ({ zone, januaryOffset, julyOffset }) => {
  beforeAll(() => {
    process.env.TZ = zone;
  });

  it('the zone is in effect', () => {
    expect(new Date('2026-01-15T12:00:00Z').getTimezoneOffset()).toBe(januaryOffset);
    expect(new Date('2026-07-15T12:00:00Z').getTimezoneOffset()).toBe(julyOffset);
  });

  describe('nextOccurrence', () => {
    it.each(CASES)('%s', (_, now, due, rule, expected) => {
      vi.useFakeTimers({ now: new Date(local(now)), toFake: ['Date'] });
      const next = nextOccurrence(local(due), rule);
      expect(next).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      expect(wall(next)).toBe(expected);
    });

    it('keeps noon across the spring change in UTC terms too', () => {
      vi.useFakeTimers({ now: new Date('2026-03-01T00:00:00Z'), toFake: ['Date'] });
      const [before, after] =
        zone === 'Europe/Athens'
          ? ['2026-03-28T10:00:00.000Z', '2026-03-29T09:00:00.000Z']
          : ['2026-03-07T17:00:00.000Z', '2026-03-08T16:00:00.000Z'];
      expect(nextOccurrence(before, 'FREQ=DAILY')).toBe(after);
    });

    it('an unreadable base repeats from the moment of the call', () => {
      vi.useFakeTimers({ now: new Date(local('2026-03-25 09:30')), toFake: ['Date'] });
      expect(wall(nextOccurrence('not a date', 'FREQ=DAILY'))).toBe('2026-03-26 09:30:00.000');
    });
  });

  describe('toggleComplete', () => {
    it('completes a repeating task and creates its next occurrence', () => {
      vi.useFakeTimers({ now: new Date(local('2026-03-28 09:00')), toFake: ['Date'] });
      const due = local('2026-03-28 12:00');
      const remind = local('2026-03-28 10:00');
      storeWith(task({ due_at: due, remind_at: remind }));
      toggleComplete(getState().tasks.T);

      expect(getState().tasks.T.completed_at).toBe(new Date().toISOString());
      const [next] = occurrences();
      expect(occurrences()).toHaveLength(1);
      expect(Object.keys(next)).toEqual(Object.keys(task({})));
      expect(next).toMatchObject({
        list_id: 'L',
        title: 'Water plants',
        notes: 'the fern too',
        important: true,
        recurrence: 'FREQ=DAILY',
        assignee_id: OTHER_USER,
        position: -5,
        completed_at: null,
        my_day_on: null,
        created_by: USER,
        deleted_at: null,
      });
      expect(wall(next.due_at!)).toBe('2026-03-29 12:00:00.000');
      // The reminder moves by the due date's delta in milliseconds, DST or not.
      expect(Date.parse(next.remind_at!) - Date.parse(remind)).toBe(Date.parse(next.due_at!) - Date.parse(due));
      expect(getState().outbox).toEqual([
        { table: 'tasks', id: 'T', changed: { completed_at: null } },
        { table: 'tasks', id: next.id },
      ]);
    });

    it('copies the live steps, open, in the store’s order', () => {
      vi.useFakeTimers({ now: new Date(local('2026-03-28 09:00')), toFake: ['Date'] });
      storeWith(task({ due_at: local('2026-03-28 12:00') }), [
        step('done', 5, { completed_at: '2026-03-01T00:00:00.000Z' }),
        step('gone', 1, { deleted_at: '2026-03-01T00:00:00.000Z' }),
        step('open', 2),
        { ...step('other task', 1), task_id: 'U' },
      ]);
      toggleComplete(getState().tasks.T);
      const [next] = occurrences();
      const copies = Object.values(getState().subtasks).filter((s) => s.task_id === next.id);
      expect(copies.map((s) => [s.title, s.position, s.completed_at])).toEqual([
        ['done', 1, null],
        ['open', 2, null],
      ]);
    });

    it('without a due date or reminder, repeats from the moment of completion', () => {
      vi.useFakeTimers({ now: new Date(local('2026-10-24 18:20')), toFake: ['Date'] });
      storeWith(task({}));
      toggleComplete(getState().tasks.T);
      const [next] = occurrences();
      expect(wall(next.due_at!)).toBe('2026-10-25 18:20:00.000');
      expect(next.remind_at).toBeNull();
    });

    it('reopening keeps the occurrence; completing again makes another', () => {
      vi.useFakeTimers({ now: new Date(local('2026-03-28 09:00')), toFake: ['Date'] });
      storeWith(task({ due_at: local('2026-03-28 12:00') }));
      toggleComplete(getState().tasks.T);
      toggleComplete(getState().tasks.T);
      expect(getState().tasks.T.completed_at).toBeNull();
      expect(occurrences()).toHaveLength(1);
      toggleComplete(getState().tasks.T);
      expect(occurrences()).toHaveLength(2);
    });

    it('a task without a rule is only completed', () => {
      storeWith(task({ recurrence: null }));
      toggleComplete(getState().tasks.T);
      expect(getState().tasks.T.completed_at).not.toBeNull();
      expect(occurrences()).toHaveLength(0);
    });

    it('a task the store no longer holds is left alone', () => {
      storeWith(task({}));
      const before = getState();
      toggleComplete(task({ id: 'dropped' }));
      expect(getState()).toBe(before);
    });
  });
});
