// Test support: a state of the given tasks and lists, and a storage in memory.
import { defaultState, type AppState, type List, type Task } from '../store';
import { USER } from '../test/records';

export function stateOf(tasks: Task[], lists: List[] = [], userId = USER): AppState {
  return {
    ...defaultState(),
    userId,
    tasks: Object.fromEntries(tasks.map((t) => [t.id, t])),
    lists: Object.fromEntries(lists.map((l) => [l.id, l])),
  };
}

export class MemoryStorage {
  readonly items = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
}
