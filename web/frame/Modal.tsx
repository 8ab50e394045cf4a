import { useId, useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { useHeldFocus } from './focusTrap';

export interface ModalProps {
  title: string;
  /** Called by the close button, Escape and (when asked) a press on the backdrop. */
  onClose?(): void;
  children?: ReactNode;
  /** Buttons at the foot, right-aligned. */
  footer?: ReactNode;
  /** Extra class of the dialog, e.g. "guide" or "profile-dialog". */
  className?: string;
  /** Controls in the head beside the close button, e.g. a language switch. */
  tools?: ReactNode;
  /** Close on a mouse press on the backdrop itself (not one inside the box). */
  closeOnBackdropPress?: boolean;
  /**
   * False for a dialog that must be finished: no close button, and Escape
   * and the backdrop do nothing.
   */
  dismissable?: boolean;
  /** False for a dialog whose foot holds its way out ("Cancel"): no close button in the head. */
  closeButton?: boolean;
  /** The language of the dialog's text when it is not the page's (the guide in Greek). */
  lang?: string;
}

/**
 * A dialog over a dimmed page. It takes the focus, keeps Tab inside itself,
 * closes on Escape and hands the focus back to where it was. By default a
 * press on the backdrop does nothing, so that a stray click loses no typed
 * input; dialogs without such input ask for `closeOnBackdropPress`.
 */
export function Modal({
  title,
  onClose,
  children,
  footer,
  className,
  tools,
  closeOnBackdropPress = false,
  dismissable = true,
  closeButton: withCloseButton = true,
  lang,
}: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const titleId = useId();

  const onKeyDown = useHeldFocus(dialogRef, dismissable ? () => onCloseRef.current?.() : undefined);

  const closeButton = dismissable && withCloseButton && (
    <button
      type="button"
      className="icon-btn modal-close"
      aria-label="Close"
      lang={lang && 'en'}
      onClick={() => onCloseRef.current?.()}
    >
      <X size={18} aria-hidden="true" />
    </button>
  );

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        // Only a press that starts on the backdrop; a text selection dragged
        // out of the box ends there without closing it.
        if (dismissable && closeOnBackdropPress && event.button === 0 && event.target === event.currentTarget)
          onCloseRef.current?.();
      }}
    >
      <div
        ref={dialogRef}
        className={className ? `modal ${className}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        lang={lang}
        onKeyDown={onKeyDown}
      >
        <div className="modal-head">
          <h2 id={titleId}>{title}</h2>
          {tools ? (
            <div className="guide-tools">
              {tools}
              {closeButton}
            </div>
          ) : (
            closeButton
          )}
        </div>
        {children}
        {footer && <div className="modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
