import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';

export interface PopoverProps {
  /** Always shown; its owner decides what a click on it does (callers toggle `open`). */
  trigger: ReactNode;
  children?: ReactNode;
  open: boolean;
  onOpenChange(open: boolean): void;
  align?: 'left' | 'right';
  className?: string;
}

const Focusable =
  'button:not(:disabled), [href], input:not(:disabled), select, textarea, [tabindex]:not([tabindex="-1"])';

// Room kept between a panel and the window's edge.
const EdgeGap = 8;

/**
 * Moves an anchored panel up by what it runs past the window's bottom, but
 * never above the window's top; the sheets of narrow screens are placed by
 * the stylesheet and left alone.
 */
function keepInWindow(panel: HTMLElement): void {
  panel.style.translate = '';
  if (getComputedStyle(panel).position !== 'absolute') return;
  // From layout sizes: the opening animation scales the panel's box.
  const parent = panel.offsetParent;
  if (!parent) return;
  const top = parent.getBoundingClientRect().top + parent.clientTop + panel.offsetTop;
  const over = top + panel.offsetHeight - (window.innerHeight - EdgeGap);
  const up = Math.min(over, top - EdgeGap);
  if (up > 0) panel.style.translate = `0 ${-up}px`;
}

/**
 * A panel anchored below its trigger, moved up as far as it needs to stay inside the window. While open, a press outside the wrapper
 * or Escape anywhere closes it. Popovers nest: an inner one's panel lies
 * inside the outer wrapper, so a press in it keeps the outer one open, while
 * Escape closes both.
 */
export function Popover({ trigger, children, open, onOpenChange, align = 'left', className = '' }: PopoverProps) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;

  // Placed before it is painted, and again when its content grows (the
  // calendar arrives later) or the window changes size.
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!open || !panel) return;
    const fit = () => keepInWindow(panel);
    fit();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    observer?.observe(panel);
    window.addEventListener('resize', fit);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', fit);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const wrap = wrapRef.current;
      if (wrap && !wrap.contains(event.target as Node)) onOpenChangeRef.current(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const wrap = wrapRef.current;
      // Keyboard users land back on the trigger rather than on the page body.
      if (wrap && wrap.contains(document.activeElement)) wrap.querySelector<HTMLElement>(Focusable)?.focus();
      onOpenChangeRef.current(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div className="popover-wrap" ref={wrapRef}>
      {trigger}
      {open && (
        <div ref={panelRef} className={['popover', align, className].filter(Boolean).join(' ')}>
          {children}
        </div>
      )}
    </div>
  );
}
