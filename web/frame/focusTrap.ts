import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

const Candidates = 'button, [href], input, select, textarea, summary, [tabindex]';

/**
 * The elements inside `root` that can really take the focus by Tab, in
 * document order: enabled, in the tab order and shown. A hidden file input
 * matches a focusable selector but never takes the focus.
 */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(Candidates)].filter(canTakeFocus);
}

function canTakeFocus(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  if (el.closest('[hidden], [inert]')) return false;
  // Environments without layout lack the check; there what is not hidden counts.
  return typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true;
}

// The screens holding the focus, the last shown on top.
const held: HTMLElement[] = [];

function escapeOrTab(root: HTMLElement, event: KeyboardEvent | globalThis.KeyboardEvent, onEscape?: () => void) {
  if (event.key === 'Escape') {
    // An open popover inside closes first, on its own.
    if (root.querySelector('.popover')) return;
    event.preventDefault();
    event.stopPropagation();
    onEscape?.();
    return;
  }
  if (event.key !== 'Tab') return;
  event.preventDefault();
  const stops = tabStops(root);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
  stops[next].focus();
}

/**
 * Holds the focus in a dialog or full-window screen while it is shown, and
 * gives back its key handler: Tab and Shift+Tab go round its own stops and
 * never reach the page behind, Escape calls `onEscape`. On arrival the first
 * stop that is not a close button takes the focus (unless something inside
 * has it already); on leaving the focus goes back to what had it before, the
 * opener. A focus dropped to the page body (a focused button turned disabled
 * or removed) still gets its Tab and Escape here.
 */
export function useHeldFocus(
  ref: RefObject<HTMLElement | null>,
  onEscape?: () => void,
): (event: KeyboardEvent<HTMLElement>) => void {
  // Read while rendering, before a field inside takes the focus by itself.
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;

  useEffect(() => {
    const root = ref.current!;
    held.push(root);
    if (!root.contains(document.activeElement)) {
      const first = tabStops(root).find((el) => !el.matches('.modal-close, .auth-close'));
      (first ?? root).focus();
    }
    const onStrayKey = (event: globalThis.KeyboardEvent) => {
      if (event.target === document.body && held[held.length - 1] === root)
        escapeOrTab(root, event, onEscapeRef.current);
    };
    document.addEventListener('keydown', onStrayKey);
    return () => {
      document.removeEventListener('keydown', onStrayKey);
      held.splice(held.indexOf(root), 1);
      if (before && before !== document.body) before.focus();
    };
  }, [ref, before]);

  return useCallback(
    (event: KeyboardEvent<HTMLElement>) => escapeOrTab(event.currentTarget, event, onEscapeRef.current),
    [],
  );
}
