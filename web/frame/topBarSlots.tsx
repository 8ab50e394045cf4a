// The screens the top bar opens, and what it hands each one.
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

export const Guide = lazyScreen<typeof import('../updates/Guide'), GuideProps>(
  () => import('../updates/Guide'),
  (m) => m.Guide,
);

export const BackupDialog = lazyScreen<typeof import('../backup/BackupDialog'), BackupDialogProps>(
  () => import('../backup/BackupDialog'),
  (m) => m.BackupDialog,
);

export const WhatsNew = lazyScreen<typeof import('../updates/WhatsNew'), WhatsNewProps>(
  () => import('../updates/WhatsNew'),
  (m) => m.WhatsNew,
);

export const UpdateDialog = lazyScreen<typeof import('../updates/UpdateDialog'), UpdateDialogProps>(
  () => import('../updates/UpdateDialog'),
  (m) => m.UpdateDialog,
);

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
