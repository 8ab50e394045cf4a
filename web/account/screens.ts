// What the top bar hands the account screens it opens.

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
