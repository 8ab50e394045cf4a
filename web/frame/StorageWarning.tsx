import { memo, useEffect } from 'react';
import { TriangleAlert } from 'lucide-react';
import {
  LocalUserId,
  countTotal,
  countedRecords,
  pageStore,
  useLossNote,
  useSavesFailing,
  useStore,
  useUnsavedRecords,
  type LossNote,
  type RecordCounts,
} from '../store';

export const StorageFullText = 'Changes are not being saved on this device: its storage is full or unavailable.';

/** What closing or reloading the window now would lose, or that nothing would. */
export function lossText(unsaved: RecordCounts, signedIn: boolean): string {
  if (countTotal(unsaved) === 0)
    return signedIn
      ? 'Everything changed since has reached the service, so nothing is lost when this window closes.'
      : '';
  const what = countedRecords(unsaved);
  return signedIn
    ? `Closing or reloading this window loses ${what} not yet sent to the service.`
    : `Closing or reloading this window loses ${what} changed since the last save.`;
}

/** The notice of what the last window could not save before it closed. */
export function lostText(note: LossNote): string {
  const since = new Date(note.since);
  const when = Number.isNaN(since.getTime()) ? '' : ` after ${since.toLocaleString()}`;
  const verb = countTotal(note) === 1 ? 'is' : 'are';
  return `When Quillet was last open here, this device's storage was full: ${countedRecords(note)} changed${when} could not be saved and ${verb} gone.`;
}

// Leaving the page asks first while something exists only in it.
function askBeforeLeaving(event: BeforeUnloadEvent): void {
  event.preventDefault();
  // Older engines ask only when a text is set.
  event.returnValue = '';
}

/** Stays in view for as long as the device refuses to store the state, and after a start that lost changes. */
export const StorageWarning = memo(function StorageWarning() {
  const failing = useSavesFailing();
  const unsaved = useUnsavedRecords();
  const lost = useLossNote();
  const signedIn = useStore((s) => s.userId !== LocalUserId);
  const atRisk = countTotal(unsaved) > 0;

  useEffect(() => {
    if (!atRisk) return;
    window.addEventListener('beforeunload', askBeforeLeaving);
    return () => window.removeEventListener('beforeunload', askBeforeLeaving);
  }, [atRisk]);

  return (
    <>
      {lost && (
        <div className="error storage-warning" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>{lostText(lost)}</span>
          <button type="button" className="ghost small" onClick={() => pageStore().dismissLossNote()}>
            Dismiss
          </button>
        </div>
      )}
      {(failing || atRisk) && (
        <div className="error storage-warning" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>
            {StorageFullText} {lossText(unsaved, signedIn)}
          </span>
        </div>
      )}
    </>
  );
});
