// The account's own backend operations: the profile and the deletion.
import { getState, resetStore, setState, type Profile } from '../store';
import { requireBackend } from '../sharing/requireBackend';
import { forgetSignedInUsers, signOutQuietly } from './index';

/** Saves the name (trimmed, empty as none) and colour, then the store's copy. */
export async function updateProfile(name: string, color: string): Promise<void> {
  const client = requireBackend();
  const userId = getState().userId;
  const values = { display_name: name.trim() || null, avatar_color: color };
  const { error } = await client.from('profiles').update(values).eq('id', userId);
  if (error) throw new Error(error.message);
  const profiles = getState().profiles;
  const profile: Profile = { ...(profiles[userId] ?? { id: userId, email: '' }), ...values };
  setState({ profiles: { ...profiles, [userId]: profile } });
}

/**
 * Deletes the account on the server, then signs out here. Unlike the menu's
 * sign-out it leaves the push endpoint remembered.
 */
export async function deleteAccount(): Promise<void> {
  const client = requireBackend();
  const { error } = await client.rpc('delete_my_account');
  if (error) throw new Error(error.message);
  await signOutQuietly(() => client.auth.signOut());
  resetStore();
  forgetSignedInUsers();
}
