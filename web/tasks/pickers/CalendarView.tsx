// The month calendar, in a module of its own: the date-picker component is
// fetched on first use (and by the background prefetch), not with the page.
import 'react-day-picker/style.css';
import { format } from 'date-fns';
import { DayPicker, type Modifiers } from 'react-day-picker';
import { el } from 'react-day-picker/locale/el';
import { pickerLocale } from './pickerLocale';

export interface CalendarViewProps {
  selected: Date | null;
  onSelect(day: Date | null): void;
}

// The Greek locale of the component also names its buttons in Greek.
const locale = pickerLocale?.code === el.code ? el : undefined;
const words = locale ? { today: 'Σήμερα', selected: 'επιλεγμένο' } : { today: 'Today', selected: 'selected' };

// A day's name holds its number as shown ("5", not "5th"), so what is seen is what is read out.
function labelDayButton(date: Date, modifiers: Modifiers): string {
  const name = format(date, 'EEEE, d MMMM yyyy', { locale: pickerLocale });
  return [modifiers.today && words.today, name, modifiers.selected && words.selected].filter(Boolean).join(', ');
}

export function CalendarView({ selected, onSelect }: CalendarViewProps) {
  return (
    <DayPicker
      mode="single"
      required={false}
      selected={selected ?? undefined}
      defaultMonth={selected ?? undefined}
      onSelect={(day) => onSelect(day ?? null)}
      weekStartsOn={1}
      locale={locale}
      labels={{ labelDayButton }}
      showOutsideDays
      fixedWeeks
    />
  );
}
