import { useRef, useState, type ChangeEvent } from 'react';
import { Download, Upload } from 'lucide-react';
import { Modal } from '../frame/Modal';
import { isShell } from '../shell/core';
import type { BackupDialogProps } from '../frame/topBarSlots';
import { counted } from '../store';
import {
  backupFileName,
  backupText,
  buildBackup,
  parseBackup,
  restoreBackup,
  restoredText,
  type ParsedBackup,
} from './BackupService';

type Message = { readonly text: string; readonly ok: boolean };

// The link's file is kept a moment after the click: the download reads it asynchronously.
const ReleaseDelayMs = 2000;

const listsAndTasks = (lists: number, tasks: number): string => `${counted(lists, 'list')}, ${counted(tasks, 'task')}.`;

function confirmationText(doc: ParsedBackup): string {
  const counts = listsAndTasks(doc.lists.length, doc.tasks.length);
  const at = typeof doc.exported_at === 'string' ? new Date(doc.exported_at) : null;
  // A file without a readable export time still restores; it just cannot say when it was made.
  if (!at || Number.isNaN(at.getTime())) return `Backup: ${counts}`;
  return `Backup from ${at.toLocaleString()}: ${counts}`;
}

/** How the desktop shell says a download ended: `problem` says why it was not saved. */
interface DownloadEnd {
  readonly url: string;
  readonly saved: boolean;
  readonly problem?: string;
}

/**
 * Hands the file to the browser as a download. Inside the desktop shell,
 * `ended` hears whether it was saved; a browser does not tell.
 */
function download(text: string, name: string, ended?: (end: DownloadEnd) => void): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  if (ended) {
    const onEnd = (event: Event) => {
      const detail = (event as CustomEvent<DownloadEnd>).detail;
      if (detail?.url !== url) return;
      window.removeEventListener('quillet-download', onEnd);
      ended(detail);
    };
    window.addEventListener('quillet-download', onEnd);
  }
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), ReleaseDelayMs);
}

export function BackupDialog({ onClose }: BackupDialogProps) {
  const fileRef = useRef<HTMLInputElement>(null);
  const [pending, setPending] = useState<ParsedBackup | null>(null);
  const [message, setMessage] = useState<Message | null>(null);

  const onDownload = () => {
    const doc = buildBackup();
    const saved = { text: `Backup saved: ${listsAndTasks(doc.lists.length, doc.tasks.length)}`, ok: true };
    if (!isShell()) {
      download(backupText(doc), backupFileName(doc.exported_at));
      setMessage(saved);
      return;
    }
    setMessage(null);
    download(backupText(doc), backupFileName(doc.exported_at), (end) =>
      setMessage(
        end.saved ? saved : { text: `The backup was not saved: ${end.problem ?? 'unknown error'}.`, ok: false },
      ),
    );
  };

  const onChosen = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    setMessage(null);
    setPending(null);
    if (!file) return;
    try {
      setPending(parseBackup(await file.text()));
    } catch (error) {
      setMessage({ text: error instanceof Error ? error.message : String(error), ok: false });
    } finally {
      // The same file can be chosen again.
      input.value = '';
    }
  };

  const onRestore = () => {
    if (!pending) return;
    setPending(null);
    try {
      setMessage({ text: restoredText(restoreBackup(pending)), ok: true });
    } catch (error) {
      setMessage({ text: error instanceof Error ? error.message : String(error), ok: false });
    }
  };

  return (
    <Modal title="Backup & restore" onClose={onClose} closeOnBackdropPress>
      <div className="backup-row">
        <div>
          <strong>Back up to a file</strong>
          <p className="muted-text">Saves all your lists, tasks and steps in one file you can keep anywhere.</p>
        </div>
        <button type="button" className="primary" onClick={onDownload}>
          <Download size={16} aria-hidden="true" /> Download
        </button>
      </div>
      <div className="backup-row">
        <div>
          <strong>Restore from a file</strong>
          <p className="muted-text">
            Adds the lists from a backup as new lists. Nothing you have now is changed or deleted.
          </p>
        </div>
        <button type="button" className="ghost" onClick={() => fileRef.current?.click()}>
          <Upload size={16} aria-hidden="true" /> Choose file
        </button>
        <input
          ref={fileRef}
          type="file"
          accept=".json,application/json"
          hidden
          aria-label="Backup file"
          onChange={(e) => void onChosen(e)}
        />
      </div>
      {pending && (
        <div className="backup-confirm">
          <span>{confirmationText(pending)}</span>
          <div className="row">
            <button type="button" className="ghost" onClick={() => setPending(null)}>
              Cancel
            </button>
            <button type="button" className="primary" onClick={onRestore}>
              Restore
            </button>
          </div>
        </div>
      )}
      {message && (
        <p className={message.ok ? 'notice' : 'error'} role={message.ok ? 'status' : 'alert'}>
          {message.text}
        </p>
      )}
    </Modal>
  );
}

export default BackupDialog;
