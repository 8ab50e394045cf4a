import { pullChanges } from './pull';
import { pushOutbox } from './push';
import { setSyncRunner } from './requestSync';

export { requestSync } from './requestSync';
export { pullChanges, pullMemberships } from './pull';
export { setUpSyncTriggers } from './triggers';
export { BackendError } from './backendError';

/** One sync: the outbox goes out, then the incremental pull. */
async function syncOnce(): Promise<void> {
  await pushOutbox();
  await pullChanges();
}

/** Makes `requestSync` run real syncs; start-up calls it before anything asks for one. */
export function startSyncEngine(): void {
  setSyncRunner(syncOnce);
}
