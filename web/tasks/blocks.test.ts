import { describe, expect, it } from 'vitest';
import { BlockCuts, intoBlocks, noBlocks } from './blocks';

const rowsOf = (ids: string[]) => ids.map((id) => ({ id }));
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `r${from + i}`);

/** Block sizes of the second partition, and the rows that changed blocks (and so are mounted anew). */
function repartition(before: string[], after: string[], size: number) {
  const first = intoBlocks(rowsOf(before), size, noBlocks);
  const second = intoBlocks(rowsOf(after), size, first.memory);
  const remounted = after.filter(
    (id) => first.memory.keyOf.has(id) && first.memory.keyOf.get(id) !== second.memory.keyOf.get(id),
  );
  const keys = second.blocks.map((b) => b.key);
  return { sizes: second.blocks.map((b) => b.rows.length), remounted, uniqueKeys: new Set(keys).size === keys.length };
}

describe('intoBlocks', () => {
  it('cuts a fresh list into blocks of the size, the rest in the last', () => {
    const { blocks } = intoBlocks(rowsOf(range(0, 25)), 10, noBlocks);
    expect(blocks.map((b) => b.rows.length)).toEqual([10, 10, 5]);
    expect(blocks.flatMap((b) => b.rows.map((r) => r.id))).toEqual(range(0, 25));
    expect(blocks.map((b) => b.key)).toEqual([0, 1, 2]);
  });

  it('gives no blocks for no rows', () => {
    expect(intoBlocks([], 10, noBlocks).blocks).toEqual([]);
  });

  const all = range(0, 30);
  const without = (ids: string[], ...gone: string[]) => ids.filter((id) => !gone.includes(id));
  const moved = (ids: string[], id: string, to: number) => {
    const rest = without(ids, id);
    return [...rest.slice(0, to), id, ...rest.slice(to)];
  };
  it.each([
    {
      change: 'a row added at the top joins the first block',
      after: ['new', ...all],
      sizes: [11, 10, 10],
      remounted: [],
    },
    {
      change: 'a row added after a full block begins one',
      after: [...all, 'new'],
      sizes: [10, 10, 10, 1],
      remounted: [],
    },
    {
      change: 'a row added inside a block joins it',
      after: [...all.slice(0, 15), 'new', ...all.slice(15)],
      sizes: [10, 11, 10],
      remounted: [],
    },
    {
      change: 'a block loses its first row and keeps its key',
      after: without(all, 'r10'),
      sizes: [10, 9, 10],
      remounted: [],
    },
    { change: 'a block loses a middle row', after: without(all, 'r15'), sizes: [10, 9, 10], remounted: [] },
    {
      change: 'a row moved into another block alone changes blocks',
      after: moved(all, 'r25', 3),
      sizes: [11, 10, 9],
      remounted: ['r25'],
    },
    { change: "a block's first row moved away", after: moved(all, 'r10', 25), sizes: [10, 9, 11], remounted: ['r10'] },
    { change: 'rows in their order unchanged', after: all, sizes: [10, 10, 10], remounted: [] },
  ])('$change', ({ after, sizes, remounted }) => {
    const result = repartition(all, after, 10);
    expect(result.sizes).toEqual(sizes);
    expect(result.remounted).toEqual(remounted);
    expect(result.uniqueKeys).toBe(true);
  });

  it('puts many new rows in blocks of their own', () => {
    const { sizes, remounted } = repartition(all, [...range(100, 115), ...all], 10);
    expect(sizes).toEqual([10, 5, 10, 10, 10]);
    expect(remounted).toEqual([]);
  });

  it('moves no more than a block of rows for many new rows inside a block', () => {
    const grown = [...all.slice(0, 12), ...range(100, 112), ...all.slice(12)];
    const { sizes, remounted } = repartition(all, grown, 10);
    expect(sizes).toEqual([10, 10, 12, 10]);
    expect(remounted).toEqual(range(12, 20));
  });

  it('keeps blocks of half the size at least where another order keeps some runs', () => {
    // Another view: every third row of the first, then rows of its own.
    const other = [...all.filter((_, i) => i % 3 === 0), ...range(200, 240)];
    const { sizes, uniqueKeys } = repartition(all, other, 10);
    expect(sizes.slice(0, -1).every((n) => n >= 5 && n <= 20)).toBe(true);
    expect(sizes.reduce((a, b) => a + b)).toBe(50);
    expect(uniqueKeys).toBe(true);
  });
});

describe('BlockCuts', () => {
  it('gives a list shown again with the same rows the same blocks, and a changed list its unchanged blocks', () => {
    const cuts = new BlockCuts<{ id: string }>(10);
    const first = rowsOf(range(0, 30));
    const blocks = cuts.cut('a', first);
    cuts.cut('b', rowsOf(range(100, 120)));
    expect(cuts.cut('a', first)).toBe(blocks);
    // A row added at the top joins the first block; the other two keep their arrays.
    const again = cuts.cut('a', [{ id: 'new' }, ...first]);
    expect(again.map((b) => b.key)).toEqual(blocks.map((b) => b.key));
    expect(again[0].rows.map((r) => r.id)).toEqual(['new', ...range(0, 10)]);
    expect(again.slice(1).map((b) => b.rows)).toEqual(blocks.slice(1).map((b) => b.rows));
    expect(again[1].rows).toBe(blocks[1].rows);
    expect(again[2].rows).toBe(blocks[2].rows);
  });

  it('forgets the list cut longest ago past its limit', () => {
    const cuts = new BlockCuts<{ id: string }>(10, 2);
    const rows = rowsOf(range(0, 5));
    const blocks = cuts.cut('a', rows);
    cuts.cut('b', rows);
    expect(cuts.cut('a', rows)).toBe(blocks);
    cuts.cut('c', rows);
    cuts.cut('d', rows);
    expect(cuts.cut('a', rows)).not.toBe(blocks);
  });
});
