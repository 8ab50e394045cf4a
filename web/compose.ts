// Wires the account session to the store, the sync engine, the backend
// client, the reports and the shell; start-up calls it once before the
// first render.
import { ExpiredLinkNotice, installAccountSession, type AccountSession } from './account';
import * as view from './account/view';
import { createLinks } from './account/links';
import { backendClient, isShell, savedSignInUser } from './backend/client';
import { reportDevice } from './frame/reports';
import { forgetPushSubscription } from './reminders/push';
import { admitStateOfUsers, getState, onStateResetElsewhere, resetStore, setState, subscribeState } from './store';
import { requestSync, setUpSyncTriggers } from './sync';

// How long a sign-out waits for the queued changes to reach the service.
const SignOutSyncWaitMs = 4000;

const settle = (work: Promise<void>, ms: number): Promise<void> =>
  Promise.race([work, new Promise<void>((resolve) => setTimeout(resolve, ms))]);

export function installAccounts(): AccountSession {
  // A window that has not yet heard of a sign-out may write its user's state
  // back; a signed-out window takes such a state only from a real sign-in.
  admitStateOfUsers((userId) => savedSignInUser() === userId);
  const links = createLinks({
    auth: backendClient.auth,
    isShell,
    loadDeepLinks: () => import('./shell/deep-link'),
    location: window.location,
    history: window.history,
    acceptSignedInUser: (userId, email) => session.acceptSignedInUser(userId, email),
    showExpiredNotice: () => {
      view.setSignInNotice(ExpiredLinkNotice);
      view.openSignIn();
    },
    openRecovery: view.openRecovery,
  });
  const session: AccountSession = installAccountSession({
    auth: backendClient.auth,
    getState,
    setState: (patch) => setState(patch),
    resetStore,
    subscribeState,
    onStateResetElsewhere,
    requestSync,
    settleSync: () => settle(requestSync(), SignOutSyncWaitMs),
    setUpSyncTriggers,
    reportDevice,
    forgetPushSubscription: () => forgetPushSubscription(),
    view,
    links,
    search: () => window.location.search,
  });
  return session;
}
