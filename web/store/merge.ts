// How two copies of one user's state come together: record by record by the
// later `updated_at`, and the outbox as the union of both.
import { joinEntries } from './outbox';
import { isObject } from './reader';
import type { AppState, OutboxEntry, RecordMap } from './types';

function stamp(rec: unknown): string {
  const v = (rec as { updated_at?: unknown }).updated_at;
  return typeof v === 'string' ? v : '';
}

/**
 * B's records that A lacks, or whose `updated_at` text is strictly later than
 * A's, put into a copy of A; A itself when nothing is taken.
 */
export function mergeRecords<T>(a: RecordMap<T>, b: RecordMap<T> | undefined): RecordMap<T> {
  if (!b) return a;
  let out: Record<string, T> | null = null;
  for (const id of Object.keys(b)) {
    const rb = b[id];
    const ra = a[id];
    if (ra === rb || !isObject(rb)) continue;
    if (ra === undefined || stamp(ra) < stamp(rb)) {
      out ??= { ...a };
      out[id] = rb;
    }
  }
  return out ?? a;
}

function outboxKey(e: OutboxEntry): string {
  return `${e.table}\u0000${e.id}`;
}

// A record queued in both keeps its place in A, with the changes noted in either.
function unionOutbox(a: readonly OutboxEntry[], b: readonly OutboxEntry[] | undefined): readonly OutboxEntry[] {
  if (!b || b.length === 0) return a;
  const other = new Map(b.map((e) => [outboxKey(e), e]));
  let out: OutboxEntry[] | null = null;
  a.forEach((e, i) => {
    const o = other.get(outboxKey(e));
    if (o === undefined || o === e) return;
    const joined = joinEntries(e, o);
    if (joined === e) return;
    out ??= [...a];
    out[i] = joined;
  });
  const have = new Set(a.map(outboxKey));
  const extra = b.filter((e) => !have.has(outboxKey(e)));
  const base: readonly OutboxEntry[] = out ?? a;
  return extra.length ? [...base, ...extra] : base;
}

/** The current state with the other's newer records and missing outbox entries. */
export function mergeStates(cur: AppState, other: Partial<AppState>): AppState {
  const lists = mergeRecords(cur.lists, other.lists);
  const tasks = mergeRecords(cur.tasks, other.tasks);
  const subtasks = mergeRecords(cur.subtasks, other.subtasks);
  const outbox = unionOutbox(cur.outbox, other.outbox);
  if (lists === cur.lists && tasks === cur.tasks && subtasks === cur.subtasks && outbox === cur.outbox) return cur;
  return { ...cur, lists, tasks, subtasks, outbox };
}
