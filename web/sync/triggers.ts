import { backendClient } from '../backend/client';
import { requestSync } from './requestSync';

export const SyncIntervalMs = 60_000;

let triggersSetUp = false;

function requestIgnoringResult(): void {
  void requestSync();
}

/**
 * The standing triggers of a signed-in page: every change event on the
 * realtime channel, the browser coming back online and a timer each request
 * a sync. Set up once per page life and never removed; while signed out the
 * requests they make return at once.
 */
export function setUpSyncTriggers(): void {
  if (triggersSetUp) return;
  triggersSetUp = true;
  backendClient
    .channel('quillet')
    .on('postgres_changes', { event: '*', schema: 'public' }, requestIgnoringResult)
    .subscribe();
  if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    window.addEventListener('online', requestIgnoringResult);
  }
  setInterval(requestIgnoringResult, SyncIntervalMs);
}
