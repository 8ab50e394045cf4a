// Test support: a fresh store over the page's local storage, as at page load.
import { initStore } from './page';
import { STATE_KEY } from './store';
import type { AppState } from './types';

/** Starts the store as a page load would, over the given stored value. */
export function freshStore(stored?: unknown): void {
  localStorage.clear();
  if (stored !== undefined)
    localStorage.setItem(STATE_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
  initStore();
}

export function storedState(): Partial<AppState> & Record<string, unknown> {
  const text = localStorage.getItem(STATE_KEY);
  return text ? JSON.parse(text) : {};
}
