import { useState, type ReactNode } from 'react';
import { Calendar } from './Calendar';
import { dayLabel, halfHourTimes, momentAt, parseStored, reminderQuickPicks, timeOf } from './dates';
import { FieldTrigger, QuickList, usePickerField } from './FieldTrigger';
import { Popover } from '../../frame/Popover';
import { Select, type SelectOption } from './Select';

export interface ReminderPickerProps {
  value: string | null;
  onChange(value: string | null): void;
  icon?: ReactNode;
  placeholder?: string;
}

const timeOptions: SelectOption[] = /* @__PURE__ */ halfHourTimes.map((t) => ({ value: t, label: t }));

/** The reminder: a local day and a time; nothing is kept until Save or a quick pick. */
export function ReminderPicker({ value, onChange, icon, placeholder = 'Remind me' }: ReminderPickerProps) {
  const { open, setOpen, mainRef, choose, clear } = usePickerField(onChange);
  const [day, setDay] = useState<Date | null>(null);
  const [time, setTime] = useState('09:00');
  const at = parseStored(value);

  // Every opening starts again from the stored value.
  const setPanelOpen = (next: boolean) => {
    if (next) {
      setDay(at);
      setTime(at ? timeOf(at) : '09:00');
    }
    setOpen(next);
  };

  const trigger = (
    <FieldTrigger
      mainRef={mainRef}
      icon={icon}
      hasValue={value !== null}
      open={open}
      onToggle={() => setPanelOpen(!open)}
      clearLabel="Remove reminder"
      onClear={clear}
    >
      {at ? (
        <>
          {`Remind me at ${timeOf(at)}`} <small>{dayLabel(at)}</small>
        </>
      ) : value !== null ? (
        'Reminder unreadable'
      ) : (
        placeholder
      )}
    </FieldTrigger>
  );

  return (
    <Popover trigger={trigger} open={open} onOpenChange={setPanelOpen} className="date-popover">
      <div role="dialog" aria-label="Reminder">
        <QuickList picks={reminderQuickPicks()} onPick={choose} />
        <Calendar selected={day} onSelect={setDay} />
        <div className="time-row">
          <Select compact label="Time" value={time} options={timeOptions} onChange={setTime} />
          <button
            type="button"
            className="primary"
            disabled={day === null}
            onClick={() => day && choose(momentAt(day, time))}
          >
            Save
          </button>
        </div>
      </div>
    </Popover>
  );
}
