import { afterAll, describe, expect, it } from 'vitest';
import { el } from 'date-fns/locale/el';

// A zone east of UTC with a daylight-saving change (30 March 2025, 03:00 → 04:00).
const savedZone = process.env.TZ;
process.env.TZ = 'Europe/Athens';
afterAll(() => {
  process.env.TZ = savedZone;
});

const { dayLabel, dueQuickPicks, halfHourTimes, momentAt, parseStored, reminderQuickPicks } = await import('./dates');
const { noonOf } = await import('./noon');
const { chooseLocale } = await import('./pickerLocale');

const local = (text: string) => new Date(text); // no zone suffix: Athens time

describe('halfHourTimes', () => {
  it('runs from 00:00 to 23:30 in half hours', () => {
    expect(halfHourTimes).toHaveLength(48);
    expect([halfHourTimes[0], halfHourTimes[1], halfHourTimes[19], halfHourTimes[47]]).toEqual([
      '00:00',
      '00:30',
      '09:30',
      '23:30',
    ]);
  });
});

describe('stored forms', () => {
  it.each([
    ['the first moment of a winter day', '2025-03-05T00:00:00', '2025-03-05T10:00:00.000Z'],
    ['the last moment of that day', '2025-03-05T23:59:59.999', '2025-03-05T10:00:00.000Z'],
    ['the day summer time starts', '2025-03-30T01:00:00', '2025-03-30T09:00:00.000Z'],
    ['the day summer time ends', '2025-10-26T23:00:00', '2025-10-26T10:00:00.000Z'],
  ])('a due date on %s is noon local time', (_name, moment, stored) => {
    expect(noonOf(local(moment))).toBe(stored);
  });

  it.each([
    ['2025-03-05T15:00:00', '09:00', '2025-03-05T07:00:00.000Z'],
    ['2025-03-30T00:00:00', '09:00', '2025-03-30T06:00:00.000Z'],
    ['2025-03-05T23:59:00', '00:00', '2025-03-04T22:00:00.000Z'],
    ['2025-03-05T08:00:00', '23:30', '2025-03-05T21:30:00.000Z'],
    ['2025-03-05T08:00:00', '09:15', '2025-03-05T07:15:00.000Z'],
  ])('a reminder on the day of %s at %s is stored as %s', (day, time, stored) => {
    expect(momentAt(local(day), time)).toBe(stored);
  });

  it('reads no date from unreadable text', () => {
    expect([parseStored(null), parseStored(''), parseStored('soon')]).toEqual([null, null, null]);
    expect(parseStored('2025-03-05T10:00:00.000Z')?.toISOString()).toBe('2025-03-05T10:00:00.000Z');
  });
});

describe('due quick picks', () => {
  const picks = (now: string) => dueQuickPicks(local(now)).map((p) => [p.label, p.hint, p.value]);

  it.each([
    [
      'a Wednesday morning',
      '2025-03-05T10:00:00',
      [
        ['Today', 'Wed', '2025-03-05T10:00:00.000Z'],
        ['Tomorrow', 'Thu', '2025-03-06T10:00:00.000Z'],
        ['Next week', 'Mon 10 Mar', '2025-03-10T10:00:00.000Z'],
      ],
    ],
    [
      'the last moment of that Wednesday',
      '2025-03-05T23:59:59.999',
      [
        ['Today', 'Wed', '2025-03-05T10:00:00.000Z'],
        ['Tomorrow', 'Thu', '2025-03-06T10:00:00.000Z'],
        ['Next week', 'Mon 10 Mar', '2025-03-10T10:00:00.000Z'],
      ],
    ],
    [
      'the first moment of Thursday',
      '2025-03-06T00:00:00',
      [
        ['Today', 'Thu', '2025-03-06T10:00:00.000Z'],
        ['Tomorrow', 'Fri', '2025-03-07T10:00:00.000Z'],
        ['Next week', 'Mon 10 Mar', '2025-03-10T10:00:00.000Z'],
      ],
    ],
    [
      'a Monday, whose next week is seven days on',
      '2025-03-10T09:00:00',
      [
        ['Today', 'Mon', '2025-03-10T10:00:00.000Z'],
        ['Tomorrow', 'Tue', '2025-03-11T10:00:00.000Z'],
        ['Next week', 'Mon 17 Mar', '2025-03-17T10:00:00.000Z'],
      ],
    ],
    [
      'a Sunday, whose next week is the next day',
      '2025-03-09T09:00:00',
      [
        ['Today', 'Sun', '2025-03-09T10:00:00.000Z'],
        ['Tomorrow', 'Mon', '2025-03-10T10:00:00.000Z'],
        ['Next week', 'Mon 10 Mar', '2025-03-10T10:00:00.000Z'],
      ],
    ],
    [
      "New Year's Eve",
      '2025-12-31T22:00:00',
      [
        ['Today', 'Wed', '2025-12-31T10:00:00.000Z'],
        ['Tomorrow', 'Thu', '2026-01-01T10:00:00.000Z'],
        ['Next week', 'Mon 5 Jan', '2026-01-05T10:00:00.000Z'],
      ],
    ],
  ])('on %s', (_name, now, expected) => {
    expect(picks(now)).toEqual(expected);
  });
});

describe('reminder quick picks', () => {
  const labels = (now: string) => reminderQuickPicks(local(now)).map((p) => p.label);

  it.each([
    ['00:00', true],
    ['16:59:59.999', true],
    ['17:00', false],
    ['23:59', false],
  ])('at %s offer "Later today": %s', (time, offered) => {
    expect(labels(`2025-03-05T${time}`)[0] === 'Later today').toBe(offered);
  });

  it('store 18:00 today, 09:00 tomorrow and 09:00 next Monday, across the change to summer time', () => {
    expect(reminderQuickPicks(local('2025-03-29T08:00:00')).map((p) => [p.label, p.hint, p.value])).toEqual([
      ['Later today', '18:00', '2025-03-29T16:00:00.000Z'],
      ['Tomorrow', 'Sun 09:00', '2025-03-30T06:00:00.000Z'],
      ['Next week', 'Mon 09:00', '2025-03-31T06:00:00.000Z'],
    ]);
  });
});

describe('dayLabel', () => {
  const now = local('2025-03-05T23:30:00');
  it.each([
    ['later today', '2025-03-05T23:59:00', 'Today'],
    ['early today', '2025-03-05T00:00:00', 'Today'],
    ['tomorrow', '2025-03-06T00:00:00', 'Tomorrow'],
    ['yesterday', '2025-03-04T12:00:00', 'Tue, 4 Mar'],
    ['in two days', '2025-03-07T12:00:00', 'Fri, 7 Mar'],
  ])('names %s', (_name, date, label) => {
    expect(dayLabel(local(date), now)).toBe(label);
  });

  it("names other days in the pickers' locale", () => {
    expect(dayLabel(local('2025-03-07T12:00:00'), now, el)).toMatch(/^Παρ, 7 Μαρ/);
  });
});

describe('pickerLocale', () => {
  it.each([
    ['el', 'el'],
    ['el-GR', 'el'],
    ['en-GB', undefined],
    ['de-DE', undefined],
    [undefined, undefined],
  ])('for a browser language of %s is %s', (language, code) => {
    expect(chooseLocale(language)?.code).toBe(code);
  });
});
