// Start-up. Module order matters: the UI library, then the backend client
// (which fixes the shell mode and starts restoring a saved sign-in on its
// own), then the reports module, then the statements below, in this order.
import { createRoot } from 'react-dom/client';
import './backend/client';
import { installGlobalHandlers } from './frame/reports';
import { CrashScreen } from './frame/CrashScreen';
import { AppLayout } from './frame/AppLayout';
import { loadCalendar } from './tasks/pickers/Calendar';
import { prefetchScreens } from './frame/lazyScreen';
import { DefaultListName, createList, getState, initStore } from './store';
import { startSyncEngine } from './sync';
import { installAccounts } from './compose';
import { checkSignIn, syncAllowed } from './account';
import { layoutScreens, topBar } from './screens';
import { createOrg } from './sharing';
import { installCreateOrg, installEnableNotifications } from './tasks/services';
// Loads the reminders already handled, before anything can poll.
import { enableNotifications, startReminders } from './reminders';

// The stored state, and other windows' writes merged in from now on.
initStore();
// Before the first change below can ask for a sync. A sign-in the service
// refused holds the syncs back, and such a refusal is checked with the service.
startSyncEngine({ signInAllows: syncAllowed, onSessionRefused: () => void checkSignIn() });

// The date pickers' calendar module, fetched in the background; failure is harmless.
setTimeout(() => void loadCalendar().catch(() => undefined), 4000);
// The lazily loaded screens too, soon after the first render, so that they
// open later without a connection.
setTimeout(() => void prefetchScreens(), 1000);

// A store without any list, deleted ones included, gets the default list,
// signed in or not. Signed out, its sync request does nothing.
if (Object.keys(getState().lists).length === 0) createList(DefaultListName);

installGlobalHandlers();

// The sidebar's "New organization" creates one on the service.
installCreateOrg(createOrg);

// The poll (or, in the mobile shell, the scheduling) runs from now on; the
// permission prompt waits until the user sets a reminder.
installEnableNotifications(enableNotifications);
startReminders();

// Before the first render: the top bar starts the session on its first effect.
installAccounts();

// No StrictMode: its doubled effects would start the session twice.
createRoot(document.getElementById('root')!).render(
  <CrashScreen>
    <AppLayout screens={layoutScreens} topBar={topBar} />
  </CrashScreen>,
);
