// Test support: a simulated page of a signed-in user with the collaboration
// operations over its own store, client and sync engine.
import { newId } from '../store';
import { openPage, type TestPage } from '../sync/testing/client';
import { CollaborationOps, type CollaborationClient } from './CollaborationOps';

export type Collaborator = TestPage & { ops: CollaborationOps };

export async function openCollaborator(
  url: string,
  key: string,
  account: { email: string; password: string },
): Promise<Collaborator> {
  const page = await openPage(url, key, account.email, account.password);
  const ops = new CollaborationOps({
    client: page.client as unknown as CollaborationClient,
    getState: () => page.store.getState(),
    newId,
    requestSync: () => page.sync.requestSync(),
    pullMemberships: () => page.sync.pullMemberships(),
    pullChanges: (full) => page.sync.pullChanges(full),
  });
  return { ...page, ops };
}
