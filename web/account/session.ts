import type { AuthChangeEvent, Session } from '@supabase/supabase-js';
import type { AppState, StatePatch } from '../store';
import { ExpiredLinkNotice, signInChange } from './signInChange';

/** The parts of the backend client's auth this module uses. */
export interface SessionAuth {
  getSession(): Promise<{ data: { session: Session | null } }>;
  onAuthStateChange(callback: (event: AuthChangeEvent, session: Session | null) => void): {
    data: { subscription: { unsubscribe(): void } };
  };
  signOut(): Promise<unknown>;
}

/** The top bar's account state this module changes. */
export interface SessionView {
  setSignedInEmail(email: string | null): void;
  openSignIn(): void;
  closeSignIn(): void;
  setSignInNotice(text: string): void;
  /** Opens the sign-in screen with this failure on its error line, once. */
  showSignInError(text: string): void;
  openRecovery(): void;
}

/** The e-mail and provider links the bootstrap takes; see links.ts. */
export interface SessionLinks {
  initDeepLinkAuth(): Promise<void>;
  handleRecoveryLink(): Promise<'recovery' | 'error' | null>;
  /** A provider's refusal in the page address, taken out of it. */
  takeProviderError(): string | null;
  verifyEmailLink(tokenHash: string, type: string): Promise<void>;
}

export interface SessionDeps {
  auth: SessionAuth;
  getState(): AppState;
  setState(patch: StatePatch): void;
  resetStore(): void;
  /** Always resolves; does nothing while the store is signed out. */
  requestSync(): Promise<void>;
  setUpSyncTriggers(): void;
  /** Returns at once and never fails. */
  reportDevice(): void;
  /** Resolves in every case. */
  forgetPushSubscription(): Promise<void>;
  view: SessionView;
  links: SessionLinks;
  /** The page address's query, read once by the bootstrap. */
  search(): string;
}

export interface AccountSession {
  runSignInSequence(userId: string): Promise<void>;
  acceptSignedInUser(userId: string, email: string | null | undefined): void;
  /** Starts the sign-in sources; gives back the end of the event subscription. */
  startSessionBootstrap(): () => void;
  signOutUser(): Promise<void>;
  /** Forgets the sequence user and the last accepted user (every sign-out does). */
  forgetUsers(): void;
}

const AcceptedEvents: ReadonlySet<AuthChangeEvent> = new Set(['SIGNED_IN', 'INITIAL_SESSION', 'PASSWORD_RECOVERY']);

export function createSession(deps: SessionDeps): AccountSession {
  let sequenceUser: string | null = null;
  let triggersSetUp = false;
  let lastAccepted: string | null = null;

  async function runSignInSequence(userId: string): Promise<void> {
    // Set before anything else: the sign-in event and the sign-in screen both
    // ask, and the second must find the sequence already under way.
    if (sequenceUser === userId) return;
    sequenceUser = userId;
    const change = signInChange(deps.getState(), userId);
    if (change) deps.setState(change);
    await deps.requestSync();
    deps.reportDevice();
    if (!triggersSetUp) {
      triggersSetUp = true;
      deps.setUpSyncTriggers();
    }
  }

  function acceptSignedInUser(userId: string, email: string | null | undefined): void {
    if (userId === lastAccepted) return;
    lastAccepted = userId;
    deps.view.setSignedInEmail(email ?? null);
    deps.view.closeSignIn();
    void runSignInSequence(userId);
  }

  function acceptSession(session: Session | null): void {
    if (session?.user) acceptSignedInUser(session.user.id, session.user.email);
  }

  function startSessionBootstrap(): () => void {
    void deps.auth.getSession().then(
      ({ data }) => acceptSession(data.session),
      () => undefined, // an unreadable saved sign-in leaves the page signed out
    );

    const { data } = deps.auth.onAuthStateChange((event, session) => {
      if (event === 'PASSWORD_RECOVERY') deps.view.openRecovery();
      // A sign-out made elsewhere and failed renewals leave the page as it is.
      if (AcceptedEvents.has(event)) acceptSession(session);
    });

    // Its failures reach the page's error reporting as unhandled rejections.
    void deps.links.initDeepLinkAuth();

    const query = new URLSearchParams(deps.search());
    if (query.has('forgot')) deps.view.openSignIn();

    const refused = deps.links.takeProviderError();
    if (refused) deps.view.showSignInError(refused);

    void deps.links.handleRecoveryLink().then(
      (result) => {
        if (result === 'recovery') deps.view.openRecovery();
        else if (result === 'error') showExpiredNotice();
      },
      () => undefined,
    );

    const tokenHash = query.get('token_hash');
    const type = query.get('type');
    if (tokenHash && type) void deps.links.verifyEmailLink(tokenHash, type).catch(() => undefined);

    return () => data.subscription.unsubscribe();
  }

  function showExpiredNotice(): void {
    deps.view.setSignInNotice(ExpiredLinkNotice);
    deps.view.openSignIn();
  }

  function forgetUsers(): void {
    sequenceUser = null;
    lastAccepted = null;
  }

  async function signOutUser(): Promise<void> {
    await deps.forgetPushSubscription();
    // The answer is not examined: an unreachable service still signs out here.
    await deps.auth.signOut().catch(() => undefined);
    deps.resetStore();
    forgetUsers();
    deps.view.setSignedInEmail(null);
  }

  return { runSignInSequence, acceptSignedInUser, startSessionBootstrap, signOutUser, forgetUsers };
}
