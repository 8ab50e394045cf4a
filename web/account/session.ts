import type { AuthChangeEvent, Session } from '@supabase/supabase-js';
import type { DiscardAsk } from '../frame/topBarSlots';
import { LocalUserId, type AppState, type StatePatch } from '../store';
import { ExpiredLinkNotice, signInChange } from './signInChange';

/** The parts of the backend client's auth this module uses. */
export interface SessionAuth {
  getSession(): Promise<{ data: { session: Session | null }; error?: unknown }>;
  /** Asks the service whether the saved sign-in still holds. */
  getUser(): Promise<{ error: unknown }>;
  onAuthStateChange(callback: (event: AuthChangeEvent, session: Session | null) => void): {
    data: { subscription: { unsubscribe(): void } };
  };
  /** Without options it ends every session of the account; `local` only this device's. */
  signOut(options?: { scope: 'local' }): Promise<unknown>;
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
  /** The e-mail (empty when unknown) of a sign-in the service refused, or null. */
  setSignInEnded(email: string | null): void;
  /** Asks; true when the user chooses to discard the queued changes. */
  askToDiscard(ask: DiscardAsk): Promise<boolean>;
  /** Closes an open question with this answer. */
  answerDiscard(discard: boolean): void;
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
  subscribeState(listener: () => void): () => void;
  /** Follows another window's reset of the stored state (its sign-out). */
  onStateResetElsewhere(listener: () => void): () => void;
  /** Always resolves; does nothing while the store is signed out. */
  requestSync(): Promise<void>;
  /** Asks for a sync and waits for it, a few seconds at most; always resolves. */
  settleSync(): Promise<void>;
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
  /** Answers false when the user kept the queued changes and stayed signed in. */
  signOutUser(): Promise<boolean>;
  /** Forgets the sequence user and the last accepted user (every sign-out does). */
  forgetUsers(): void;
  /** Signs out of the service with `signOut` without the page taking it for an ended sign-in. */
  signOutQuietly(signOut: () => Promise<unknown>): Promise<void>;
  /**
   * Whether the store may sync: not while its user's sign-in has ended, nor
   * while a sign-in as another user waits for the answer about its changes.
   */
  syncAllowed(): boolean;
  /** A request was refused as if the sign-in had ended: asks the service whether it has. */
  checkSignIn(): Promise<void>;
}

const AcceptedEvents: ReadonlySet<AuthChangeEvent> = new Set(['SIGNED_IN', 'INITIAL_SESSION', 'PASSWORD_RECOVERY']);

/** The auth service's answer means the saved sign-in no longer holds (not that it could not be asked). */
function refusesSignIn(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const { name, status } = error as { name?: unknown; status?: unknown };
  return name === 'AuthSessionMissingError' || status === 401 || status === 403;
}

/** A sign-in as `userId` would empty a store that holds another user's queued changes. */
function discardsQueued(state: AppState, userId: string): boolean {
  return state.userId !== LocalUserId && state.userId !== userId && state.outbox.length > 0;
}

export function createSession(deps: SessionDeps): AccountSession {
  let sequenceUser: string | null = null;
  let triggersSetUp = false;
  let lastAccepted: string | null = null;
  // The e-mail each accepted user signed in with, for the ended notice.
  const emails = new Map<string, string>();
  // This page's own sign-out is under way: its sign-out event is no ended sign-in.
  let signingOut = false;
  // The service refused the sign-in of the store's user.
  let ended = false;

  /** The e-mail of the user whose state the store holds, empty when unknown. */
  function storeEmail(state: AppState): string {
    return state.profiles[state.userId]?.email || emails.get(state.userId) || '';
  }

  /**
   * The saved sign-in is gone without a sign-out here (refused by the service,
   * ended elsewhere): the store and its queued changes stay for the next
   * sign-in, and the top bar says the sign-in has ended.
   */
  function sessionGone(): void {
    if (signingOut) return;
    deps.view.answerDiscard(false);
    sequenceUser = null;
    lastAccepted = null;
    deps.view.setSignedInEmail(null);
    const state = deps.getState();
    ended = state.userId !== LocalUserId;
    if (ended) deps.view.setSignInEnded(storeEmail(state));
  }

  /**
   * Asks before a sign-in as `userId` discards another user's queued
   * changes. Another window's answer counts too: its reset brings this
   * store that user's state, and its cancel ends the sign-in here.
   */
  async function mayDiscardFor(userId: string): Promise<boolean> {
    const state = deps.getState();
    const stop = deps.subscribeState(() => {
      if (deps.getState().userId === userId) deps.view.answerDiscard(true);
    });
    try {
      return await deps.view.askToDiscard({ kind: 'switch', count: state.outbox.length, email: storeEmail(state) });
    } finally {
      stop();
    }
  }

  async function signOutQuietly(signOut: () => Promise<unknown>): Promise<void> {
    signingOut = true;
    try {
      // The answer is not examined: an unreachable service still signs out here.
      await signOut().catch(() => undefined);
    } finally {
      signingOut = false;
    }
  }

  async function runSignInSequence(userId: string): Promise<void> {
    // Set before anything else: the sign-in event and the sign-in screen both
    // ask, and the second must find the sequence already under way.
    if (sequenceUser === userId) return;
    sequenceUser = userId;
    // The store changes before the first wait, unless queued changes of
    // another user would be discarded: that is asked first.
    if (discardsQueued(deps.getState(), userId)) {
      const discard = await mayDiscardFor(userId);
      if (sequenceUser !== userId) return;
      if (!discard) {
        // Kept: this device's sign-in as the other user ends again; the
        // account's other sessions stay.
        await signOutQuietly(() => deps.auth.signOut({ scope: 'local' }));
        sessionGone();
        return;
      }
    }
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
    if (email) emails.set(userId, email);
    ended = false;
    deps.view.setSignInEnded(null);
    deps.view.setSignedInEmail(email ?? null);
    deps.view.closeSignIn();
    void runSignInSequence(userId);
  }

  function acceptSession(session: Session | null): void {
    if (session?.user) acceptSignedInUser(session.user.id, session.user.email);
  }

  function startSessionBootstrap(): () => void {
    void deps.auth.getSession().then(
      ({ data, error }) => {
        if (data.session) acceptSession(data.session);
        // No saved sign-in for a store that holds a user's state: it ended
        // while the page was closed (a renewal the service refused).
        else if (!error && lastAccepted === null) sessionGone();
      },
      () => undefined, // an unreadable saved sign-in leaves the page signed out
    );

    const { data } = deps.auth.onAuthStateChange((event, session) => {
      if (event === 'PASSWORD_RECOVERY') deps.view.openRecovery();
      // The saved sign-in was removed: a renewal or a check the service
      // refused, or a sign-out in another window of the origin.
      if (event === 'SIGNED_OUT') sessionGone();
      if (AcceptedEvents.has(event)) acceptSession(session);
    });
    // Another window signed out and discarded the stored state: so does this one.
    const stopResets = deps.onStateResetElsewhere(() => {
      deps.view.answerDiscard(false);
      forgetUsers();
      deps.view.setSignedInEmail(null);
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

    return () => {
      data.subscription.unsubscribe();
      stopResets();
    };
  }

  function showExpiredNotice(): void {
    deps.view.setSignInNotice(ExpiredLinkNotice);
    deps.view.openSignIn();
  }

  function forgetUsers(): void {
    sequenceUser = null;
    lastAccepted = null;
    ended = false;
    deps.view.setSignInEnded(null);
  }

  async function signOutUser(): Promise<boolean> {
    // What can still reach the service does; what cannot is named before it is lost.
    await deps.settleSync();
    const waiting = deps.getState().outbox.length;
    if (waiting > 0 && !(await deps.view.askToDiscard({ kind: 'sign-out', count: waiting }))) return false;
    await deps.forgetPushSubscription();
    await signOutQuietly(() => deps.auth.signOut());
    deps.resetStore();
    forgetUsers();
    deps.view.setSignedInEmail(null);
    return true;
  }

  async function checkSignIn(): Promise<void> {
    const user = sequenceUser;
    if (user === null) return;
    let error: unknown;
    try {
      ({ error } = await deps.auth.getUser());
    } catch {
      return; // not answered: the sign-in may well hold
    }
    if (sequenceUser === user && refusesSignIn(error)) sessionGone();
  }

  return {
    runSignInSequence,
    acceptSignedInUser,
    startSessionBootstrap,
    signOutUser,
    forgetUsers,
    signOutQuietly,
    syncAllowed: () => !ended && (sequenceUser === null || sequenceUser === deps.getState().userId),
    checkSignIn,
  };
}
