// Wires the account session to the store, the sync engine, the backend
// client, the reports and the shell; start-up calls it once before the
// first render.
import { ExpiredLinkNotice, installAccountSession, type AccountSession } from './account';
import * as view from './account/view';
import { createLinks } from './account/links';
import { backendClient, isShell } from './backend/client';
import { reportDevice } from './frame/reports';
import { forgetPushSubscription } from './reminders/push';
import { getState, resetStore, setState } from './store';
import { requestSync, setUpSyncTriggers } from './sync';

export function installAccounts(): AccountSession {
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
    requestSync,
    setUpSyncTriggers,
    reportDevice,
    forgetPushSubscription: () => forgetPushSubscription(),
    view,
    links,
    search: () => window.location.search,
  });
  return session;
}
