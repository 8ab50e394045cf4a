// Storage doubles: one window's local storage in memory, and an origin whose
// windows share one storage and hear each other's writes as storage events.
import type { Store } from './store';

/** Local storage in memory, refusing writes past `limit` characters of keys and values. */
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  constructor(public limit = Infinity) {}
  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    const text = String(value);
    let used = key.length + text.length;
    for (const [k, v] of this.items) if (k !== key) used += k.length + v.length;
    if (used > this.limit) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.items.set(key, text);
  }
}

/**
 * Several windows of one origin: one storage, and every write by one window
 * delivered to the other windows' stores as the browser's `storage` event is.
 */
export class MemoryOrigin {
  readonly storage = new MemoryStorage();
  private readonly windows: Array<{ store: Store | null }> = [];

  /** A window's view of the storage; `attach` names the store that hears the others. */
  window(): { storage: Storage; attach(store: Store): void } {
    const me: { store: Store | null } = { store: null };
    this.windows.push(me);
    const origin = this;
    const announce = (key: string | null, value: string | null) => {
      for (const w of origin.windows) if (w !== me) w.store?.applyStorageEvent(key, value);
    };
    const storage: Storage = {
      get length() {
        return origin.storage.length;
      },
      clear: () => {
        origin.storage.clear();
        announce(null, null);
      },
      getItem: (key) => origin.storage.getItem(key),
      key: (index) => origin.storage.key(index),
      removeItem: (key) => {
        origin.storage.removeItem(key);
        announce(key, null);
      },
      setItem: (key, value) => {
        const before = origin.storage.getItem(key);
        origin.storage.setItem(key, value);
        // Browsers fire no event for a write that changes nothing.
        if (before !== String(value)) announce(key, String(value));
      },
    };
    return {
      storage,
      attach: (store) => {
        me.store = store;
      },
    };
  }
}
