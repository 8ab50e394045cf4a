// When a value that came from outside (a pulled row, a snapshot) is the one
// already held. Records are values and views redraw on a new object, so an
// equal answer keeps the held object rather than replacing it.
import type { RecordMap } from './types';

/**
 * Equal as JSON values, keys in the same order: the two would be stored,
 * backed up and pushed as the same text.
 */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i];
    if (k !== kb[i] || !sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/**
 * `next` with every record equal to the one `held` has under its id taken
 * from `held`; `held` itself when that leaves the same records in the same
 * order.
 */
export function settleMap<T>(held: RecordMap<T>, next: RecordMap<T>): RecordMap<T> {
  const keys = Object.keys(next);
  const heldKeys = Object.keys(held);
  let same = keys.length === heldKeys.length && keys.every((k, i) => k === heldKeys[i]);
  let out: Record<string, T> | null = null;
  for (const k of keys) {
    const h = held[k];
    const n = next[k];
    if (h === n) continue;
    if (h !== undefined && sameValue(h, n)) {
      out ??= { ...next };
      out[k] = h;
    } else same = false;
  }
  if (same) return held;
  return out ?? next;
}

/** `held` when `next` holds equal values in the same order, else `next`. */
export function settleSequence<T>(held: readonly T[], next: readonly T[]): readonly T[] {
  return sameValue(held, next) ? held : next;
}
