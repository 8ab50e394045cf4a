import { memo, useEffect, useState, useSyncExternalStore } from 'react';
import {
  Archive,
  ChartColumn,
  CircleArrowDown,
  CircleHelp,
  Cloud,
  CloudOff,
  HardDrive,
  KeyRound,
  LogOut,
  Menu,
  RefreshCw,
  Sparkles,
  User,
  UserX,
} from 'lucide-react';
import { useStore } from '../store';
import { AccountMenu, type AccountMenuItem } from './AccountMenu';
import { DiscardDialog } from './DiscardDialog';
import { appVersion } from './reports';
import { syncStatusOf, syncStatusText } from './syncStatus';
import type { TopBarParts, UpdateCheckResult } from './topBarSlots';

export interface TopBarProps extends TopBarParts {
  onMenu(): void;
}

type UpdateMode = 'closed' | 'show' | 'check';

const EndedNotice = 'Your sign-in has ended. Sign in again to send the changes made on this device.';

/**
 * The strip above the panes: sync or storage status, the update pill, backup
 * and guide, and either the sign-in button or the account. It opens every
 * dialog not tied to a list or task, and starts the session once. Drawn again
 * only when its own state or the account changes, not on a view switch.
 */
export const TopBar = memo(function TopBar({ onMenu, screens, services }: TopBarProps) {
  const { AuthScreen, SetPasswordDialog, ProfileDialog, DeleteAccountDialog } = screens;
  const { Guide, BackupDialog, WhatsNew, UpdateDialog, AdminDashboard } = screens;
  const { account: session, isPlatformAdmin, applyVersionRule, armDailyUpdateCheck } = services;
  const account = useSyncExternalStore(session.subscribe, session.getView, session.getView);
  const email = account.email;
  const ended = account.ended;
  const [whatsNewOpen, setWhatsNewOpen] = useState(false);
  const [updateMode, setUpdateMode] = useState<UpdateMode>('closed');
  const [updateOffer, setUpdateOffer] = useState<UpdateCheckResult | null>(null);
  const [isAdmin, setIsAdmin] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [backupOpen, setBackupOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  const [changePasswordOpen, setChangePasswordOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [adminOpen, setAdminOpen] = useState(false);

  // Read on every render: the address keeps `forgot` for the page's life.
  const forgot = new URLSearchParams(location.search).get('forgot');

  // Start effects, once, in this order (effects run in declaration order);
  // start-up hands the same services for the page's life.
  useEffect(() => {
    if (applyVersionRule()) setWhatsNewOpen(true);
  }, [applyVersionRule]);
  useEffect(
    () => armDailyUpdateCheck((offer) => setUpdateOffer(offer?.kind === 'download' ? offer : null)),
    [armDailyUpdateCheck],
  );
  useEffect(() => {
    setIsAdmin(false);
    if (email === null) return;
    let current = true;
    void isPlatformAdmin().then((answer) => {
      if (current) setIsAdmin(answer);
    });
    return () => {
      current = false;
    };
  }, [email, isPlatformAdmin]);
  useEffect(() => session.startSessionBootstrap(), [session]);

  // The signed-in dialogs do not outlive the sign-in they were opened for.
  useEffect(() => {
    if (email !== null) return;
    setProfileOpen(false);
    setChangePasswordOpen(false);
    setDeleteOpen(false);
    setAdminOpen(false);
  }, [email]);

  const download = updateOffer?.kind === 'download' ? updateOffer : null;

  const shared = (
    <>
      {download && (
        <button
          type="button"
          className="pill ok update-pill"
          title={`Version ${download.version} is available`}
          onClick={() => setUpdateMode('show')}
        >
          <CircleArrowDown size={14} aria-hidden="true" /> <span className="hide-xs">Update</span>
        </button>
      )}
      {updateMode !== 'closed' && (
        <UpdateDialog
          initial={updateMode === 'show' ? updateOffer : null}
          onResult={(result) => {
            if (result.kind === 'download' || result.kind === 'current') setUpdateOffer(result);
          }}
          onClose={() => setUpdateMode('closed')}
        />
      )}
      <button
        type="button"
        className="icon-btn"
        aria-label="Backup and restore"
        title="Backup & restore"
        onClick={() => setBackupOpen(true)}
      >
        <Archive size={20} aria-hidden="true" />
      </button>
      {backupOpen && <BackupDialog onClose={() => setBackupOpen(false)} />}
      <button
        type="button"
        className="icon-btn"
        aria-label="User guide"
        title="User guide"
        onClick={() => setGuideOpen(true)}
      >
        <CircleHelp size={20} aria-hidden="true" />
      </button>
      {guideOpen && (
        <Guide
          onClose={() => setGuideOpen(false)}
          onWhatsNew={() => {
            setGuideOpen(false);
            setWhatsNewOpen(true);
          }}
        />
      )}
      {whatsNewOpen && (
        <WhatsNew
          onClose={() => setWhatsNewOpen(false)}
          onCheckUpdates={() => {
            setWhatsNewOpen(false);
            setUpdateMode('check');
          }}
        />
      )}
      {account.recoveryOpen && <SetPasswordDialog onDone={session.closeRecovery} />}
      {account.discard && <DiscardDialog ask={account.discard} onAnswer={session.answerDiscard} />}
    </>
  );

  const menuButton = (
    <button type="button" className="icon-btn menu-btn" aria-label="Open lists" onClick={onMenu}>
      <Menu size={22} aria-hidden="true" />
    </button>
  );

  if (email === null) {
    return (
      <header className="topbar">
        {menuButton}
        {ended === null ? (
          <span className="pill" title="Saved on this device">
            <HardDrive size={14} aria-hidden="true" /> <span className="hide-xs">Saved on this device</span>
          </span>
        ) : (
          <span className="pill warn" role="status" title={EndedNotice}>
            <CloudOff size={14} aria-hidden="true" /> Sign-in ended
          </span>
        )}
        {shared}
        <button type="button" className="primary small" onClick={session.openSignIn}>
          <Cloud size={15} aria-hidden="true" /> Sign in<span className="hide-xs">{'\u00a0'}to sync</span>
        </button>
        {account.signInOpen && (
          <AuthScreen
            notice={account.notice ?? (ended === null ? null : EndedNotice)}
            initialEmail={forgot ?? ended ?? ''}
            forgot={forgot !== null}
            onClose={session.closeSignIn}
            onSignedIn={(signedIn) => {
              session.setSignedInEmail(signedIn);
              session.closeSignIn();
            }}
          />
        )}
      </header>
    );
  }

  const items: AccountMenuItem[] = [
    { label: 'Profile', icon: <User size={16} />, onSelect: () => setProfileOpen(true) },
    {
      label: 'Sign out',
      icon: <LogOut size={16} />,
      onSelect: () => session.signOut().then(() => undefined),
      closesAtEnd: true,
    },
    { label: 'Change password', icon: <KeyRound size={16} />, onSelect: () => setChangePasswordOpen(true) },
    {
      label: "What's new",
      icon: <Sparkles size={16} />,
      hint: `v${appVersion}`,
      onSelect: () => setWhatsNewOpen(true),
    },
    {
      label: 'Check for updates',
      icon: <CircleArrowDown size={16} />,
      ...(download && { hint: `v${download.version}`, hintNew: true }),
      onSelect: () => setUpdateMode('check'),
    },
    ...(isAdmin
      ? [{ label: 'Admin dashboard', icon: <ChartColumn size={16} />, onSelect: () => setAdminOpen(true) }]
      : []),
    { label: 'Delete account', icon: <UserX size={16} />, danger: true, onSelect: () => setDeleteOpen(true) },
  ];

  return (
    <header className="topbar">
      {menuButton}
      <SyncPill />
      {shared}
      <AccountMenu email={email} items={items} />
      {deleteOpen && (
        <DeleteAccountDialog
          email={email}
          onClose={() => setDeleteOpen(false)}
          onDeleted={() => {
            setDeleteOpen(false);
            session.setSignedInEmail(null);
          }}
        />
      )}
      {profileOpen && <ProfileDialog onClose={() => setProfileOpen(false)} />}
      {changePasswordOpen && (
        <SetPasswordDialog
          currentEmail={email}
          onDone={() => setChangePasswordOpen(false)}
          onCancel={() => setChangePasswordOpen(false)}
        />
      )}
      {adminOpen && <AdminDashboard onClose={() => setAdminOpen(false)} />}
    </header>
  );
});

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
