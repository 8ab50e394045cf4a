// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { LocalUserId, accessLevel, myOrgRole, type ListMember, type OrgMember } from './index';
import { freshStore } from './testing';
import { OTHER_USER, USER } from '../test/records';

const ORG = 'org-1';
const lists = {
  own: { id: 'own', owner_id: USER, org_id: null },
  shared: { id: 'shared', owner_id: OTHER_USER, org_id: null },
  orgList: { id: 'orgList', owner_id: OTHER_USER, org_id: ORG, deleted_at: '2026-01-01T00:00:00.000Z' },
};

function store(userId: string, members: ListMember[], orgMembers: OrgMember[]): void {
  freshStore({
    userId,
    lists,
    tasks: {},
    members,
    profiles: {},
    orgMembers,
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

const member = (list_id: string, role: string, user_id = USER) => ({ list_id, user_id, role }) as ListMember;
const orgRole = (role: string, user_id = USER) => ({ org_id: ORG, user_id, role }) as OrgMember;

describe('accessLevel', () => {
  it.each([
    ['a list missing from the store', USER, 'missing', [], [], 'manage'],
    ['any list while signed out', LocalUserId, 'shared', [member('shared', 'viewer', LocalUserId)], [], 'manage'],
    ['the owner, with no snapshot loaded', USER, 'own', [], [], 'manage'],
    ['an editor member', USER, 'shared', [member('shared', 'editor')], [], 'edit'],
    ['a viewer member', USER, 'shared', [member('shared', 'viewer')], [], 'view'],
    ['a member row of another role', USER, 'shared', [member('shared', 'owner')], [], 'view'],
    ['the editor row of another user', USER, 'shared', [member('shared', 'editor', OTHER_USER)], [], 'view'],
    ['no row at all', USER, 'shared', [], [], 'view'],
    ['an organisation owner (deleted list)', USER, 'orgList', [], [orgRole('owner')], 'manage'],
    [
      'an organisation admin who is also a viewer',
      USER,
      'orgList',
      [member('orgList', 'viewer')],
      [orgRole('admin')],
      'manage',
    ],
    ['an organisation member without a row', USER, 'orgList', [], [orgRole('member')], 'view'],
    [
      'an organisation member with an editor row',
      USER,
      'orgList',
      [member('orgList', 'editor')],
      [orgRole('member')],
      'edit',
    ],
    ['another user’s organisation admin role', USER, 'orgList', [], [orgRole('admin', OTHER_USER)], 'view'],
  ] as const)('%s', (_, userId, listId, members, orgMembers, level) => {
    store(userId, [...members], [...orgMembers]);
    expect(accessLevel(listId)).toBe(level);
  });
});

describe('myOrgRole', () => {
  it('is the role of the user’s first row in the organisation, or null', () => {
    store(USER, [], [orgRole('admin', OTHER_USER), orgRole('member'), orgRole('owner')]);
    expect(myOrgRole(ORG)).toBe('member');
    expect(myOrgRole('other-org')).toBeNull();
  });
});
