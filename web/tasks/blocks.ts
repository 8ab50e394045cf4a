// The task list's rows in consecutive blocks. The browser skips the layout,
// paint and hit testing of a block that is off screen as a whole, so the
// work of a frame (after every keystroke, for one) follows the blocks near
// the screen rather than the thousands of rows below it. Every row stays in
// the page.
//
// A block keeps its key, and so its rows stay mounted, across changes of the
// rows: a row added, removed or moved joins or leaves one block and leaves
// the others alone, since a row that changes blocks is mounted anew.

export interface Block<T> {
  key: number;
  rows: T[];
}

/** What a partition leaves for the next one: each row's block key, and the next unused key. */
export interface BlockMemory {
  keyOf: ReadonlyMap<string, number>;
  nextKey: number;
}

export const noBlocks: BlockMemory = { keyOf: new Map(), nextKey: 0 };

/**
 * Cuts `rows` into blocks of at most `2 × size` rows, keeping the previous
 * partition's keys where its blocks are still recognisable: a block begins
 * where a run of rows of one previous block begins (when the block before it
 * is half full at least), and new rows fill a block up to `size`.
 */
export function intoBlocks<T extends { readonly id: string }>(
  rows: readonly T[],
  size: number,
  memory: BlockMemory,
): { blocks: Block<T>[]; memory: BlockMemory } {
  const { keyOf } = memory;
  const used = new Set<number>();
  const blocks: { key: number | undefined; rows: T[] }[] = [];
  rows.forEach((row, i) => {
    const k = keyOf.get(row.id);
    // A lone row of another block (one moved here) does not bring its block along.
    const begins = k !== undefined && !used.has(k) && (i + 1 === rows.length || keyOf.get(rows[i + 1].id) === k);
    let current = blocks.at(-1);
    const n = current?.rows.length ?? 0;
    if (
      current === undefined ||
      n >= 2 * size ||
      // New rows fill a block up to the size; rows of a previous block stay with it.
      (k === undefined && n >= size) ||
      (begins && current.key !== k && n >= size / 2)
    ) {
      current = { key: undefined, rows: [] };
      blocks.push(current);
    }
    if (begins && current.key === undefined) {
      current.key = k;
      used.add(k);
    }
    current.rows.push(row);
  });
  let nextKey = memory.nextKey;
  const next = new Map<string, number>();
  const done = blocks.map((b) => {
    const key = b.key ?? nextKey++;
    for (const row of b.rows) next.set(row.id, key);
    return { key, rows: b.rows };
  });
  return { blocks: done, memory: { keyOf: next, nextKey } };
}

/** Whether two runs of rows hold the same ids in the same order. */
export const sameIds = <T extends { readonly id: string }>(a: readonly T[], b: readonly T[]) =>
  a.length === b.length && a.every((row, i) => row.id === b[i].id);

/**
 * The blocks of a pane's lists of rows (a view's open rows, its completed
 * ones), by the list's key, kept while the list is not shown: each view's
 * rows are a list element of their own, mounted anew on every switch, and a
 * switch back to rows that did not change cuts nothing again. A block that
 * holds the same rows as the last cut keeps its array, so that it is not
 * drawn again (nor watched anew) when a row comes or goes elsewhere. The
 * most recently cut `limit` lists are kept.
 */
export class BlockCuts<T extends { readonly id: string }> {
  private readonly lists = new Map<string, { rows: readonly T[]; memory: BlockMemory; blocks: Block<T>[] }>();

  constructor(
    private readonly size: number,
    private readonly limit = 32,
  ) {}

  cut(key: string, rows: readonly T[]): Block<T>[] {
    const before = this.lists.get(key);
    let now = before;
    if (!before || before.rows !== rows) {
      const cut = intoBlocks(rows, this.size, before?.memory ?? noBlocks);
      const was = new Map(before?.blocks.map((block) => [block.key, block.rows]));
      const blocks = cut.blocks.map((block) => {
        const kept = was.get(block.key);
        return kept && sameIds(kept, block.rows) ? { key: block.key, rows: kept } : block;
      });
      now = { rows, memory: cut.memory, blocks };
    }
    // Re-inserted, so that the map's first key is the list cut longest ago.
    this.lists.delete(key);
    this.lists.set(key, now!);
    if (this.lists.size > this.limit) this.lists.delete(this.lists.keys().next().value!);
    return now!.blocks;
  }
}
