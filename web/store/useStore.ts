import { useSyncExternalStore } from 'react';
import { getState, pageStore, subscribeState } from './page';
import type { AppState } from './types';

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
