// The screens the top bar opens and the services it calls, with what it
// hands each screen. Start-up fills them in from the account, admin, backup
// and updates folders, which build on the frame and never the other way round.
import type { ComponentType } from 'react';

/** The result of one update check. */
export type UpdateCheckResult =
  | { kind: 'current'; version: string }
  | { kind: 'reload'; version: string }
  | { kind: 'download'; version: string; url: string }
  | { kind: 'error' };

/**
 * What the top bar shows about the account, set by the sign-in code from
 * outside React: the signed-in e-mail, whether the sign-in screen is open and
 * the notice it starts with, and whether the recovery password form is open.
 */
export interface AccountView {
  /** The signed-in user's e-mail; the top bar's signed-in form shows only while one is held. */
  email: string | null;
  signInOpen: boolean;
  /** The sign-in screen's first message; once set it stays for the page's life. */
  notice: string | null;
  recoveryOpen: boolean;
  /**
   * The service refused the sign-in of the user whose state the device holds
   * (the e-mail, empty when unknown); the state and its queued changes stay.
   */
  ended: string | null;
  /** A question about discarding queued changes, waiting for its answer. */
  discard: DiscardAsk | null;
}

/** Queued changes that a sign-out, or a sign-in as another user, would discard. */
export type DiscardAsk = { kind: 'sign-out'; count: number } | { kind: 'switch'; count: number; email: string };

export interface AuthScreenProps {
  onClose(): void;
  onSignedIn(email: string): void;
  /** The address's `forgot` value, or empty. */
  initialEmail?: string;
  /** The address has `forgot`: highlight the forgotten-password link. */
  forgot?: boolean;
  notice?: string | null;
}

export interface SetPasswordDialogProps {
  onDone(): void;
  /** Given for the change form only; the recovery form cannot be dismissed. */
  onCancel?(): void;
  /** Given for the change form only: the signed-in e-mail to re-check the current password with. */
  currentEmail?: string;
}

export interface ProfileDialogProps {
  onClose(): void;
}

export interface DeleteAccountDialogProps {
  email: string;
  onClose(): void;
  onDeleted(): void;
}

export interface GuideProps {
  onClose(): void;
  onWhatsNew(): void;
}

export interface BackupDialogProps {
  onClose(): void;
}

export interface WhatsNewProps {
  onClose(): void;
  onCheckUpdates(): void;
}

export interface UpdateDialogProps {
  /** The offer to show in mode "show"; null when the dialog runs a check. */
  initial: UpdateCheckResult | null;
  onResult(result: UpdateCheckResult): void;
  onClose(): void;
}

export interface AdminDashboardProps {
  onClose(): void;
}

export interface TopBarScreens {
  AuthScreen: ComponentType<AuthScreenProps>;
  SetPasswordDialog: ComponentType<SetPasswordDialogProps>;
  ProfileDialog: ComponentType<ProfileDialogProps>;
  DeleteAccountDialog: ComponentType<DeleteAccountDialogProps>;
  Guide: ComponentType<GuideProps>;
  BackupDialog: ComponentType<BackupDialogProps>;
  WhatsNew: ComponentType<WhatsNewProps>;
  UpdateDialog: ComponentType<UpdateDialogProps>;
  AdminDashboard: ComponentType<AdminDashboardProps>;
}

/** The account session as the top bar sees it. */
export interface TopBarAccount {
  /** The current view; `subscribe` announces each change of it. */
  getView(): AccountView;
  subscribe(listener: () => void): () => void;
  openSignIn(): void;
  closeSignIn(): void;
  closeRecovery(): void;
  /** Holds the e-mail a screen reports (null after the account is gone). */
  setSignedInEmail(email: string | null): void;
  /** Syncs, asks before discarding what is still queued, then signs out. */
  signOut(): Promise<unknown>;
  /** Answers the open discard question: true discards. */
  answerDiscard(discard: boolean): void;
  /** Restores the saved session and follows sign-in events; gives back the end of that. */
  startSessionBootstrap(): () => void;
}

export interface TopBarServices {
  account: TopBarAccount;
  /** Whether the signed-in user is a platform administrator. */
  isPlatformAdmin(): Promise<boolean>;
  /** The once-per-version rule: remembers the running version and answers whether "What's new" should open. */
  applyVersionRule(): boolean;
  /** Arms the daily update check for 8 s after the top bar appears and gives back its cancel. */
  armDailyUpdateCheck(onOffer: (offer: UpdateCheckResult | null) => void): () => void;
}

/** Everything the top bar is handed besides its menu button's action. */
export interface TopBarParts {
  screens: TopBarScreens;
  services: TopBarServices;
}
