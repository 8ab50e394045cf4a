import { useCallback, useEffect, useState } from 'react';
import type { Invite } from './CollaborationOps';
import { listInvites } from './index';

/**
 * The pending invitations of a list or an organisation, fetched while
 * `enabled` and again on `refetch`. A failed fetch keeps the rows shown, and
 * they stay when `enabled` turns false.
 */
export function useInvites(enabled: boolean, listId: string | null, orgId: string | null) {
  const [invites, setInvites] = useState<Invite[]>([]);
  const refetch = useCallback(async () => {
    if (!enabled) return;
    try {
      setInvites(await listInvites(listId, orgId));
    } catch {
      // Nothing to say: the rows of the last fetch stay.
    }
  }, [enabled, listId, orgId]);
  useEffect(() => {
    void refetch();
  }, [refetch]);
  return { invites, refetch };
}
