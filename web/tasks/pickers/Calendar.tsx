import { useEffect, useState } from 'react';
import type { CalendarViewProps } from './CalendarView';

type CalendarModule = typeof import('./CalendarView');

let pending: Promise<CalendarModule> | null = null;
let loaded: CalendarModule | null = null;

/**
 * Starts fetching the calendar's module. Repeated calls share one fetch; a
 * failed fetch is forgotten, so the next picker that opens tries again.
 */
export function loadCalendar(): Promise<CalendarModule> {
  pending ??= import('./CalendarView').then(
    (module) => (loaded = module),
    (error: unknown) => {
      pending = null;
      throw error;
    },
  );
  return pending;
}

export type CalendarProps = CalendarViewProps;

/** The month calendar; an empty placeholder holds its place while the module loads. */
export function Calendar(props: CalendarProps) {
  const [module, setModule] = useState(loaded);

  useEffect(() => {
    if (module) return;
    let live = true;
    loadCalendar().then(
      (m) => live && setModule(m),
      // The quick picks still work; reopening the picker tries again.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [module]);

  if (!module) return <div className="calendar-loading" aria-hidden="true" />;
  const { CalendarView } = module;
  return <CalendarView {...props} />;
}
