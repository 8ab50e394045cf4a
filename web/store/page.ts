// The page's one store, over the web view's local storage, and the store's
// operations as module functions over it, so that screens read the same as
// before the store became an object.
import { RecordOperations } from './records';
import { completeOrReopen } from './repeat';
import { Store, type StateStorage } from './store';
import type { AppState, List, OutboxEntry, RecordTable, StatePatch, Subtask, Task } from './types';

// Looked up on every call: the web view may refuse access to it at any time.
const localStorageOfPage: StateStorage = {
  getItem: (key) => globalThis.localStorage.getItem(key),
  setItem: (key, value) => globalThis.localStorage.setItem(key, value),
  removeItem: (key) => globalThis.localStorage.removeItem(key),
};

let page: RecordOperations | null = null;

function operations(): RecordOperations {
  if (!page) {
    page = new RecordOperations(new Store(localStorageOfPage));
    const store = page.store;
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('storage', (e: StorageEvent) => {
        // Only writes to this page's own local storage.
        let own: Storage | null;
        try {
          own = globalThis.localStorage ?? null;
        } catch {
          own = null;
        }
        if (e.storageArea && own && e.storageArea !== own) return;
        store.applyStorageEvent(e.key, e.newValue);
      });
    }
  }
  return page;
}

/** The page's store; start-up hands it to the sync engine. */
export function pageStore(): Store {
  return operations().store;
}

/**
 * Loads the stored state into memory and starts listening for other windows'
 * writes (the listener is registered once). Page start-up calls it; the store
 * is also set up on first use.
 */
export function initStore(): void {
  if (page) page.store.reload();
  else operations();
}

export const getState = (): AppState => pageStore().getState();
export const setState = (patch: StatePatch, replace = false): void => pageStore().setState(patch, replace);
export const subscribeState = (listener: () => void): (() => void) => pageStore().subscribe(listener);
export const resetStore = (): void => pageStore().reset();
export const isLocalOnly = (): boolean => pageStore().isLocalOnly();
export const loadState = (): AppState => pageStore().loadState();
export const storedCopyUnreadable = (): boolean => pageStore().storedCopyUnreadable();
/** Follows another window's reset of the stored state (its sign-out); gives back the end of that. */
export const onStateResetElsewhere = (listener: () => void): (() => void) => pageStore().onResetElsewhere(listener);
/** Which users' states the signed-out store takes over from another window's write. */
export const admitStateOfUsers = (check: (userId: string) => boolean): void => pageStore().admitUsers(check);

export const queueOutbox = (table: RecordTable, id: string): OutboxEntry[] => operations().queueOutbox(table, id);
export const createList = (name: string, orgId: string | null = null): string => operations().createList(name, orgId);
export const updateList = (id: string, patch: Partial<List>): void => operations().updateList(id, patch);
export const deleteList = (id: string): void => operations().deleteList(id);
export const reorderList = (id: string, before?: List | null, after?: List | null): void =>
  operations().reorderList(id, before, after);
export const createTask = (listId: string, title: string, extra: Partial<Task> = {}): string =>
  operations().createTask(listId, title, extra);
export const updateTask = (id: string, patch: Partial<Task>): void => operations().updateTask(id, patch);
export const deleteTask = (id: string): void => operations().deleteTask(id);
export const reorderTask = (id: string, before?: Task | null, after?: Task | null): void =>
  operations().reorderTask(id, before, after);
export const createSubtask = (taskId: string, title: string): string => operations().createSubtask(taskId, title);
export const updateSubtask = (id: string, patch: Partial<Subtask>): void => operations().updateSubtask(id, patch);
export const deleteSubtask = (id: string): void => operations().deleteSubtask(id);
/** Reopens a completed task, or completes it (a repeating one spawns its next occurrence). */
export const toggleComplete = (task: Task): void => completeOrReopen(operations(), task);
