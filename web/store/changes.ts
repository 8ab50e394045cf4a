// Which records a change replaced. Maps are values, so the record operations
// note, for the map they replaced, the map that followed it and the ids that
// differ between the two; a view that kept the earlier map then looks at
// those ids only rather than comparing every record. A note lives as long as
// its earlier map does, so nothing keeps old maps alive.

interface Followed {
  next: object;
  ids: readonly string[];
}

const followers = new WeakMap<object, Followed>();

// A view further behind than this many changes compares the maps instead.
const MaxSteps = 64;

/** Notes that `next` is `before` with the records under `ids` replaced or added, and nothing else changed. */
export function noteChange(before: object, next: object, ids: readonly string[]): void {
  followers.set(before, { next, ids });
}

/** The ids whose records differ between the two maps, when the changes between them were noted; null otherwise. */
export function notedChanges(before: object, after: object): string[] | null {
  if (before === after) return [];
  const ids = new Set<string>();
  let at = before;
  for (let step = 0; step < MaxSteps; step++) {
    const followed = followers.get(at);
    if (!followed) return null;
    for (const id of followed.ids) ids.add(id);
    if (followed.next === after) return [...ids];
    at = followed.next;
  }
  return null;
}
