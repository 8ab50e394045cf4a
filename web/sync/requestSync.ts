// The one way to ask for a sync. The sync engine installs the runner (push,
// then pull); until it does, and always for the signed-out store, a request
// completes at once. Kept free of the backend client so that the store's
// operations can call it without loading the client library.
import { isLocalOnly, setState } from '../store/state';

/** One sync's work; raises when the sync failed. */
export type SyncRunner = () => Promise<void>;

let runner: SyncRunner | null = null;
// The run in progress: the engine's one lock.
let runningSync: Promise<void> | null = null;

/** Installed by the sync engine; null removes it. */
export function setSyncRunner(fn: SyncRunner | null): void {
  runner = fn;
}

async function runOnce(work: SyncRunner): Promise<void> {
  setState({ syncing: true });
  try {
    await work();
    setState({ online: true });
  } catch (error) {
    console.warn('sync failed', error);
    setState({ online: false });
  } finally {
    runningSync = null;
    setState({ syncing: false });
  }
}

/**
 * Completes when the sync run started for this request has ended; never
 * fails. Requests made during a run are chained, not merged: each waits for
 * the run before it and then gets a run of its own, in request order.
 */
export async function requestSync(): Promise<void> {
  if (isLocalOnly() || !runner) return;
  if (runningSync) {
    await runningSync;
    return requestSync();
  }
  // The lock is taken before the run starts, so a listener woken by the run's
  // first state change already finds it.
  const work = runner;
  runningSync = Promise.resolve().then(() => runOnce(work));
  return runningSync;
}
