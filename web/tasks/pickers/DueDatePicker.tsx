import { useRef, useState, type ReactNode } from 'react';
import { Calendar } from './Calendar';
import { dayLabel, dueQuickPicks, noonOf, parseStored } from './dates';
import { FieldTrigger, QuickList } from './FieldTrigger';
import { Popover } from './Popover';

export interface DueDatePickerProps {
  value: string | null;
  onChange(value: string | null): void;
  icon?: ReactNode;
  placeholder?: string;
}

/** The due date: stored as noon of the chosen local day. */
export function DueDatePicker({ value, onChange, icon, placeholder = 'Add due date' }: DueDatePickerProps) {
  const [open, setOpen] = useState(false);
  const mainRef = useRef<HTMLButtonElement>(null);
  const due = parseStored(value);
  const choose = (next: string | null) => {
    onChange(next);
    setOpen(false);
    mainRef.current?.focus();
  };

  const trigger = (
    <FieldTrigger
      mainRef={mainRef}
      icon={icon}
      hasValue={value !== null}
      open={open}
      onToggle={() => setOpen(!open)}
      clearLabel="Remove date"
      onClear={() => {
        onChange(null);
        mainRef.current?.focus();
      }}
    >
      {due ? `Due ${dayLabel(due)}` : value !== null ? 'Due date unreadable' : placeholder}
    </FieldTrigger>
  );

  return (
    <Popover trigger={trigger} open={open} onOpenChange={setOpen} className="date-popover">
      <div role="dialog" aria-label="Due date">
        <QuickList picks={dueQuickPicks()} onPick={choose} />
        <Calendar selected={due} onSelect={(day) => choose(day ? noonOf(day) : null)} />
      </div>
    </Popover>
  );
}
