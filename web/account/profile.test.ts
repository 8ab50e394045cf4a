// @vitest-environment jsdom
// The profile dialog's name rules, the deletion's confirmation, and the two
// account operations over the real store with a fake backend.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalUserId, getState, setState } from '../store';
import { freshStore } from '../store/testing';
import { USER } from '../test/records';
import { confirmsEmail, fullName, splitName, startingName } from './profileName';

const h = vi.hoisted(() => ({
  calls: [] as string[],
  error: null as { message: string } | null,
}));
vi.mock('../backend/client', () => ({
  backendClient: {
    from: (table: string) => ({
      update: (values: object) => ({
        eq: async (column: string, value: string) => {
          h.calls.push(`update ${table} ${JSON.stringify(values)} where ${column}=${value}`);
          return { error: h.error };
        },
      }),
    }),
    rpc: async (name: string) => {
      h.calls.push(`rpc ${name}`);
      return { error: h.error };
    },
    auth: {
      signOut: async () => {
        h.calls.push('signOut');
        throw new TypeError('Failed to fetch');
      },
    },
  },
}));
vi.mock('./index', () => ({
  forgetSignedInUsers: () => h.calls.push('forget users'),
  signOutQuietly: (signOut: () => Promise<unknown>) =>
    signOut().then(
      () => undefined,
      () => undefined,
    ),
}));

const { updateProfile, deleteAccount } = await import('./ops');

describe('the profile name', () => {
  it.each([
    [{ email: 'ann@example.com', display_name: 'Ann Marie Lee' }, 'Ann Marie Lee'],
    [{ email: 'ann@example.com', display_name: 'ann' }, ''],
    [{ email: 'ann@example.com', display_name: 'ann@example.com' }, ''],
    [{ email: 'ann@example.com', display_name: 'Ann @ home' }, ''],
    [{ email: 'ann@example.com', display_name: '' }, ''],
    [{ email: 'ann@example.com', display_name: null }, ''],
    [undefined, ''],
  ])('starts %j from %j', (profile, name) => {
    expect(startingName(profile)).toBe(name);
  });

  it.each([
    ['Ann Marie Lee', 'Ann', 'Marie Lee'],
    ['  Ann \t Marie\n Lee ', 'Ann', 'Marie Lee'],
    ['Ann', 'Ann', ''],
    ['', '', ''],
  ])('splits %j into %j and %j', (name, first, last) => {
    expect(splitName(name)).toEqual({ first, last });
  });

  it.each([
    ['Ann', 'Marie Lee', 'Ann Marie Lee'],
    ['   ', 'Lee', 'Lee'],
    [' Ann ', '  ', 'Ann'],
    ['', '', ''],
  ])('joins %j and %j as %j', (first, last, name) => {
    expect(fullName(first, last)).toBe(name);
  });

  it.each([
    ['ann@example.com', true],
    ['  ANN@Example.COM ', true],
    ['ann@example.co', false],
    ['', false],
    ['ann @example.com', false],
  ])('takes %j as confirming ann@example.com: %s', (typed, ok) => {
    expect(confirmsEmail(typed, 'Ann@example.com')).toBe(ok);
  });
});

describe('the account operations', () => {
  beforeEach(() => {
    freshStore();
    h.calls.length = 0;
    h.error = null;
  });

  it.each([['updateProfile'], ['deleteAccount']])('%s signed out fails before sending anything', async (name) => {
    const run = name === 'updateProfile' ? () => updateProfile('Ann', '#6d5efc') : deleteAccount;
    await expect(run()).rejects.toThrow('Sign in to share lists.');
    expect(h.calls).toEqual([]);
  });

  it('saves the trimmed name or none, and patches or creates the stored profile', async () => {
    setState({ userId: USER });
    await updateProfile('  ', '#0ea5e9');
    expect(h.calls).toEqual([`update profiles {"display_name":null,"avatar_color":"#0ea5e9"} where id=${USER}`]);
    expect(getState().profiles[USER]).toEqual({ id: USER, email: '', display_name: null, avatar_color: '#0ea5e9' });
    setState({ profiles: { [USER]: { id: USER, email: 'ann@example.com', display_name: null, avatar_color: null } } });
    await updateProfile(' Ann Lee ', '#6d5efc');
    expect(getState().profiles[USER]).toEqual({
      id: USER,
      email: 'ann@example.com',
      display_name: 'Ann Lee',
      avatar_color: '#6d5efc',
    });
  });

  it('leaves the store alone when the update is refused', async () => {
    setState({ userId: USER });
    h.error = { message: 'new row violates row-level security policy' };
    await expect(updateProfile('Ann', '#6d5efc')).rejects.toThrow('new row violates row-level security policy');
    expect(getState().profiles).toEqual({});
  });

  it('deletes, signs out ignoring failure, discards the store and the users, and keeps the push endpoint', async () => {
    setState({ userId: USER });
    localStorage.setItem('quillet.push.endpoint', 'https://push.example/1');
    await deleteAccount();
    expect(h.calls).toEqual(['rpc delete_my_account', 'signOut', 'forget users']);
    expect(getState().userId).toBe(LocalUserId);
    expect(localStorage.getItem('quillet.state.v1')).toBeNull();
    expect(localStorage.getItem('quillet.push.endpoint')).toBe('https://push.example/1');
  });

  it('does nothing more when the deletion is refused', async () => {
    setState({ userId: USER });
    h.error = { message: 'permission denied' };
    await expect(deleteAccount()).rejects.toThrow('permission denied');
    expect(h.calls).toEqual(['rpc delete_my_account']);
    expect(getState().userId).toBe(USER);
  });
});
