// The screens the top bar opens, and what it hands each one. A screen that
// has not been built yet renders nothing, so its button opens nothing.
import type { UpdateCheckResult } from '../updates/types';
import { lazyScreen } from './lazyScreen';

export { AuthScreen } from '../account/AuthScreen';
export { SetPasswordDialog } from '../account/SetPasswordDialog';
export type {
  AuthScreenProps,
  DeleteAccountDialogProps,
  ProfileDialogProps,
  SetPasswordDialogProps,
} from '../account/screens';
import type { DeleteAccountDialogProps, ProfileDialogProps } from '../account/screens';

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

export const ProfileDialog = lazyScreen<typeof import('../account/ProfileDialog'), ProfileDialogProps>(
  () => import('../account/ProfileDialog'),
  (m) => m.ProfileDialog,
);

export const DeleteAccountDialog = lazyScreen<typeof import('../account/DeleteAccount'), DeleteAccountDialogProps>(
  () => import('../account/DeleteAccount'),
  (m) => m.DeleteAccountDialog,
);

export const AdminDashboard = lazyScreen<typeof import('../admin/Admin'), AdminDashboardProps>(
  () => import('../admin/Admin'),
  (m) => m.AdminDashboard,
);
