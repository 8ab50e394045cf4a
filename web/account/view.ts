import type { AccountView } from '../frame/topBarSlots';

// What the top bar shows about the account, set by the sign-in code from
// outside React; start-up hands the top bar these functions. Memory only; a
// page load starts signed out until the saved session has been restored.
const initial: AccountView = { email: null, signInOpen: false, notice: null, recoveryOpen: false };
let view: AccountView = initial;
// The notice is a failure shown once: closing the screen drops it.
let noticeOnce = false;
const listeners = new Set<() => void>();

function update(patch: Partial<AccountView>): void {
  const next = { ...view, ...patch };
  if ((Object.keys(patch) as (keyof AccountView)[]).every((k) => next[k] === view[k])) return;
  view = next;
  for (const listener of [...listeners]) listener();
}

export function getAccountView(): AccountView {
  return view;
}

export function getSignedInEmail(): string | null {
  return view.email;
}

/** An empty address counts as none: such a session keeps the signed-out form. */
export function setSignedInEmail(next: string | null): void {
  update({ email: next || null });
}

export function openSignIn(): void {
  update({ signInOpen: true });
}

export function closeSignIn(): void {
  update(noticeOnce ? { signInOpen: false, notice: null } : { signInOpen: false });
  noticeOnce = false;
}

export function setSignInNotice(text: string): void {
  noticeOnce = false;
  update({ notice: text });
}

export function showSignInError(text: string): void {
  noticeOnce = true;
  update({ notice: text, signInOpen: true });
}

export function openRecovery(): void {
  update({ recoveryOpen: true });
}

export function closeRecovery(): void {
  update({ recoveryOpen: false });
}

/** Back to the page-load state; for tests that share one module instance. */
export function resetAccountView(): void {
  noticeOnce = false;
  update(initial);
}

/** Calls the listener after each change of the view; gives back its removal. */
export function subscribeAccountView(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
