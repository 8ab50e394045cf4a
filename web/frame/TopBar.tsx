import { Cloud, CloudOff, HardDrive, Menu, RefreshCw } from 'lucide-react';
import { useStore } from '../store';
import { AccountMenu } from './AccountMenu';
import { useSignedInEmail } from './signedIn';
import { syncStatusOf, syncStatusText } from './syncStatus';

export interface TopBarProps {
  onMenu(): void;
}

/** The strip above the panes: sync or storage status and the account. */
export function TopBar({ onMenu }: TopBarProps) {
  const email = useSignedInEmail();
  return (
    <header className="topbar">
      <button type="button" className="icon-btn menu-btn" aria-label="Open lists" onClick={onMenu}>
        <Menu size={22} aria-hidden="true" />
      </button>
      {email === null ? (
        <span className="pill" title="Saved on this device">
          <HardDrive size={14} aria-hidden="true" /> <span className="hide-xs">Saved on this device</span>
        </span>
      ) : (
        <>
          <SyncPill />
          <AccountMenu email={email} />
        </>
      )}
    </header>
  );
}

function SyncPill() {
  const syncing = useStore((s) => s.syncing);
  const online = useStore((s) => s.online);
  const waiting = useStore((s) => s.outbox.length);
  const status = syncStatusOf(syncing, online, waiting);
  const text = syncStatusText(status);
  const look =
    status.kind === 'syncing'
      ? { className: 'pill', icon: <RefreshCw size={14} className="spin" aria-hidden="true" /> }
      : status.kind === 'online'
        ? { className: 'pill ok', icon: <Cloud size={14} aria-hidden="true" /> }
        : { className: 'pill warn', icon: <CloudOff size={14} aria-hidden="true" /> };
  return (
    <span className={look.className} role="status">
      {look.icon} {text}
    </span>
  );
}
