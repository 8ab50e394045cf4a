import { useEffect, useRef, useState } from 'react';
import { Download, RefreshCw } from 'lucide-react';
import { isShell } from '../backend/client';
import { Modal } from '../frame/Modal';
import { appVersion } from '../frame/reports';
import { openExternal } from './openExternal';
import { checkForUpdate } from './service';
import type { UpdateCheckResult } from '../frame/topBarSlots';

export interface UpdateDialogProps {
  /** A result to show without checking; without one the dialog checks at once. */
  initial?: UpdateCheckResult | null;
  /** Every result the dialog obtains by checking. */
  onResult?(result: UpdateCheckResult): void;
  onClose(): void;
}

/** Checks for a newer version on demand and offers the reload or the installer. */
export function UpdateDialog({ initial, onResult, onClose }: UpdateDialogProps) {
  const [shown, setShown] = useState<UpdateCheckResult | null>(initial ?? null);
  // Lasts for the dialog's life, also across "Check again".
  const [downloadStarted, setDownloadStarted] = useState(false);
  const open = useRef(true);
  const onResultRef = useRef(onResult);
  onResultRef.current = onResult;

  const check = () => {
    setShown(null);
    void checkForUpdate().then((result) => {
      // A closed dialog has nobody to tell.
      if (!open.current) return;
      setShown(result);
      onResultRef.current?.(result);
    });
  };

  useEffect(() => {
    open.current = true;
    if (!initial) check();
    return () => {
      open.current = false;
    };
    // Once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  let primary;
  if (shown?.kind === 'reload') {
    primary = (
      <button type="button" className="primary" onClick={() => location.reload()}>
        <RefreshCw size={15} aria-hidden="true" /> Reload
      </button>
    );
  } else if (shown?.kind === 'download') {
    primary = (
      <button
        type="button"
        className="primary"
        onClick={() => {
          openExternal(shown.url, isShell);
          setDownloadStarted(true);
        }}
      >
        <Download size={15} aria-hidden="true" /> Download {shown.version}
      </button>
    );
  } else {
    primary = (
      <button type="button" className="primary" onClick={onClose}>
        OK
      </button>
    );
  }

  return (
    <Modal
      title="Check for updates"
      onClose={onClose}
      closeOnBackdropPress
      footer={
        <>
          <button type="button" className="ghost" disabled={shown === null} onClick={check}>
            Check again
          </button>
          {primary}
        </>
      }
    >
      <p>
        You have version <strong>{appVersion}</strong>.
      </p>
      {shown === null && (
        <p className="muted" role="status">
          <RefreshCw size={14} className="spin" aria-hidden="true" /> Checking…
        </p>
      )}
      {shown?.kind === 'current' && <p className="notice">You have the latest version.</p>}
      {shown?.kind === 'error' && (
        <p className="error">Could not check right now. Check your connection and try again.</p>
      )}
      {shown?.kind === 'reload' && (
        <p className="notice">A newer version of Quillet is available. Reload to start using it.</p>
      )}
      {shown?.kind === 'download' && (
        <>
          <p className="notice">
            Version <strong>{shown.version}</strong> is available.
          </p>
          <p className="muted">
            {downloadStarted
              ? 'The download has started in your browser. When it finishes, open the file and the new version installs over this one. Your tasks stay as they are.'
              : 'Download it and open the file. The new version installs over this one and your tasks stay as they are.'}
          </p>
        </>
      )}
    </Modal>
  );
}
