import { useRef, useState, type ReactNode, type Ref } from 'react';
import { X } from 'lucide-react';

interface FieldTriggerProps {
  icon?: ReactNode;
  hasValue: boolean;
  open: boolean;
  onToggle(): void;
  /** Accessible name of the × that clears the value. */
  clearLabel: string;
  onClear(): void;
  children: ReactNode;
  /** The main button, which takes the focus back after a choice. */
  mainRef?: Ref<HTMLButtonElement>;
}

/**
 * A picker field's open state and its two ways of writing: a choice closes the
 * panel, and both hand the focus back to the main button.
 */
export function usePickerField(onChange: (value: string | null) => void) {
  const [open, setOpen] = useState(false);
  const mainRef = useRef<HTMLButtonElement>(null);
  const choose = (next: string | null) => {
    onChange(next);
    setOpen(false);
    mainRef.current?.focus();
  };
  const clear = () => {
    onChange(null);
    mainRef.current?.focus();
  };
  return { open, setOpen, mainRef, choose, clear };
}

/** A picker's field: a main button that opens the panel and, with a value, a × that clears it. */
export function FieldTrigger({
  icon,
  hasValue,
  open,
  onToggle,
  clearLabel,
  onClear,
  children,
  mainRef,
}: FieldTriggerProps) {
  return (
    <div className={hasValue ? 'field-btn has-value' : 'field-btn'}>
      <button
        ref={mainRef}
        type="button"
        className="field-main"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={onToggle}
      >
        {icon && <span className="field-icon">{icon}</span>}
        <span className="field-text">{children}</span>
      </button>
      {hasValue && (
        <button type="button" className="field-clear" aria-label={clearLabel} title={clearLabel} onClick={onClear}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

interface QuickListProps {
  picks: readonly { label: string; hint: string; value: string }[];
  onPick(value: string): void;
}

export function QuickList({ picks, onPick }: QuickListProps) {
  return (
    <div className="quick">
      {picks.map((pick) => (
        <button key={pick.label} type="button" onClick={() => onPick(pick.value)}>
          <span>{pick.label}</span>
          <small>{pick.hint}</small>
        </button>
      ))}
    </div>
  );
}
