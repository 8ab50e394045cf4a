import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from '../store';
import { Avatar } from './Avatar';
import { moveFocusInMenu } from './menuKeys';
import { Popover } from './Popover';

export interface AccountMenuItem {
  label: string;
  /** A 16-px icon. */
  icon: ReactNode;
  onSelect(): void | Promise<void>;
  hint?: string;
  /** The hint announces something new (drawn in the accent, bold). */
  hintNew?: boolean;
  danger?: boolean;
  /** Keep the menu open until the action has finished (sign-out closes it at its end). */
  closesAtEnd?: boolean;
}

export interface AccountMenuProps {
  email: string;
  items?: readonly AccountMenuItem[];
}

/** The avatar button and, below it aligned right, the account menu. */
export function AccountMenu({ email, items = [] }: AccountMenuProps) {
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const userId = useStore((s) => s.userId);
  const displayName = useStore((s) => s.profiles[s.userId]?.display_name ?? '');
  const shownName = displayName.trim() || email.split('@')[0];

  useEffect(() => {
    if (open) menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  const run = async (item: AccountMenuItem) => {
    // The dialog an item opens takes the focus from the avatar, and gives it back there.
    buttonRef.current?.focus();
    if (!item.closesAtEnd) setOpen(false);
    try {
      await item.onSelect();
    } finally {
      if (item.closesAtEnd) setOpen(false);
    }
  };

  const trigger = (
    <button
      ref={buttonRef}
      type="button"
      className="avatar-btn"
      aria-haspopup={items.length > 0 ? 'menu' : undefined}
      aria-expanded={open}
      onClick={() => setOpen(!open)}
    >
      <span aria-hidden="true">
        <Avatar userId={userId} name={email} size={30} />
      </span>
      <span className="sr-only">Account: {email}</span>
    </button>
  );

  return (
    <Popover trigger={trigger} open={open} onOpenChange={setOpen} align="right">
      <div className="menu account-menu">
        <div className="menu-header">
          <Avatar userId={userId} name={email} size={36} />
          <div className="menu-header-text">
            <strong>{shownName}</strong>
            <small>{email}</small>
          </div>
        </div>
        {items.length > 0 && (
          <div role="menu" aria-label="Account" ref={menuRef} onKeyDown={moveFocusInMenu}>
            {items.map((item) => (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                className={item.danger ? 'menu-item danger-text' : 'menu-item'}
                onClick={() => void run(item)}
              >
                <span className="menu-icon">{item.icon}</span>
                <span className="menu-label">{item.label}</span>
                {item.hint && <span className={item.hintNew ? 'menu-hint new' : 'menu-hint'}>{item.hint}</span>}
              </button>
            ))}
          </div>
        )}
      </div>
    </Popover>
  );
}
