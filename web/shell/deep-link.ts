// Links of the program's own scheme ("quillet:"), from the command line of
// this start or handed over by a later one.
import { invoke, listen, type UnlistenFn } from './core';

export const NEW_URL_EVENT = 'deep-link://new-url';

/** The link this instance was started with, or the latest one handed over; null when none came. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}

/** Calls `handler` with each link handed over while the page runs. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(NEW_URL_EVENT, (event) => handler(event.payload));
}
