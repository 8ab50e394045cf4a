import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronDown } from 'lucide-react';
import { Popover } from '../../frame/Popover';
import { moveFocusInMenu } from '../../frame/menuKeys';

export interface SelectOption {
  /** Unique within one list; the empty text is the usual "no value" choice. */
  value: string;
  label: string;
  icon?: ReactNode;
  hint?: string;
}

export interface SelectProps {
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  placeholder?: string;
  disabled?: boolean;
  icon?: ReactNode;
  compact?: boolean;
  /** What the choice is about, for assistive technology (the shown value follows it). */
  label?: string;
}

/** A drop-down choice. Choosing the selected option again still reports it. */
export function Select({
  value,
  options,
  onChange,
  placeholder = 'Select',
  disabled = false,
  icon,
  compact = false,
  label,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const current = options.find((o) => o.value === value);

  // Opening puts the focus on the chosen option, so arrows start from there.
  useEffect(() => {
    if (!open) return;
    const menu = menuRef.current;
    (
      menu?.querySelector<HTMLElement>('[aria-checked="true"]') ??
      menu?.querySelector<HTMLElement>('[role^="menuitem"]')
    )?.focus();
  }, [open]);

  const trigger = (
    <button
      type="button"
      className={compact ? 'select-btn compact' : 'select-btn'}
      disabled={disabled}
      aria-haspopup="menu"
      aria-expanded={open}
      aria-label={label ? `${label}: ${current ? current.label : placeholder}` : undefined}
      onClick={() => setOpen(!open)}
    >
      {icon && <span className="select-icon">{icon}</span>}
      {current ? (
        <span className="select-label">{current.label}</span>
      ) : (
        <span className="placeholder">{placeholder}</span>
      )}
      <ChevronDown size={15} className="chev" aria-hidden="true" />
    </button>
  );

  const choose = (option: SelectOption, button: HTMLElement | null) => {
    onChange(option.value);
    setOpen(false);
    button?.closest('.popover-wrap')?.querySelector<HTMLElement>('.select-btn')?.focus();
  };

  return (
    <Popover trigger={trigger} open={open} onOpenChange={setOpen}>
      <div className="menu" role="menu" aria-label={label} ref={menuRef} onKeyDown={moveFocusInMenu}>
        {options.map((option) => {
          const selected = option.value === value;
          return (
            <button
              key={option.value}
              type="button"
              role="menuitemradio"
              aria-checked={selected}
              className={selected ? 'menu-item selected' : 'menu-item'}
              onClick={(event) => choose(option, event.currentTarget)}
            >
              {option.icon && <span className="menu-icon">{option.icon}</span>}
              <span className="menu-label">
                {option.label}
                {option.hint && <small className="menu-hint">{option.hint}</small>}
              </span>
              {selected && <Check size={15} aria-hidden="true" />}
            </button>
          );
        })}
      </div>
    </Popover>
  );
}
