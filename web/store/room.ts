// How much more the storage takes: the browser says nothing of its limit, so
// it is found by storing probes under a key of their own, removed again.
import type { StateStorage } from './store';

const PROBE_KEY = 'quillet.probe';
// No browser gives one origin's local storage more than this.
const MostChars = 1 << 26;

function takes(storage: StateStorage, chars: number, unit: string): boolean {
  try {
    storage.setItem(PROBE_KEY, unit.repeat(chars));
    return true;
  } catch {
    return false;
  } finally {
    try {
      storage.removeItem(PROBE_KEY);
    } catch {
      // Nothing stored, or nothing to be done.
    }
  }
}

/**
 * About how many characters the storage still takes beside what it holds
 * (to within a thousand or a half per cent). `wide`: characters outside
 * Latin-1, which some engines count at two bytes each.
 */
export function spareChars(storage: StateStorage, wide: boolean): number {
  const unit = wide ? '\u0100' : 'x';
  let low = 0;
  let high = 1024;
  while (high <= MostChars && takes(storage, high, unit)) {
    low = high;
    high *= 2;
  }
  if (high > MostChars) return low;
  while (high - low > Math.max(1024, low / 200)) {
    const mid = Math.floor((low + high) / 2);
    if (takes(storage, mid, unit)) low = mid;
    else high = mid;
  }
  return low;
}
