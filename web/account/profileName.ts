import type { Profile } from '../store';

export const NameMaxLength = 40;

/**
 * The name the profile dialog starts from: the stored display name, unless it
 * is empty, holds an at sign or merely repeats the address's local part.
 */
export function startingName(profile: Pick<Profile, 'email' | 'display_name'> | undefined): string {
  const name = profile?.display_name ?? '';
  if (!name || name.includes('@') || name === (profile?.email ?? '').split('@')[0]) return '';
  return name;
}

/** First word, and the other words joined by single blanks. */
export function splitName(name: string): { first: string; last: string } {
  const [first = '', ...rest] = name.split(/\s+/).filter(Boolean);
  return { first, last: rest.join(' ') };
}

export function fullName(first: string, last: string): string {
  return `${first.trim()} ${last.trim()}`.trim();
}

/** The typed confirmation names the account's address, in any letter case, blanks around it allowed. */
export function confirmsEmail(typed: string, email: string): boolean {
  return typed.trim().toLowerCase() === email.toLowerCase();
}
