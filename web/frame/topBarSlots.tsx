// The screens the top bar opens, and what it hands each one. A screen that
// has not been built yet renders nothing, so its button opens nothing.
import type { UpdateCheckResult } from '../updates/types';
import { lazyScreen } from './lazyScreen';

export interface AuthScreenProps {
  onClose(): void;
  onSignedIn(email: string): void;
  /** The address's `forgot` value, or empty. */
  initialEmail: string;
  /** The address has `forgot`: highlight the forgotten-password link. */
  forgot: boolean;
  notice: string | null;
}

export interface SetPasswordDialogProps {
  onDone(): void;
  /** Given for the change form only; the recovery form cannot be dismissed. */
  onCancel?(): void;
  /** Given for the change form only: the signed-in e-mail to re-check the current password with. */
  currentEmail?: string;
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

export interface ProfileDialogProps {
  onClose(): void;
}

export interface DeleteAccountDialogProps {
  email: string;
  onClose(): void;
  onDeleted(): void;
}

export interface AdminDashboardProps {
  onClose(): void;
}

export function AuthScreen(_props: AuthScreenProps) {
  return null;
}

export function SetPasswordDialog(_props: SetPasswordDialogProps) {
  return null;
}

export function Guide(_props: GuideProps) {
  return null;
}

export const BackupDialog = lazyScreen<typeof import('../backup/BackupDialog'), BackupDialogProps>(
  () => import('../backup/BackupDialog'),
  (m) => m.BackupDialog,
);

export function WhatsNew(_props: WhatsNewProps) {
  return null;
}

export function UpdateDialog(_props: UpdateDialogProps) {
  return null;
}

export function ProfileDialog(_props: ProfileDialogProps) {
  return null;
}

export function DeleteAccountDialog(_props: DeleteAccountDialogProps) {
  return null;
}

export const AdminDashboard = lazyScreen<typeof import('../admin/Admin'), AdminDashboardProps>(
  () => import('../admin/Admin'),
  (m) => m.AdminDashboard,
);
