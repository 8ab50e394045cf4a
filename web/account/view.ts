import type { AccountView, DiscardAsk } from '../frame/topBarSlots';

// What the top bar shows about the account, set by the sign-in code from
// outside React; start-up hands the top bar these functions. Memory only; a
// page load starts signed out until the saved session has been restored.
const initial: AccountView = {
  email: null,
  signInOpen: false,
  notice: null,
  recoveryOpen: false,
  ended: null,
  discard: null,
};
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

/** The e-mail of a sign-in the service refused (empty when unknown), or null to clear. */
export function setSignInEnded(email: string | null): void {
  update({ ended: email });
}

let discardAnswer: ((discard: boolean) => void) | null = null;

/** Shows the question and answers true when the user chooses to discard. */
export function askToDiscard(ask: DiscardAsk): Promise<boolean> {
  answerDiscard(false); // one question at a time
  return new Promise((resolve) => {
    discardAnswer = resolve;
    update({ discard: ask });
  });
}

/** Closes the open question (if any) with this answer. */
export function answerDiscard(discard: boolean): void {
  const resolve = discardAnswer;
  discardAnswer = null;
  update({ discard: null });
  resolve?.(discard);
}

/** Back to the page-load state; for tests that share one module instance. */
export function resetAccountView(): void {
  noticeOnce = false;
  answerDiscard(false);
  update(initial);
}

/** Calls the listener after each change of the view; gives back its removal. */
export function subscribeAccountView(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
