import { startOfDay } from 'date-fns';

/**
 * The stored form of a due date: that local day at 12:00, as ISO text in UTC.
 * A module of its own, so that the task menus on the start path do not bring
 * the pickers' date formatting and locales with them.
 */
export function noonOf(day: Date): string {
  const noon = startOfDay(day);
  noon.setHours(12);
  return noon.toISOString();
}
