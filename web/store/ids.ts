// Record ids and timestamps, both made on the device.

/** Milliseconds since 1970 by some clock: the device's, or a test's. */
export type Clock = () => number;

/** A moment as YYYY-MM-DDTHH:MM:SS.sssZ. */
export function isoAt(ms: number): string {
  return new Date(ms).toISOString();
}

/** The current time as YYYY-MM-DDTHH:MM:SS.sssZ. */
export function nowIso(): string {
  return isoAt(Date.now());
}

/**
 * The `updated_at` of a change to a record stamped `current`: now, or just
 * after the current stamp when that is not earlier (a clock behind the
 * record's last writer's), so that a record's stamp never moves backwards.
 */
export function nextStamp(now: string, current: unknown): string {
  if (typeof current !== 'string' || current < now) return now;
  const ms = Date.parse(current);
  return Number.isNaN(ms) ? now : isoAt(ms + 1);
}

/** A new random UUID (version 4). */
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  // randomUUID exists only in secure contexts; the bytes are the same kind.
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
