import { useSyncExternalStore } from 'react';

// The e-mail of the signed-in user as the top bar knows it: set when the
// session bootstrap or the sign-in screen recognises a user, cleared by
// signing out and by deleting the account. Memory only; a page load starts
// signed out until the saved session has been restored.
let email: string | null = null;
const listeners = new Set<() => void>();

export function getSignedInEmail(): string | null {
  return email;
}

export function setSignedInEmail(next: string | null): void {
  const value = next || null;
  if (value === email) return;
  email = value;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSignedInEmail(): string | null {
  return useSyncExternalStore(subscribe, getSignedInEmail, getSignedInEmail);
}
