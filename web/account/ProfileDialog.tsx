import { useState, type FormEvent } from 'react';
import { Check } from 'lucide-react';
import { Modal } from '../frame/Modal';
import { useStore } from '../store';
import { Avatar, AvatarPalette } from '../frame/Avatar';
import { updateProfile } from './ops';
import { NameMaxLength, fullName, splitName, startingName } from './profileName';
import type { ProfileDialogProps } from '../frame/topBarSlots';

/** The name and avatar colour other people see. */
export function ProfileDialog({ onClose }: ProfileDialogProps) {
  const userId = useStore((s) => s.userId);
  const profile = useStore((s) => s.profiles[s.userId]);
  const email = profile?.email ?? '';
  const [start] = useState(() => splitName(startingName(profile)));
  const [first, setFirst] = useState(start.first.slice(0, NameMaxLength));
  const [last, setLast] = useState(start.last.slice(0, NameMaxLength));
  const [color, setColor] = useState<string>(profile?.avatar_color || AvatarPalette[0]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = fullName(first, last);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await updateProfile(name, color);
      onClose();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setBusy(false);
    }
  };

  return (
    <Modal title="Profile" onClose={onClose} closeOnBackdropPress className="profile-dialog">
      <form className="auth-form" onSubmit={(event) => void save(event)}>
        <div className="profile-preview">
          <Avatar userId={userId} name={name || email} size={64} color={color} />
          <div>
            <strong>{name || email.split('@')[0]}</strong>
            <div className="small muted-text">{email}</div>
          </div>
        </div>
        <div className="profile-names">
          <label>
            <span className="label">First name</span>
            <input
              className="input"
              autoComplete="given-name"
              maxLength={NameMaxLength}
              value={first}
              onChange={(event) => setFirst(event.target.value)}
            />
          </label>
          <label>
            <span className="label">Last name</span>
            <input
              className="input"
              autoComplete="family-name"
              maxLength={NameMaxLength}
              value={last}
              onChange={(event) => setLast(event.target.value)}
            />
          </label>
        </div>
        <div>
          <div className="field-label" id="avatar-colour-label">
            Colour
          </div>
          <div className="swatches" role="radiogroup" aria-label="Avatar colour">
            {AvatarPalette.map((swatch) => (
              <button
                key={swatch}
                type="button"
                role="radio"
                aria-checked={swatch === color}
                aria-label={swatch}
                className={swatch === color ? 'swatch on' : 'swatch'}
                style={{ background: swatch }}
                onClick={() => setColor(swatch)}
              >
                {swatch === color && <Check size={16} strokeWidth={3} aria-hidden="true" />}
              </button>
            ))}
          </div>
        </div>
        <p className="muted-text">People you share lists with see your name and colour.</p>
        {error && (
          <div className="error" role="alert">
            {error}
          </div>
        )}
        <div className="modal-foot">
          <button type="button" className="ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {busy ? 'Saving…' : 'Save'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
