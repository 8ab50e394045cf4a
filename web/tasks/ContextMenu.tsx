// The one right-click menu of the page: at most one open at a time, with
// submenus beside their items, kept inside the window.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from 'react';
import { ChevronRight } from 'lucide-react';

export interface ContextMenuItem {
  label: string;
  icon?: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  danger?: boolean;
  separator?: boolean;
  submenu?: ContextMenuItem[];
}

export const separator: ContextMenuItem = { label: '', separator: true };

interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

let open: OpenMenu | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Opens the menu at the pointer of a right click, replacing any open one. */
export function openContextMenu(
  event: Pick<MouseEvent, 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'>,
  items: ContextMenuItem[],
): void {
  event.preventDefault();
  event.stopPropagation();
  open = { x: event.clientX, y: event.clientY, items };
  notify();
}

export function closeContextMenu(): void {
  if (open === null) return;
  open = null;
  notify();
}

export function getOpenContextMenu(): OpenMenu | null {
  return open;
}

/** Keeps 8 px from the window's edges; a submenu that does not fit on the right goes left of its parent, 2 px away. */
export function placeMenu(p: {
  x: number;
  y: number;
  width: number;
  height: number;
  viewportWidth: number;
  viewportHeight: number;
  sub: boolean;
  parentLeft: number;
}): { left: number; top: number } {
  let left = p.x;
  if (p.x + p.width > p.viewportWidth - 8) {
    left = p.sub ? p.parentLeft - p.width - 2 : p.viewportWidth - p.width - 8;
  }
  left = Math.max(left, 8);
  const top = p.y + p.height > p.viewportHeight - 8 ? Math.max(8, p.viewportHeight - p.height - 8) : p.y;
  return { left, top };
}

/** Mounted once by the layout: draws the open menu and closes it on outside events; not drawn again with the layout. */
export const ContextMenuHost = memo(function ContextMenuHost() {
  const menu = useSyncExternalStore(subscribe, getOpenContextMenu, getOpenContextMenu);
  const isOpen = menu !== null;

  useEffect(() => {
    if (!isOpen) return;
    // Keyboard users go back where they were when the menu closes.
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const close = () => closeContextMenu();
    // The menu's own scrolling (a long menu in a short window) keeps it open.
    const onScroll = (event: Event) => {
      if (event.target instanceof Element && event.target.closest('.ctx-menu')) return;
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('mousedown', close);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    window.addEventListener('keydown', onKey);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('scroll', onScroll, true);
      const focus = document.activeElement;
      if (returnTo?.isConnected && (focus === null || focus === document.body)) returnTo.focus({ preventScroll: true });
    };
  }, [isOpen, menu]);

  if (!menu) return null;
  return <ContextMenu key={`${menu.x},${menu.y}`} x={menu.x} y={menu.y} items={menu.items} />;
});

export interface ContextMenuProps {
  x: number;
  y: number;
  items: ContextMenuItem[];
  sub?: boolean;
  parentLeft?: number;
  /** A submenu's way back to its parent item (ArrowLeft). */
  onBack?: () => void;
}

interface OpenSub {
  index: number;
  x: number;
  y: number;
}

export function ContextMenu({ x, y, items, sub = false, parentLeft = 0, onBack }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const [openSub, setOpenSub] = useState<OpenSub | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Layout sizes: the opening animation scales the panel, its box would be smaller.
    const width = el.offsetWidth;
    const height = el.offsetHeight;
    setPlace(
      placeMenu({
        x,
        y,
        width,
        height,
        viewportWidth: window.innerWidth,
        viewportHeight: window.innerHeight,
        sub,
        parentLeft,
      }),
    );
  }, [x, y, sub, parentLeft]);

  // The main menu takes the focus so the arrow keys work at once.
  useEffect(() => {
    if (!sub) ref.current?.focus({ preventScroll: true });
  }, [sub]);

  const showSub = (index: number, button: HTMLElement, focusFirst = false) => {
    const r = button.getBoundingClientRect();
    setOpenSub({ index, x: r.right + 2, y: r.top - 5 });
    if (focusFirst) {
      requestAnimationFrame(() =>
        ref.current
          ?.querySelector<HTMLElement>(':scope > .ctx-menu [role="menuitem"]:not(:disabled)')
          ?.focus({ preventScroll: true }),
      );
    }
  };

  const activate = (item: ContextMenuItem, index: number, button: HTMLElement, fromKeyboard: boolean) => {
    if (item.disabled) return;
    if (item.submenu) {
      showSub(index, button, fromKeyboard);
      return;
    }
    closeContextMenu();
    item.onClick?.();
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    // Each level handles its own keys; a submenu's bubble through its parent.
    const panel = ref.current;
    if (!panel || !(event.target instanceof HTMLElement) || event.target.closest('.ctx-menu') !== panel) return;
    const own = [...panel.querySelectorAll<HTMLElement>(':scope > [role="menuitem"]:not(:disabled)')];
    const at = own.indexOf(event.target);
    const index = at >= 0 ? Number(event.target.dataset.index) : -1;
    const moves: Record<string, number> = {
      ArrowDown: at + 1,
      ArrowUp: (at < 0 ? 0 : at) - 1,
      Home: 0,
      End: own.length - 1,
    };
    if (event.key in moves && own.length > 0) {
      event.preventDefault();
      own[(moves[event.key] + own.length) % own.length].focus({ preventScroll: true });
    } else if (event.key === 'ArrowRight' && index >= 0 && items[index].submenu) {
      event.preventDefault();
      showSub(index, event.target, true);
    } else if (event.key === 'ArrowLeft' && onBack) {
      event.preventDefault();
      onBack();
    }
  };

  const closeSub = () => {
    if (openSub)
      ref.current
        ?.querySelector<HTMLElement>(`:scope > [data-index="${openSub.index}"]`)
        ?.focus({ preventScroll: true });
    setOpenSub(null);
  };

  return (
    <div
      ref={ref}
      className="ctx-menu"
      role="menu"
      tabIndex={-1}
      style={{ left: place.left, top: place.top }}
      onMouseDown={(event: ReactMouseEvent) => event.stopPropagation()}
      onContextMenu={(event: ReactMouseEvent) => event.preventDefault()}
      onKeyDown={onKeyDown}
    >
      {items.map((item, index) =>
        item.separator ? (
          <div key={index} className="ctx-sep" role="separator" />
        ) : (
          <button
            key={index}
            type="button"
            role="menuitem"
            data-index={index}
            className={['ctx-item', item.danger && 'danger', openSub?.index === index && 'open']
              .filter(Boolean)
              .join(' ')}
            disabled={item.disabled}
            aria-haspopup={item.submenu ? 'menu' : undefined}
            aria-expanded={item.submenu ? openSub?.index === index : undefined}
            onMouseEnter={(event) => {
              if (item.disabled) return;
              if (item.submenu) showSub(index, event.currentTarget);
              else setOpenSub(null);
            }}
            onClick={(event) => activate(item, index, event.currentTarget, event.detail === 0)}
          >
            <span className="ctx-icon">{item.icon}</span>
            <span className="ctx-label">{item.label}</span>
            {item.submenu && <ChevronRight size={14} className="ctx-arrow" aria-hidden="true" />}
          </button>
        ),
      )}
      {openSub && items[openSub.index]?.submenu && (
        <ContextMenu
          x={openSub.x}
          y={openSub.y}
          items={items[openSub.index].submenu!}
          sub
          parentLeft={place.left}
          onBack={closeSub}
        />
      )}
    </div>
  );
}
