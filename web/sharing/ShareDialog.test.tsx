// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalUserId, getState, type ListMember, type Profile } from '../store';
import { freshStore } from '../store/testing';
import { OTHER_USER, USER, listRecord } from '../test/records';
import { typeInto } from '../test/typeInto';

const ops = vi.hoisted(() => ({
  shareList: vi.fn(),
  listInvites: vi.fn(),
  cancelInvite: vi.fn(),
  removeListMember: vi.fn(),
  transferListOwnership: vi.fn(),
}));
vi.mock('./index', () => ops);

const { ShareDialog, personLabel } = await import('./ShareDialog');

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const THIRD = '33333333-3333-4333-8333-333333333333';
const profile = (id: string, email: string, display_name: string | null = null): Profile => ({
  id,
  email,
  display_name,
  avatar_color: null,
});

function store(userId: string, ownerId: string, members: ListMember[] = [], profiles: Profile[] = []) {
  freshStore({
    userId,
    lists: { L: listRecord('L', { name: 'Trip', owner_id: ownerId }) },
    tasks: {},
    subtasks: {},
    members,
    profiles: Object.fromEntries(profiles.map((p) => [p.id, p])),
    orgs: {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  });
}

let root: Root;
let host: HTMLDivElement;
const onClose = vi.fn();
async function render() {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root.render(<ShareDialog listId="L" onClose={onClose} />));
}
beforeEach(() => {
  for (const f of Object.values(ops)) f.mockReset();
  ops.listInvites.mockResolvedValue([]);
  onClose.mockReset();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  localStorage.clear();
  vi.restoreAllMocks();
});

const q = (s: string) => host.querySelector(s);
const texts = (s: string) => [...host.querySelectorAll(s)].map((el) => el.textContent?.trim());
const buttons = () =>
  [...host.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim());
const nameField = () => host.querySelector<HTMLInputElement>('input.input:not([type=email])')!;

const type = typeInto;

describe('the owner', () => {
  it('of an unshared list sees the form, one row with the owner badge, and Delete list', async () => {
    store(USER, USER, [], [profile(USER, 'me@example.com', 'Me')]);
    await render();
    expect(nameField().disabled).toBe(false);
    expect(q('form.share-form')).not.toBeNull();
    expect(texts('.person strong')).toEqual(['Me (you)']);
    expect(texts('.person .badge')).toEqual(['Owner']);
    expect(buttons()).toContain('Delete list');
    expect(ops.listInvites).toHaveBeenCalledWith('L', null);
  });

  it('invites: an address without an account gets the notice, then the invitations are fetched again', async () => {
    store(USER, USER);
    await render();
    ops.shareList.mockResolvedValueOnce('invited');
    ops.listInvites.mockResolvedValueOnce([{ email: 'new@example.com', role: 'viewer' }]);
    type(host.querySelector<HTMLInputElement>('input[type=email]')!, '  new@example.com ');
    await act(async () => q('form.share-form')!.dispatchEvent(new Event('submit', { bubbles: true })));
    expect(ops.shareList).toHaveBeenCalledWith('L', 'new@example.com', 'editor');
    expect(q('.notice')?.textContent).toBe(
      'new@example.com has no Quillet account yet. Send them the link to Quillet: they get this list automatically when they sign up with this email.',
    );
    expect(host.querySelector<HTMLInputElement>('input[type=email]')!.value).toBe('');
    expect(texts('.person strong')).toContain('new@example.com');
    expect(texts('.person .small')).toContain('Invited, waiting for sign-up');
  });

  it('shows a refusal in the error line and ends busy', async () => {
    store(USER, USER, [{ list_id: 'L', user_id: OTHER_USER, role: 'editor' }]);
    await render();
    ops.removeListMember.mockRejectedValueOnce(new Error('Not allowed.'));
    const remove = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Remove')!;
    await act(async () => remove.click());
    expect(q('.error')?.textContent).toBe('Not allowed.');
    expect(remove.disabled).toBe(false);
  });

  it.each([
    ['blanks only', '   ', 'Trip'],
    ['the same name', 'Trip', 'Trip'],
    ['surrounding blanks', '  Holiday  ', 'Holiday'],
  ])('leaving the name field with %s saves %s', async (_, typed, saved) => {
    store(USER, USER);
    await render();
    type(nameField(), typed);
    act(() => void nameField().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(getState().lists.L.name).toBe(saved);
    expect(getState().outbox.length).toBe(saved === 'Trip' ? 0 : 1);
  });

  it('deletes only after the confirm box agrees', async () => {
    store(USER, USER);
    await render();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const del = () => [...host.querySelectorAll('button')].find((b) => b.textContent?.includes('Delete list'))!;
    act(() => del().click());
    expect(getState().lists.L.deleted_at).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    act(() => del().click());
    expect(confirm).toHaveBeenLastCalledWith('Delete “Trip” and all its tasks?');
    expect(getState().lists.L.deleted_at).not.toBeNull();
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('a viewer', () => {
  it('sees everyone, no form, and only Leave on the own row', async () => {
    store(OTHER_USER, USER, [
      { list_id: 'L', user_id: OTHER_USER, role: 'viewer' },
      { list_id: 'L', user_id: THIRD, role: 'editor' },
    ]);
    await render();
    expect(nameField().disabled).toBe(true);
    expect(q('form.share-form')).toBeNull();
    expect(texts('.person .badge')).toEqual(['Owner', 'Can view', 'Can edit']);
    expect(buttons()).toEqual(['Close', 'Leave', 'Done']);
    expect(ops.listInvites).not.toHaveBeenCalled();
  });
});

describe('signed out', () => {
  it('shows the name field, the hint, Delete list and Done', async () => {
    store(LocalUserId, LocalUserId);
    await render();
    expect(nameField().disabled).toBe(false);
    expect(q('.hint')?.textContent).toBe('Sign in to share this list with other people.');
    expect(q('.people')).toBeNull();
    expect(buttons()).toEqual(['Close', 'Delete list', 'Done']);
    expect(ops.listInvites).not.toHaveBeenCalled();
  });
});

describe('personLabel', () => {
  it.each([
    [profile(USER, 'a@b.c', 'Ann'), { label: 'Ann', sub: 'a@b.c' }],
    [profile(USER, 'a@b.c'), { label: 'a@b.c', sub: 'a@b.c' }],
    [undefined, { label: USER.slice(0, 8), sub: '' }],
  ])('%o', (p, expected) => {
    expect(personLabel({ profiles: p ? { [USER]: p } : {} }, USER)).toEqual(expected);
  });
});
