// The page's one sync engine and its operations as module functions over it.
// Until start-up starts the engine, a sync request completes at once.
import { backendClient } from '../backend/client';
import { pageStore } from '../store/page';
import type { SyncClient } from './client';
import { SyncEngine, type SyncEngineOptions } from './engine';

export { BackendError } from './backendError';
export { SyncEngine, SyncIntervalMs, type SyncEngineOptions } from './engine';
export type { SyncClient, SyncLogger } from './client';
export { pullBound, putRows, rebuildForCompletePull } from './pull';

let engine: SyncEngine | null = null;

/** Starts the page's engine over the page's store and backend client; start-up calls it once. */
export function startSyncEngine(session: Pick<SyncEngineOptions, 'signInAllows' | 'onSessionRefused'> = {}): void {
  if (engine) return;
  engine = new SyncEngine({
    store: pageStore(),
    client: backendClient satisfies SyncClient,
    logger: console,
    page: typeof window !== 'undefined' && typeof window.addEventListener === 'function' ? window : null,
    ...session,
  });
}

export const requestSync = (): Promise<void> => engine?.requestSync() ?? Promise.resolve();
export const pullChanges = (full = false): Promise<void> => engine?.pullChanges(full) ?? Promise.resolve();
export const pullMemberships = (): Promise<void> => engine?.pullMemberships() ?? Promise.resolve();
export const pushOutbox = (): Promise<void> => engine?.pushOutbox() ?? Promise.resolve();
export const setUpSyncTriggers = (): void => engine?.setUpSyncTriggers();
