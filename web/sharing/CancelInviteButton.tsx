export interface CancelInviteButtonProps {
  disabled: boolean;
  /** Runs the cancellation as the screen's action, then fetches the invitations again. */
  onCancel(): void;
}

export function CancelInviteButton({ disabled, onCancel }: CancelInviteButtonProps) {
  return (
    <button type="button" className="ghost small danger-text" disabled={disabled} onClick={onCancel}>
      Cancel
    </button>
  );
}
