import type { ReactNode } from 'react';
import { Calendar } from './Calendar';
import { dayLabel, dueQuickPicks, parseStored } from './dates';
import { noonOf } from './noon';
import { FieldTrigger, QuickList, usePickerField } from './FieldTrigger';
import { Popover } from '../../frame/Popover';

export interface DueDatePickerProps {
  value: string | null;
  onChange(value: string | null): void;
  icon?: ReactNode;
  placeholder?: string;
}

/** The due date: stored as noon of the chosen local day. */
export function DueDatePicker({ value, onChange, icon, placeholder = 'Add due date' }: DueDatePickerProps) {
  const { open, setOpen, mainRef, choose, clear } = usePickerField(onChange);
  const due = parseStored(value);

  const trigger = (
    <FieldTrigger
      mainRef={mainRef}
      icon={icon}
      hasValue={value !== null}
      open={open}
      onToggle={() => setOpen(!open)}
      clearLabel="Remove date"
      onClear={clear}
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
