import { memo, useState } from 'react';
import { TriangleAlert, X } from 'lucide-react';
import { LocalUserId, storedCopyUnreadable, useStore } from '../store';

export const RestartedText =
  'Quillet was restarted after it stopped working. Your last changes may not have been saved.';
export const UnreadableText =
  'The copy of your lists on this device could not be read, so Quillet started without it. The unreadable copy was kept aside on this device.';
export const UnreadableSignedInText = 'Everything that was synced is fetched again from the server.';

// The desktop shell loads the page again with this mark after the page's process died,
const RestartedMark = 'recovered';
// and first loads it with this one when it kept an unreadable local storage aside.
const StorageUnreadableMark = 'storage-unreadable';

/** Whether the page's address carries the shell's mark; the mark leaves it, so a reload does not repeat it. */
function takeMark(mark: string): boolean {
  if (typeof location === 'undefined') return false;
  const params = new URLSearchParams(location.search);
  if (!params.has(mark)) return false;
  params.delete(mark);
  const search = params.toString();
  history.replaceState(history.state, '', location.pathname + (search ? `?${search}` : '') + location.hash);
  return true;
}

/** What the page lost when it started: said once, until dismissed. */
export const RecoveryNotice = memo(function RecoveryNotice() {
  const [restarted, setRestarted] = useState(() => takeMark(RestartedMark));
  const [unreadable, setUnreadable] = useState(() => takeMark(StorageUnreadableMark) || storedCopyUnreadable());
  const signedIn = useStore((s) => s.userId !== LocalUserId);
  if (!restarted && !unreadable) return null;
  const texts = [
    restarted ? RestartedText : null,
    unreadable ? `${UnreadableText}${signedIn ? ` ${UnreadableSignedInText}` : ''}` : null,
  ];
  return (
    <div className="error storage-warning recovery-notice" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>{texts.filter(Boolean).join(' ')}</span>
      <button
        type="button"
        className="icon-btn"
        aria-label="Dismiss"
        onClick={() => {
          setRestarted(false);
          setUnreadable(false);
        }}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
});
