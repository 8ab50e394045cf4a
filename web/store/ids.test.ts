import { describe, expect, it } from 'vitest';
import { nextStamp } from './ids';

describe('nextStamp', () => {
  const NOW = '2024-06-10T08:00:00.000Z';
  it.each([
    ['a record stamped earlier', '2024-06-10T07:59:59.999Z', NOW],
    ['a record stamped on the same millisecond', NOW, '2024-06-10T08:00:00.001Z'],
    ['a record stamped later', '2024-06-10T08:20:00.000Z', '2024-06-10T08:20:00.001Z'],
    ['the end of a day', '2024-06-10T23:59:59.999Z', '2024-06-11T00:00:00.000Z'],
    ['a record without a stamp', undefined, NOW],
    ['a stamp that is no time', 'zzz', NOW],
  ])('%s', (_, current, expected) => {
    expect(nextStamp(NOW, current)).toBe(expected);
  });
});
