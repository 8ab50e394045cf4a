import { useEffect, useRef, type ReactNode } from 'react';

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

/**
 * A panel anchored below its trigger. While open, a press outside the wrapper
 * or Escape anywhere closes it. Popovers nest: an inner one's panel lies
 * inside the outer wrapper, so a press in it keeps the outer one open, while
 * Escape closes both.
 */
export function Popover({ trigger, children, open, onOpenChange, align = 'left', className = '' }: PopoverProps) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;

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
      {open && <div className={['popover', align, className].filter(Boolean).join(' ')}>{children}</div>}
    </div>
  );
}
