// The page's one account session, installed by start-up with its real
// dependencies; every caller goes through these functions.
import { createSession, type AccountSession, type SessionDeps } from './session';

export { createSession, type AccountSession, type SessionDeps } from './session';
export { ExpiredLinkNotice } from './signInChange';
export * from './view';

let session: AccountSession | null = null;

export function installAccountSession(deps: SessionDeps): AccountSession {
  session = createSession(deps);
  return session;
}

function current(): AccountSession {
  if (!session) throw new Error('The account session is used before start-up installed it.');
  return session;
}

export function runSignInSequence(userId: string): Promise<void> {
  return current().runSignInSequence(userId);
}

export function acceptSignedInUser(userId: string, email: string | null | undefined): void {
  current().acceptSignedInUser(userId, email);
}

export function startSessionBootstrap(): () => void {
  return current().startSessionBootstrap();
}

export function signOutUser(): Promise<boolean> {
  return current().signOutUser();
}

export function forgetSignedInUsers(): void {
  current().forgetUsers();
}

export function signOutQuietly(signOut: () => Promise<unknown>): Promise<void> {
  return current().signOutQuietly(signOut);
}

/** Whether the sign-in lets the store sync now (yes before start-up installed the session). */
export function syncAllowed(): boolean {
  return session?.syncAllowed() ?? true;
}

export function checkSignIn(): Promise<void> {
  return session?.checkSignIn() ?? Promise.resolve();
}
