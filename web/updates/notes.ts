import type { Lang } from './language';
import { ReleaseNotes, type ReleaseNote } from './releaseNotes';
import { isNewerVersion } from './versions';

/** The entries up to the running version, newest first: notes of unreleased versions never show. */
export function shownReleaseNotes(running: string, notes: readonly ReleaseNote[] = ReleaseNotes): ReleaseNote[] {
  return notes.filter((note) => !isNewerVersion(note.version, running));
}

/** A YYYY-MM-DD date as that same calendar day in every time zone, e.g. "5 December 2026". */
export function releaseDate(date: string, lang: Lang): string {
  return new Intl.DateTimeFormat(lang === 'el' ? 'el-GR' : 'en-GB', {
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    timeZone: 'UTC',
  }).format(new Date(`${date}T00:00:00Z`));
}

export const SeenVersionKey = 'quillet.seenVersion';

/**
 * The once-per-version rule: remembers the running version (always, before
 * deciding) and answers whether What's new opens — only after a change of
 * version (older or newer alike), never on a device's first start, and only
 * when the table describes the running version.
 */
export function applyVersionRule(
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  running: string,
  notes: readonly ReleaseNote[] = ReleaseNotes,
): boolean {
  let previous: string | null;
  try {
    previous = storage.getItem(SeenVersionKey);
    storage.setItem(SeenVersionKey, running);
  } catch {
    // Without storage every start would look like the first.
    return false;
  }
  return previous !== null && previous !== '' && previous !== running && notes.some((n) => n.version === running);
}
