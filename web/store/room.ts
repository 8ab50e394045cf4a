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
 * About how many characters, up to `atMost`, the storage still takes beside
 * what it holds (to within a thousand or one per cent). `wide`: characters
 * outside Latin-1, which some engines count at two bytes each. Each probe
 * costs a write of its size, so the search starts from the bound.
 */
export function spareChars(storage: StateStorage, wide: boolean, atMost = MostChars): number {
  const unit = wide ? '\u0100' : 'x';
  let low = 0;
  let high = Math.min(Math.max(0, Math.ceil(atMost)), MostChars);
  if (takes(storage, high, unit)) return high;
  while (high - low > Math.max(1024, high / 100)) {
    const mid = Math.floor((low + high) / 2);
    if (takes(storage, mid, unit)) low = mid;
    else high = mid;
  }
  return low;
}
