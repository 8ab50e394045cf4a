import { describe, expect, it } from 'vitest';
import {
  formatAdminTime,
  formatCount,
  matchesSearch,
  platformLabel,
  platformRows,
  relativeTime,
  signupBars,
} from './format';

const NOW = Date.parse('2026-12-05T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

describe('relativeTime', () => {
  it.each([
    [null, 'ποτέ'],
    [ago(-5 * MIN), 'τώρα'],
    [ago(1 * MIN), 'τώρα'],
    [ago(89_000), 'τώρα'],
    [ago(90_000), '2 λεπτά πριν'],
    [ago(59 * MIN), '59 λεπτά πριν'],
    [ago(60 * MIN), '1 ώρες πριν'],
    [ago(89 * MIN), '1 ώρες πριν'],
    [ago(90 * MIN), '2 ώρες πριν'],
    [ago(23 * 60 * MIN), '23 ώρες πριν'],
    [ago(36 * 60 * MIN), '2 μέρες πριν'],
  ])('%s reads %s', (time, text) => {
    expect(relativeTime(time, NOW)).toBe(text);
  });
});

describe('display forms', () => {
  it('writes tile values with Greek grouping and times on a 24-hour clock', () => {
    expect(formatCount(1234)).toBe('1.234');
    expect(formatAdminTime(null)).toBe('—');
    // Local time zone; pin only what does not depend on it.
    const text = formatAdminTime('2026-03-07T15:04:00.000Z');
    expect(text).toMatch(/2026/);
    expect(text).not.toMatch(/[πμ]\.μ\./);
    const d = new Date('2026-03-07T15:04:00.000Z');
    expect(text).toContain(`${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`);
  });

  it('labels known platforms and shows others as they are', () => {
    expect(['web', 'windows', 'macos', 'linux', 'android', 'ios', 'beos', 'toString'].map(platformLabel)).toEqual([
      'Web',
      'Windows',
      'Mac',
      'Linux',
      'Android',
      'iPhone',
      'beos',
      'toString',
    ]);
  });

  it('orders platforms by count, ties in the object order', () => {
    expect(platformRows({ web: 3, windows: 7, linux: 3 })).toEqual([
      ['windows', 7],
      ['web', 3],
      ['linux', 3],
    ]);
  });

  it('searches address and name, trimmed and in any letter case', () => {
    const rows = [
      { email: 'x@example.com', display_name: 'Anna K.' },
      { email: 'joanna@example.com', display_name: null },
      { email: 'bob@example.com', display_name: null },
    ];
    expect(rows.filter((r) => matchesSearch(r, '  ANNA ')).map((r) => r.email)).toEqual([
      'x@example.com',
      'joanna@example.com',
    ]);
    expect(rows.filter((r) => matchesSearch(r, '   '))).toHaveLength(3);
  });
});

describe('signupBars', () => {
  it('gives thirty UTC days ending today, scaled to the largest of all rows', () => {
    const today = '2026-12-05';
    const bars = signupBars(
      [
        { day: today, n: 5 },
        { day: '2026-11-06', n: 2 },
        { day: '2026-10-01', n: 10 },
      ],
      NOW,
    );
    expect(bars).toHaveLength(30);
    expect(bars[29]).toMatchObject({ day: today, count: 5, percent: 50 });
    expect(bars[29].label).toMatch(/5 Δεκ.*: 5$/);
    expect(bars[0]).toMatchObject({ day: '2026-11-06', count: 2, percent: 20 });
    expect(bars.filter((b) => b.count === 0)).toHaveLength(28);
  });

  it('makes the only day full height', () => {
    const bars = signupBars([{ day: '2026-12-05', n: 5 }], NOW);
    expect(bars[29].percent).toBe(100);
    expect(signupBars([], NOW).every((b) => b.percent === 0)).toBe(true);
  });
});
