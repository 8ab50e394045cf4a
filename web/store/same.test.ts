import { describe, expect, it } from 'vitest';
import { sameValue, settleMap, settleSequence } from './same';
import { byId, taskRecord } from '../test/records';

describe('sameValue', () => {
  it.each([
    [
      'equal texts, numbers, booleans and null',
      { a: 'x', n: 1, b: true, z: null },
      { a: 'x', n: 1, b: true, z: null },
      true,
    ],
    ['nested objects and arrays', { r: { days: ['MO', 'FR'] } }, { r: { days: ['MO', 'FR'] } }, true],
    ['a different value', { a: 'x' }, { a: 'y' }, false],
    ['the same keys in another order (stored as another text)', { a: 1, b: 2 }, { b: 2, a: 1 }, false],
    ['a key more', { a: 1 }, { a: 1, b: null }, false],
    ['null against a missing key', { a: null }, { b: null }, false],
    ['null against an empty object', null, {}, false],
    ['an array against an object with index keys', ['x'], { 0: 'x' }, false],
    ['arrays of other lengths', [1, 2], [1, 2, 3], false],
    ['a number against its text', { a: 1 }, { a: '1' }, false],
  ])('%s', (_name, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});

describe('settleMap', () => {
  const a = taskRecord('a');
  const b = taskRecord('b');
  const copy = <T extends object>(r: T): T => JSON.parse(JSON.stringify(r));

  it('hands back the held map when the next one holds equal records in the same order', () => {
    const held = byId(a, b);
    expect(settleMap(held, byId(copy(a), copy(b)))).toBe(held);
  });

  it.each([
    ['a changed record', [copy(a), { ...b, title: 'new' }], ['a', 'b'], [true, false]],
    ['another order', [copy(b), copy(a)], ['b', 'a'], [true, true]],
    ['a record fewer', [copy(b)], ['b'], [true]],
    ['a new record', [copy(a), copy(b), taskRecord('c')], ['a', 'b', 'c'], [true, true, false]],
  ])('with %s, gives the next map, its equal records the held ones', (_name, records, order, held) => {
    const before = byId(a, b);
    const out = settleMap(before, byId(...records));
    expect(out).not.toBe(before);
    expect(Object.keys(out)).toEqual(order);
    expect(Object.values(out).map((r) => r === before[r.id])).toEqual(held);
    expect(out).toEqual(byId(...records));
  });
});

describe('settleSequence', () => {
  const held = [{ list_id: 'L', user_id: 'U', role: 'viewer' }];
  it.each([
    ['equal rows', [{ list_id: 'L', user_id: 'U', role: 'viewer' }], true],
    ['a changed role', [{ list_id: 'L', user_id: 'U', role: 'editor' }], false],
    ['a row more', [...held, { list_id: 'L', user_id: 'V', role: 'viewer' }], false],
    ['no rows', [], false],
  ])('%s', (_name, next, keepsHeld) => {
    expect(settleSequence(held, next)).toBe(keepsHeld ? held : next);
  });
});
