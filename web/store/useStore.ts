import { useSyncExternalStore } from 'react';
import { getState, pageStore, subscribeState } from './page';
import type { AppState } from './types';
import type { LossNote, RecordCounts } from './unsaved';

/**
 * The selected value, drawn again only when it changes (records, maps and
 * sequences by identity, plain values by value). The selector must return
 * something taken from the state or a plain value, never a new map or array.
 */
export function useStore<T>(selector: (state: AppState) => T): T {
  const read = () => selector(getState());
  return useSyncExternalStore(subscribeState, read, read);
}

/** Whether the page's storage refuses the state (full or unavailable); drawn again when that changes. */
export function useSavesFailing(): boolean {
  const read = () => pageStore().savesFailing();
  return useSyncExternalStore(subscribeState, read, read);
}

/** The lists, tasks and steps that exist only in this page (see `Store.unsavedRecords`). */
export function useUnsavedRecords(): RecordCounts {
  const read = () => pageStore().unsavedRecords();
  return useSyncExternalStore(subscribeState, read, read);
}

/** What the last page here could not save before it closed, until dismissed. */
export function useLossNote(): LossNote | null {
  const read = () => pageStore().lossAtLastClose();
  return useSyncExternalStore(subscribeState, read, read);
}
