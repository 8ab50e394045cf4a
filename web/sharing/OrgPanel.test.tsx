// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getState, type OrgMember, type OrgRole, type Profile } from '../store';
import { freshStore } from '../store/testing';
import { OTHER_USER, USER, listRecord } from '../test/records';
import { typeInto } from '../test/typeInto';

const ops = vi.hoisted(() => ({
  renameOrg: vi.fn(),
  addOrgMember: vi.fn(),
  removeOrgMember: vi.fn(),
  listInvites: vi.fn(),
  cancelInvite: vi.fn(),
  transferListOwnership: vi.fn(),
  loadAuditLog: vi.fn(),
}));
vi.mock('./index', () => ops);
const { OrgPanel } = await import('./OrgPanel');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const THIRD = '33333333-3333-4333-8333-333333333333';
const FOURTH = '44444444-4444-4444-8444-444444444444';
const profile = (id: string, email: string): Profile => ({ id, email, display_name: null, avatar_color: null });

function store(myRole: OrgRole | null, others: [string, OrgRole][], withOrg = true) {
  const orgMembers: OrgMember[] = [
    ...(myRole ? [{ org_id: 'O', user_id: USER, role: myRole }] : []),
    ...others.map(([user_id, role]) => ({ org_id: 'O', user_id, role })),
  ];
  freshStore({
    userId: USER,
    lists: {
      A: listRecord('A', { name: 'Plans', org_id: 'O', owner_id: OTHER_USER }),
      B: listRecord('B', { name: 'Gone', org_id: 'O', deleted_at: '2025-01-01T00:00:00.000Z' }),
    },
    tasks: {},
    subtasks: {},
    members: [],
    profiles: { [OTHER_USER]: profile(OTHER_USER, 'bob@example.com'), [THIRD]: profile(THIRD, 'cat@example.com') },
    orgs: withOrg ? { O: { id: 'O', name: 'Crew', created_by: USER } } : {},
    orgMembers,
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

let root: Root;
let host: HTMLDivElement;
async function render() {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<OrgPanel orgId="O" onOpenList={() => undefined} />));
}
beforeEach(() => {
  for (const f of Object.values(ops)) f.mockReset();
  ops.listInvites.mockResolvedValue([]);
  ops.loadAuditLog.mockResolvedValue([]);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
});

const texts = (s: string) => [...host.querySelectorAll(s)].map((el) => el.textContent?.trim());
const rowOf = (text: string) => [...host.querySelectorAll('tr')].find((tr) => tr.textContent?.includes(text))!;
const buttonTexts = (el: Element) => [...el.querySelectorAll('button')].map((b) => b.textContent?.trim());

describe('the organisation page', () => {
  it('says when the organisation is not in the store', async () => {
    store('member', [], false);
    await render();
    expect(host.textContent).toBe('Organization not found.');
  });

  it('shows a member the name, the role, labels and only Leave, and no manager parts', async () => {
    store('member', [[OTHER_USER, 'owner']]);
    await render();
    expect(texts('h1')).toEqual(['Crew']);
    expect(texts('.subtitle')).toEqual(['Your role: Member']);
    expect(host.querySelector('form')).toBeNull();
    expect(buttonTexts(rowOf('You'))).toEqual(['Leave']);
    expect(buttonTexts(rowOf('bob@example.com'))).toEqual([]);
    expect(texts('h2')).toEqual(['People', 'Lists']);
    expect(texts('.grid .muted')).toContain('Owner: bob@example.com');
    expect(host.querySelector('[aria-label="Delete list"]')).toBeNull();
    expect(ops.listInvites).not.toHaveBeenCalled();
    expect(ops.loadAuditLog).not.toHaveBeenCalled();
  });

  it('lets an admin change members and admins but not the owner', async () => {
    store('admin', [
      [OTHER_USER, 'owner'],
      [THIRD, 'admin'],
      [FOURTH, 'member'],
    ]);
    await render();
    const owner = rowOf('bob@example.com');
    expect(owner.textContent).toContain('Owner');
    expect(buttonTexts(owner)).toEqual([]);
    // A known address gets the role control, an unknown one the label; both can be removed.
    expect(buttonTexts(rowOf('cat@example.com'))).toEqual(['Admin', 'Remove']);
    expect(buttonTexts(rowOf('Unknown'))).toEqual(['Remove']);
    expect(texts('h2')).toEqual(['People', 'Lists', 'Activity']);
    expect(texts('.audit li')).toEqual(['No activity yet.']);
    expect(ops.listInvites).toHaveBeenCalledWith(null, 'O');
  });

  it('shows live lists only, deletes one at once without asking', async () => {
    store('owner', [[OTHER_USER, 'member']]);
    await render();
    expect(texts('.grid .link')).toEqual(['Plans']);
    const confirm = vi.spyOn(window, 'confirm');
    act(() => host.querySelector<HTMLButtonElement>('[aria-label="Delete list"]')!.click());
    expect(confirm).not.toHaveBeenCalled();
    expect(getState().lists.A.deleted_at).not.toBeNull();
    expect(host.textContent).toContain('No lists yet. Add one under the organization in the sidebar.');
  });

  it('adds an address without an account with the notice, and shows a refusal', async () => {
    store('owner', []);
    await render();
    ops.addOrgMember.mockResolvedValueOnce('invited');
    const input = host.querySelector<HTMLInputElement>('input[type=email]')!;
    typeInto(input, ' new@example.com ');
    await act(async () => host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true })));
    expect(ops.addOrgMember).toHaveBeenCalledWith('O', 'new@example.com', 'member');
    expect(texts('.notice')).toEqual([
      'new@example.com has no Quillet account yet. They join automatically when they sign up with this email.',
    ]);
    ops.removeOrgMember.mockRejectedValueOnce(new Error('An organization needs an owner.'));
    await act(async () => rowOf('You').querySelector('button')!.click());
    expect(texts('.error')).toEqual(['An organization needs an owner.']);
  });
});
