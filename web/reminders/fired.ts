// The reminders this page has already handled (shown, left to web push, or
// dropped as too late), kept across reloads. Not per user: keys carry task ids.
import type { ReminderKey } from './rules';

export const FiredStorageKey = 'quillet.reminders.fired';
export const StoredKeysLimit = 500;

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The stored text's keys; anything unreadable counts as none. */
export function parseFiredKeys(text: string | null): ReminderKey[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter((k): k is string => typeof k === 'string') : [];
}

export class FiredReminders {
  // A Set keeps insertion order; in memory it is never trimmed.
  private readonly keys: Set<ReminderKey>;
  // The same keys as an array, so a save copies only the last ones.
  private readonly order: ReminderKey[];
  private warned = false;

  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly logger: Pick<Console, 'warn'> = console,
  ) {
    let text: string | null = null;
    try {
      text = storage?.getItem(FiredStorageKey) ?? null;
    } catch {
      // Storage refused: start empty.
    }
    this.keys = new Set(parseFiredKeys(text));
    this.order = [...this.keys];
  }

  has(key: ReminderKey): boolean {
    return this.keys.has(key);
  }

  get size(): number {
    return this.keys.size;
  }

  /** Records the key and saves the most recent keys at once. */
  add(key: ReminderKey): void {
    this.record(key);
    this.save();
  }

  /** Records the key in memory only; `save` writes it. */
  record(key: ReminderKey): void {
    if (this.keys.has(key)) return;
    this.keys.add(key);
    this.order.push(key);
  }

  /** Writes the most recent keys. */
  save(): void {
    const recent = this.order.slice(-StoredKeysLimit);
    try {
      if (!this.storage) throw new Error('local storage is not available');
      this.storage.setItem(FiredStorageKey, JSON.stringify(recent));
      this.warned = false;
    } catch (err) {
      // The key stays recorded in memory, so this page still shows it once.
      if (!this.warned) this.logger.warn('could not save the handled reminders', err);
      this.warned = true;
    }
  }
}
