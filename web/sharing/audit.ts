// The sentences of the organisation's activity log and the labels of people.
import type { AppState, OrgRole } from '../store';
import type { AuditEntry } from './CollaborationOps';

export const orgRoleLabels: Readonly<Record<OrgRole, string>> = { owner: 'Owner', admin: 'Admin', member: 'Member' };

export function orgRoleLabel(role: string): string {
  return Object.hasOwn(orgRoleLabels, role) ? orgRoleLabels[role as OrgRole] : role;
}

/** "System" without an id, "You" for the user, else the profile's name, its address, or "Unknown". */
export function userLabel(state: Pick<AppState, 'profiles' | 'userId'>, id: string | null | undefined): string {
  if (!id) return 'System';
  if (id === state.userId) return 'You';
  const p = state.profiles[id];
  return p?.display_name || p?.email || 'Unknown';
}

export function auditText(
  entry: AuditEntry,
  label: (id: string | null | undefined) => string,
  lists: AppState['lists'],
): string {
  const d = entry.details ?? {};
  const list = entry.list_id ? `“${lists[entry.list_id]?.name ?? d.name ?? 'a list'}”` : '';
  // A detail the sentence needs may be missing from an older entry: leave its part out.
  const role = (before: string, after = '') => (d.role ? `${before}${d.role}${after}` : '');
  switch (entry.action) {
    case 'list.share':
      return `shared ${list} with ${label(d.user)}${role(' (', ')')}`;
    case 'list.transfer_owner':
      return `moved ownership of ${list} to ${label(d.to)}`;
    case 'list.deleted':
      return `deleted ${list}`;
    case 'org.member_set':
      return `set ${label(d.user)}${role(' as ')}`;
    case 'org.member_removed':
      return `removed ${label(d.user)}`;
    case 'org.invite':
      return `invited ${d.email ?? 'someone'}${role(' as ')}`;
    case 'list.invite':
      return `invited ${d.email ?? 'someone'} to ${list}`;
    default:
      return entry.action;
  }
}
