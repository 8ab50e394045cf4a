// What start-up hands the app frame: the screens of its regions and of its
// top bar, and the services the top bar calls. Screens not needed at start
// are wrapped in `lazyScreen` so that they arrive as separate modules.
import {
  answerDiscard,
  closeRecovery,
  closeSignIn,
  getAccountView,
  openSignIn,
  setSignedInEmail,
  signOutUser,
  startSessionBootstrap,
  subscribeAccountView,
} from './account';
import { isPlatformAdmin } from './admin/isPlatformAdmin';
import { lazyScreen } from './frame/lazyScreen';
import { appVersion } from './frame/reports';
import type { LayoutScreens } from './frame/slots';
import type { GuideProps, TopBarParts, UpdateDialogProps, WhatsNewProps } from './frame/topBarSlots';
import { ContextMenuHost } from './tasks/ContextMenu';
import { Sidebar } from './tasks/Sidebar';
import { TaskListPane } from './tasks/TaskListPane';
import { applyVersionRule } from './updates/notes';
import { armDailyUpdateCheck } from './updates/service';

export const layoutScreens: LayoutScreens = {
  Sidebar,
  TaskListPane,
  ContextMenuHost,
  TaskDetail: lazyScreen(
    () => import('./tasks/TaskDetail'),
    (m) => m.TaskDetail,
  ),
  OrgPanel: lazyScreen(
    () => import('./sharing/OrgPanel'),
    (m) => m.OrgPanel,
  ),
  ShareDialog: lazyScreen(
    () => import('./sharing/ShareDialog'),
    (m) => m.ShareDialog,
  ),
};

export const topBar: TopBarParts = {
  screens: {
    // Shown only once asked for (sign-in, a password link), so not part of
    // the first page's modules.
    AuthScreen: lazyScreen(
      () => import('./account/AuthScreen'),
      (m) => m.AuthScreen,
    ),
    SetPasswordDialog: lazyScreen(
      () => import('./account/SetPasswordDialog'),
      (m) => m.SetPasswordDialog,
    ),
    Guide: lazyScreen<typeof import('./updates/Guide'), GuideProps>(
      () => import('./updates/Guide'),
      (m) => m.Guide,
    ),
    BackupDialog: lazyScreen(
      () => import('./backup/BackupDialog'),
      (m) => m.BackupDialog,
    ),
    WhatsNew: lazyScreen<typeof import('./updates/WhatsNew'), WhatsNewProps>(
      () => import('./updates/WhatsNew'),
      (m) => m.WhatsNew,
    ),
    UpdateDialog: lazyScreen<typeof import('./updates/UpdateDialog'), UpdateDialogProps>(
      () => import('./updates/UpdateDialog'),
      (m) => m.UpdateDialog,
    ),
    ProfileDialog: lazyScreen(
      () => import('./account/ProfileDialog'),
      (m) => m.ProfileDialog,
    ),
    DeleteAccountDialog: lazyScreen(
      () => import('./account/DeleteAccount'),
      (m) => m.DeleteAccountDialog,
    ),
    // Only for platform administrators, and of no use without the service:
    // fetched when opened, never ahead for everyone.
    AdminDashboard: lazyScreen(
      () => import('./admin/Admin'),
      (m) => m.AdminDashboard,
      { prefetch: false },
    ),
  },
  services: {
    account: {
      getView: getAccountView,
      subscribe: subscribeAccountView,
      openSignIn,
      closeSignIn,
      closeRecovery,
      setSignedInEmail,
      signOut: signOutUser,
      answerDiscard,
      startSessionBootstrap,
    },
    isPlatformAdmin,
    applyVersionRule: () => applyVersionRule(localStorage, appVersion),
    armDailyUpdateCheck,
  },
};
