// What the screens offer on a list. Only a guide: the server decides.
import { getState, isLocalOnly } from './page';
import type { AccessLevel, OrgRole } from './types';

/** The current user's role in an organisation, or null. */
export function myOrgRole(orgId: string): OrgRole | null {
  const { orgMembers, userId } = getState();
  return orgMembers.find((m) => m.org_id === orgId && m.user_id === userId)?.role ?? null;
}

/** The current user's right on a list; the first rule that applies wins. */
export function accessLevel(listId: string): AccessLevel {
  const state = getState();
  const list = state.lists[listId];
  if (!list) return 'manage';
  if (isLocalOnly()) return 'manage';
  if (list.owner_id === state.userId) return 'manage';
  if (list.org_id) {
    const role = myOrgRole(list.org_id);
    if (role === 'owner' || role === 'admin') return 'manage';
  }
  const member = state.members.find((m) => m.list_id === listId && m.user_id === state.userId);
  return member?.role === 'editor' ? 'edit' : 'view';
}
