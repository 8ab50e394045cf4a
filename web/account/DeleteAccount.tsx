import { useState } from 'react';
import { Modal } from '../frame/Modal';
import { deleteAccount } from './ops';
import { confirmsEmail } from './profileName';
import type { DeleteAccountDialogProps } from '../frame/topBarSlots';

/** Deletes the account once its address has been typed. */
export function DeleteAccountDialog({ email, onClose, onDeleted }: DeleteAccountDialogProps) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteAccount();
      onDeleted();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setBusy(false);
    }
  };

  return (
    <Modal
      title="Delete account"
      onClose={onClose}
      closeOnBackdropPress
      footer={
        <>
          <button type="button" className="ghost" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="primary danger-bg"
            disabled={busy || !confirmsEmail(typed, email)}
            onClick={() => void remove()}
          >
            {busy ? 'Deleting…' : 'Delete my account'}
          </button>
        </>
      }
    >
      <p className="muted-text">
        This permanently deletes your account and your personal lists and tasks. It cannot be undone.
      </p>
      <ul className="muted-text delete-list">
        <li>Organization lists you own move to another admin of the organization.</li>
        <li>Organizations you created move to another member, or are deleted if you are the only one.</li>
        <li>Tip: download a backup first (box icon at the top).</li>
      </ul>
      <label className="label">
        Type <strong>{email}</strong> to confirm
        <input className="input" autoComplete="off" value={typed} onChange={(event) => setTyped(event.target.value)} />
      </label>
      {error && (
        <div className="error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}
