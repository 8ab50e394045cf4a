// Quick picks and labels of the date pickers, and the stored forms they write.
import { addDays, format, isSameDay, nextMonday, setHours, setMinutes, startOfDay, type Locale } from 'date-fns';
import { noonOf } from './noon';
import { pickerLocale } from './pickerLocale';

/** "Later today" is offered only before this hour. */
export const LaterTodayCutoffHour = 17;

/** 00:00, 00:30, … 23:30. */
export const halfHourTimes: readonly string[] = /* @__PURE__ */ Array.from(
  { length: 48 },
  (_, i) => `${String(Math.floor(i / 2)).padStart(2, '0')}:${i % 2 ? '30' : '00'}`,
);

/** A moment from a day and an "HH:mm" text, as ISO text in UTC. */
export function momentAt(day: Date, time: string): string {
  const [hours, minutes] = time.split(':').map(Number);
  return setMinutes(setHours(startOfDay(day), hours), minutes).toISOString();
}

export function dayLabel(date: Date, now = new Date(), locale: Locale | undefined = pickerLocale): string {
  if (isSameDay(date, now)) return 'Today';
  if (isSameDay(date, addDays(now, 1))) return 'Tomorrow';
  return format(date, 'EEE, d MMM', { locale });
}

export interface QuickPick {
  label: string;
  hint: string;
  /** The ISO text the pick stores. */
  value: string;
}

export function dueQuickPicks(now = new Date(), locale: Locale | undefined = pickerLocale): QuickPick[] {
  const today = startOfDay(now);
  const tomorrow = addDays(today, 1);
  const monday = nextMonday(today);
  return [
    { label: 'Today', hint: format(today, 'EEE', { locale }), value: noonOf(today) },
    { label: 'Tomorrow', hint: format(tomorrow, 'EEE', { locale }), value: noonOf(tomorrow) },
    { label: 'Next week', hint: format(monday, 'EEE d MMM', { locale }), value: noonOf(monday) },
  ];
}

export function reminderQuickPicks(now = new Date(), locale: Locale | undefined = pickerLocale): QuickPick[] {
  const today = startOfDay(now);
  const tomorrow = addDays(today, 1);
  const monday = nextMonday(today);
  const picks: QuickPick[] = [];
  if (now.getHours() < LaterTodayCutoffHour)
    picks.push({ label: 'Later today', hint: '18:00', value: momentAt(today, '18:00') });
  picks.push(
    { label: 'Tomorrow', hint: `${format(tomorrow, 'EEE', { locale })} 09:00`, value: momentAt(tomorrow, '09:00') },
    { label: 'Next week', hint: `${format(monday, 'EEE', { locale })} 09:00`, value: momentAt(monday, '09:00') },
  );
  return picks;
}

/** Reads a stored ISO text; a text that is no date gives nothing rather than "Invalid Date". */
export function parseStored(value: string | null): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function timeOf(date: Date): string {
  return format(date, 'HH:mm');
}
