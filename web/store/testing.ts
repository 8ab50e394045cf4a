// Test support: a fresh store over the page's local storage, as at page load.
import { initStore } from './page';
import { STATE_KEY } from './store';
import type { AppState } from './types';

export const USER = '11111111-1111-4111-8111-111111111111';
export const OTHER_USER = '22222222-2222-4222-8222-222222222222';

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
