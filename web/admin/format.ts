// Display forms of the administration dashboard. The dashboard is in Greek;
// times use a 24-hour clock, as Greek usage does.

export const platformLabels: Readonly<Record<string, string>> = {
  web: 'Web',
  windows: 'Windows',
  macos: 'Mac',
  linux: 'Linux',
  android: 'Android',
  ios: 'iPhone',
};

export function platformLabel(code: string): string {
  return Object.hasOwn(platformLabels, code) ? platformLabels[code] : code;
}

const greekNumber = new Intl.NumberFormat('el-GR');

/** Tile values only; numbers inside sentences are written plainly. */
export function formatCount(n: number): string {
  return greekNumber.format(n);
}

const adminTime = new Intl.DateTimeFormat('el-GR', {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

export function formatAdminTime(time: string | null | undefined): string {
  if (!time) return '—';
  const at = new Date(time);
  return Number.isNaN(at.getTime()) ? '—' : adminTime.format(at);
}

// Halves round upwards, also for negative values (Math.round does that).
const minutes = (ms: number) => Math.round(ms / 60_000);

export function relativeTime(time: string | null | undefined, now: number = Date.now()): string {
  if (!time) return 'ποτέ';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return 'ποτέ';
  const m = minutes(now - at);
  if (m < 2) return 'τώρα';
  if (m < 60) return `${m} λεπτά πριν`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} ώρες πριν`;
  return `${Math.round(h / 24)} μέρες πριν`;
}

export type SignupRow = { readonly day: string; readonly n: number };
export type Bar = { readonly day: string; readonly count: number; readonly percent: number; readonly label: string };

const DayMs = 86_400_000;
const barDay = new Intl.DateTimeFormat('el-GR', { day: 'numeric', month: 'short', timeZone: 'UTC' });

/** Thirty UTC days ending today, oldest first, scaled to the largest count of all rows. */
export function signupBars(signups: readonly SignupRow[], now: number = Date.now()): Bar[] {
  const counts = new Map(signups.map((r) => [r.day, r.n]));
  const max = Math.max(1, ...signups.map((r) => r.n));
  return Array.from({ length: 30 }, (_, i) => {
    const at = new Date(now - (29 - i) * DayMs);
    const day = at.toISOString().slice(0, 10);
    const count = counts.get(day) ?? 0;
    return { day, count, percent: (count / max) * 100, label: `${barDay.format(at)}: ${count}` };
  });
}

/** By count, most first; equal counts keep the object's order. */
export function platformRows(platforms: Readonly<Record<string, number>>): [string, number][] {
  return Object.entries(platforms).sort((a, b) => b[1] - a[1]);
}

export function matchesSearch(row: { email: string; display_name: string | null }, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return row.email.toLowerCase().includes(q) || (row.display_name ?? '').toLowerCase().includes(q);
}
