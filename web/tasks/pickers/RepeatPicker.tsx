import type { ReactNode } from 'react';
import { Select, type SelectOption } from './Select';

/** The repeat choices; the value is the stored rule, the empty value stores none. */
export const repeatOptions: readonly SelectOption[] = [
  { value: '', label: "Doesn't repeat" },
  { value: 'FREQ=DAILY', label: 'Daily' },
  { value: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', label: 'Weekdays' },
  { value: 'FREQ=WEEKLY', label: 'Weekly' },
  { value: 'FREQ=MONTHLY', label: 'Monthly' },
  { value: 'FREQ=YEARLY', label: 'Yearly' },
];

export interface RepeatPickerProps {
  value: string | null;
  onChange(value: string | null): void;
  icon?: ReactNode;
}

/** A rule that is none of the choices (e.g. with an interval, from another client) shows the placeholder. */
export function RepeatPicker({ value, onChange, icon }: RepeatPickerProps) {
  return (
    <Select
      label="Repeat"
      icon={icon}
      value={value ?? ''}
      options={repeatOptions}
      onChange={(next) => onChange(next === '' ? null : next)}
    />
  );
}
