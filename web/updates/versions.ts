/** A part's leading number, read the way parseInt reads it; anything else counts as 0. */
function part(parts: string[], i: number): number {
  const n = parseInt(parts[i] ?? '', 10);
  return Number.isNaN(n) ? 0 : n;
}

/**
 * Whether version text `a` is newer than `b`. Only the first three
 * dot-separated parts count: 0.4 equals 0.4.0, 1.0.0-beta equals 1.0.0 and
 * 0.4.0.1 is not newer than 0.4.0.
 */
export function isNewerVersion(a: string, b: string): boolean {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < 3; i++) {
    const x = part(pa, i);
    const y = part(pb, i);
    if (x !== y) return x > y;
  }
  return false;
}
