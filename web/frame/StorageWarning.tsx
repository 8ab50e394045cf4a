import { memo } from 'react';
import { TriangleAlert } from 'lucide-react';
import { LocalUserId, useSavesFailing, useStore } from '../store';

export const StorageFullText = 'Changes are not being saved on this device: its storage is full or unavailable.';
export const SignedOutLossText = 'They are kept in this window only, so closing or reloading it loses them.';
export const SignedInLossText =
  'The server still has everything that was synced; changes not synced yet are kept in this window only.';

/** Stays in view for as long as the device refuses to store the state. */
export const StorageWarning = memo(function StorageWarning() {
  const failing = useSavesFailing();
  const signedIn = useStore((s) => s.userId !== LocalUserId);
  if (!failing) return null;
  return (
    <div className="error storage-warning" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>
        {StorageFullText} {signedIn ? SignedInLossText : SignedOutLossText}
      </span>
    </div>
  );
});
