// The collaboration operations of two and three users, each in a page of
// their own, against the real local backend service.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendService } from '../sync/testing/service';
import { createAccount, type Account } from '../sync/testing/accounts';
import { newId } from '../store';
import { openCollaborator, type Collaborator } from './testing';

const service = backendService();
let ann: Account;
let bob: Account;
let cat: Account;

beforeAll(async () => {
  [ann, bob, cat] = await Promise.all(
    ['ann', 'bob', 'cat'].map((name) => createAccount(service.url, service.key, name)),
  );
});

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

type User = Collaborator;
const pages: User[] = [];

async function open(account: Account): Promise<User> {
  const user = await openCollaborator(service.url, service.key, account);
  pages.push(user);
  return user;
}

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await page.client.removeAllChannels();
    await page.client.auth.stopAutoRefresh();
  }
  vi.restoreAllMocks();
});

describe('sharing a list', () => {
  it('shares a list made a moment ago, invites an unknown address and cancels the invitation', async () => {
    const a = await open(ann);
    const listId = a.records.createList('Trip');
    // No sync yet: the share itself must bring the list to the service first.
    expect(await a.ops.shareList(listId, bob.email, 'editor')).toBe('added');
    expect(
      a.store
        .getState()
        .members.filter((m) => m.list_id === listId)
        .map((m) => m.role),
    ).toEqual(['editor']);

    const stranger = `nobody-${newId()}@example.com`;
    expect(await a.ops.shareList(listId, stranger, 'viewer')).toBe('invited');
    expect(await a.ops.listInvites(listId, null)).toEqual([{ email: stranger, role: 'viewer' }]);
    await a.ops.cancelInvite(stranger, listId, null);
    expect(await a.ops.listInvites(listId, null)).toEqual([]);
  });

  it('refuses a share by someone who does not own the list, without a refresh', async () => {
    const a = await open(ann);
    const b = await open(bob);
    const listId = a.records.createList('Private');
    await a.sync.requestSync();
    const pull = vi.spyOn(b.sync, 'pullMemberships');
    await expect(b.ops.shareList(listId, cat.email, 'viewer')).rejects.toThrow(/./);
    expect(pull).not.toHaveBeenCalled();
  });

  it('leaving a list keeps it in the store until a complete pull drops it', async () => {
    const a = await open(ann);
    const b = await open(bob);
    const listId = a.records.createList('Shared');
    await a.ops.shareList(listId, bob.email, 'viewer');
    await b.sync.requestSync();
    expect(b.store.getState().lists[listId]).toBeDefined();

    await b.ops.removeListMember(listId, b.userId);
    expect(b.store.getState().members.filter((m) => m.list_id === listId)).toEqual([]);
    expect(b.store.getState().lists[listId]).toBeDefined();
    await b.sync.pullChanges(true);
    expect(b.store.getState().lists[listId]).toBeUndefined();
  });

  it('hands a list to a member, who then owns it', async () => {
    const a = await open(ann);
    const b = await open(bob);
    const listId = a.records.createList('Handed on');
    await a.ops.shareList(listId, bob.email, 'editor');
    await a.ops.transferListOwnership(listId, b.userId);
    expect(a.store.getState().lists[listId]?.owner_id).toBe(b.userId);
    await b.sync.requestSync();
    expect(b.store.getState().lists[listId]?.owner_id).toBe(b.userId);
  });
});

describe('organisations', () => {
  it('creates, renames, adds people, logs it and lets a member leave', async () => {
    const a = await open(ann);
    const b = await open(bob);
    const orgId = await a.ops.createOrg('Team');
    // In the store when the call returns, so the sidebar can select it.
    expect(a.store.getState().orgs[orgId]?.name).toBe('Team');
    await a.ops.renameOrg(orgId, 'Crew');
    expect(a.store.getState().orgs[orgId]?.name).toBe('Crew');

    expect(await a.ops.addOrgMember(orgId, bob.email, 'member')).toBe('added');
    expect(await a.ops.addOrgMember(orgId, `new-${newId()}@example.com`, 'admin')).toBe('invited');
    expect(
      a.store
        .getState()
        .orgMembers.filter((m) => m.org_id === orgId)
        .map((m) => m.role),
    ).toContain('member');

    const log = await a.ops.loadAuditLog(orgId);
    expect(log.length).toBeGreaterThan(0);
    expect(log.map((e) => e.id)).toEqual([...log.map((e) => e.id)].sort((x, y) => Number(y) - Number(x)));

    await b.sync.requestSync();
    expect(b.store.getState().orgs[orgId]).toBeDefined();
    await b.ops.removeOrgMember(orgId, b.userId);
    expect(b.store.getState().orgs[orgId]).toBeUndefined();
  });

  it('refuses the activity log to someone outside the organisation with an empty answer', async () => {
    const a = await open(ann);
    const c = await open(cat);
    const orgId = await a.ops.createOrg('Closed');
    expect(await c.ops.loadAuditLog(orgId)).toEqual([]);
  });
});
