// The one reader for records and state that come from outside the page's
// memory: the stored copy in local storage and the rows the service returns.
// A value of the wrong kind counts as absent; entries that are not records
// are left out; unknown fields are kept as they came.
import type { RecordTable } from './types';

export type Loose = Record<string, unknown>;

const TABLES = new Set<string>(['lists', 'tasks', 'subtasks']);

export function isObject(v: unknown): v is Loose {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A record of a map keyed by id: an object with a text id. */
export function isRecord(v: unknown): v is Loose & { readonly id: string } {
  return isObject(v) && typeof v.id === 'string';
}

export function parseObject(text: string): Loose | null {
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

/** A map of records by id, or undefined when the value is no map at all. */
export function readRecordMap(v: unknown): Loose | undefined {
  if (!isObject(v)) return undefined;
  for (const key in v) {
    if (!isRecord(v[key])) {
      const out: Loose = {};
      for (const k in v) if (isRecord(v[k])) out[k] = v[k];
      return out;
    }
  }
  return v;
}

function readSequence(v: unknown, ok: (e: unknown) => boolean): unknown[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.every(ok) ? v : v.filter(ok);
}

/** Rows of a table answer; anything that is not a list of records reads as no rows. */
export function readRows<T extends { readonly id: string }>(data: unknown): T[] {
  return (readSequence(data, isRecord) ?? []) as T[];
}

/** Rows of a snapshot without an id column (memberships): objects only. */
export function readObjectRows<T>(data: unknown): T[] {
  return (readSequence(data, isObject) ?? []) as T[];
}

export const isOutboxEntry = (e: unknown): e is { table: RecordTable; id: string } =>
  isObject(e) && typeof e.id === 'string' && typeof e.table === 'string' && TABLES.has(e.table);

/**
 * The well-formed fields of a stored state object. The memory-only flags
 * never come from storage.
 */
export function readStoredState(raw: Loose): Loose {
  const out: Loose = {};
  for (const key in raw) {
    const v = raw[key];
    let keep: unknown = v;
    switch (key) {
      case 'userId':
        keep = typeof v === 'string' ? v : undefined;
        break;
      case 'lists':
      case 'tasks':
      case 'subtasks':
      case 'profiles':
      case 'orgs':
        keep = readRecordMap(v);
        break;
      case 'members':
      case 'orgMembers':
        keep = readSequence(v, isObject);
        break;
      case 'outbox':
        keep = readSequence(v, isOutboxEntry);
        break;
      case 'lastPull':
        keep = typeof v === 'string' || v === null ? v : undefined;
        break;
      case 'online':
      case 'syncing':
        keep = undefined;
        break;
    }
    if (keep !== undefined) out[key] = keep;
  }
  return out;
}
