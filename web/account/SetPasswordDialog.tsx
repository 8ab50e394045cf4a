import { useEffect, useRef, useState, type FormEvent } from 'react';
import { backendClient } from '../backend/client';
import { Modal } from '../frame/Modal';
import type { SetPasswordDialogProps } from '../frame/topBarSlots';

export const PasswordChangedCloseMs = 1200;

interface Message {
  text: string;
  ok: boolean;
}

/**
 * Sets a new password: the change form (with the current password, checked
 * first) or the recovery form, which must be finished and so cannot be
 * dismissed.
 */
export function SetPasswordDialog({ onDone, onCancel, currentEmail }: SetPasswordDialogProps) {
  const change = currentEmail !== undefined;
  const [next, setNext] = useState('');
  const [current, setCurrent] = useState('');
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => clearTimeout(t)), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setMessage(null);
    try {
      if (change) {
        const check = await backendClient.auth.signInWithPassword({ email: currentEmail, password: current });
        if (check.error) {
          setMessage({ text: 'Your current password is not correct.', ok: false });
          return;
        }
      }
      const { error } = await backendClient.auth.updateUser({ password: next });
      if (error) {
        setMessage({ text: error.message, ok: false });
        return;
      }
      setMessage({ text: 'Password changed.', ok: true });
      history.replaceState(null, '', location.pathname);
      timers.current.push(window.setTimeout(() => onDoneRef.current(), PasswordChangedCloseMs));
    } catch (failure) {
      setMessage({ text: failure instanceof Error ? failure.message : String(failure), ok: false });
    } finally {
      setBusy(false);
    }
  };

  return (
    // The change form's way out is its "Cancel", which Escape also takes; the
    // recovery form must be finished.
    <Modal title="Set a new password" onClose={onCancel} dismissable={change} closeButton={false}>
      <form className="auth-form" onSubmit={(event) => void submit(event)}>
        {change && (
          <input
            className="input lg"
            type="password"
            required
            autoComplete="current-password"
            placeholder="Current password"
            aria-label="Current password"
            value={current}
            onChange={(event) => setCurrent(event.target.value)}
          />
        )}
        <input
          className="input lg"
          type="password"
          required
          minLength={8}
          autoComplete="new-password"
          placeholder={change ? 'New password (at least 8 characters)' : 'At least 8 characters'}
          aria-label="New password"
          value={next}
          onChange={(event) => setNext(event.target.value)}
        />
        {message && (
          <div className={message.ok ? 'notice' : 'error'} role={message.ok ? 'status' : 'alert'}>
            {message.text}
          </div>
        )}
        <div className="modal-foot">
          {change ? (
            <button type="button" className="ghost" onClick={onCancel}>
              Cancel
            </button>
          ) : (
            <span />
          )}
          <button type="submit" className="primary" disabled={busy}>
            {busy ? 'Saving…' : 'Save password'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
