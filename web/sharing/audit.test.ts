import { describe, expect, it } from 'vitest';
import { listRecord, OTHER_USER, USER } from '../test/records';
import { auditText, userLabel } from './audit';
import type { AuditEntry } from './CollaborationOps';

const state = {
  userId: USER,
  profiles: { [OTHER_USER]: { id: OTHER_USER, email: 'bob@example.com', display_name: 'Bob', avatar_color: null } },
};
const label = (id: string | null | undefined) => userLabel(state, id);
const lists = { L: listRecord('L', { name: 'Groceries' }), D: listRecord('D', { name: 'Old', deleted_at: 'x' }) };
const entry = (action: string, list_id: string | null, details: AuditEntry['details']): AuditEntry => ({
  id: 1,
  org_id: 'O',
  list_id,
  actor_id: null,
  action,
  details,
  created_at: '2026-01-01T00:00:00Z',
});

describe('auditText', () => {
  it.each([
    ['list.share', 'L', { user: USER, role: 'viewer' }, 'shared “Groceries” with You (viewer)'],
    ['list.share', 'gone', { user: OTHER_USER, role: 'editor', name: 'Was' }, 'shared “Was” with Bob (editor)'],
    ['list.transfer_owner', 'D', { to: OTHER_USER }, 'moved ownership of “Old” to Bob'],
    ['list.deleted', 'gone', null, 'deleted “a list”'],
    ['org.member_set', null, { user: 'stranger', role: 'admin' }, 'set Unknown as admin'],
    ['org.member_removed', null, { user: OTHER_USER }, 'removed Bob'],
    ['org.invite', null, { email: 'x@y.z', role: 'member' }, 'invited x@y.z as member'],
    ['list.invite', 'L', { email: 'x@y.z' }, 'invited x@y.z to “Groceries”'],
    ['org.renamed', null, null, 'org.renamed'],
  ] as const)('%s about %s reads: %s', (action, listId, details, text) => {
    expect(auditText(entry(action, listId, details), label, lists)).toBe(text);
  });

  it('labels people: System, You, name, address, Unknown', () => {
    const withAddressOnly = {
      ...state,
      profiles: { ...state.profiles, Z: { id: 'Z', email: 'z@example.com', display_name: null, avatar_color: null } },
    };
    expect([null, USER, OTHER_USER, 'Z', 'nobody'].map((id) => userLabel(withAddressOnly, id))).toEqual([
      'System',
      'You',
      'Bob',
      'z@example.com',
      'Unknown',
    ]);
  });
});
