// The one reader for records and state that come from outside the page's
// memory: the stored copy in local storage and the rows the service returns.
// A value of the wrong kind counts as absent; entries that are not records
// are left out; unknown fields are kept as they came.
import type { List, OutboxEntry, RecordTable, Subtask, Task } from './types';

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
 * An outbox entry as stored: changed fields that are not a map of fields
 * count as absent (every field is sent), a hold that is not `true` as none.
 */
function readOutboxEntry(e: Loose & { table: RecordTable; id: string }): OutboxEntry {
  const changedOk = e.changed === undefined || isObject(e.changed);
  const heldOk = e.held === undefined || e.held === true;
  if (changedOk && heldOk) return e as OutboxEntry;
  const { changed, held, ...rest } = e;
  return {
    ...(rest as OutboxEntry),
    ...(changedOk && changed !== undefined && { changed: changed as Loose }),
    ...(heldOk && held === true && { held }),
  };
}

function readOutbox(v: unknown): OutboxEntry[] | undefined {
  const entries = readSequence(v, isOutboxEntry) as Array<Loose & { table: RecordTable; id: string }> | undefined;
  if (!entries) return undefined;
  let out: OutboxEntry[] | null = null;
  entries.forEach((e, i) => {
    const read = readOutboxEntry(e);
    if (read === e) return;
    out ??= [...entries] as OutboxEntry[];
    out[i] = read;
  });
  return out ?? (entries as OutboxEntry[]);
}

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
        keep = readOutbox(v);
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

// The fields of a list, task or step from outside the page (a backup file),
// read by the rules the service stores them under: a value it would refuse
// makes the whole record unreadable, since a refused push would lose it later.

const ClientTime = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

/** A real moment written as `nowIso` writes it: YYYY-MM-DDTHH:MM:SS.sssZ, from year 1. */
export function isClientTime(v: unknown): v is string {
  if (typeof v !== 'string' || !ClientTime.test(v) || v.startsWith('0000')) return false;
  const ms = Date.parse(v);
  // A day the month does not have reads as one of the next month's.
  return !Number.isNaN(ms) && new Date(ms).toISOString() === v;
}

/** A day key YYYY-MM-DD naming a real day. */
export function isDayKey(v: unknown): v is string {
  return typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v) && isClientTime(`${v}T00:00:00.000Z`);
}

const Refused = Symbol('refused');
type Field<T> = (v: unknown) => T | typeof Refused;

const missing = (v: unknown): v is undefined | null => v === undefined || v === null;
const text: Field<string> = (v) => (typeof v === 'string' ? v : Refused);
const textOrNull: Field<string | null> = (v) => (missing(v) ? null : text(v));
// A title may be absent (the empty title) or a number (its digits).
const title: Field<string> = (v) =>
  missing(v) ? '' : typeof v === 'number' && Number.isFinite(v) ? String(v) : text(v);
// The empty text means "no time" to the app, and the service keeps it.
const timeOrNull: Field<string | null> = (v) => (missing(v) ? null : v === '' || isClientTime(v) ? v : Refused);
const dayOrNull: Field<string | null> = (v) => (missing(v) ? null : v === '' || isDayKey(v) ? v : Refused);
const flag: Field<boolean> = (v) => Boolean(v);
// "12.5" reads as 12.5; what is no number at all puts the record first.
const position: Field<number> = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** What a record holds apart from its ids, owners and stamps. */
export type RecordContent = {
  lists: Pick<List, 'name' | 'color' | 'icon' | 'position'>;
  tasks: Pick<
    Task,
    'title' | 'notes' | 'completed_at' | 'important' | 'due_at' | 'remind_at' | 'recurrence' | 'my_day_on' | 'position'
  >;
  subtasks: Pick<Subtask, 'title' | 'completed_at' | 'position'>;
};

const ContentFields: { [T in RecordTable]: { [K in keyof RecordContent[T]]: Field<RecordContent[T][K]> } } = {
  lists: { name: text, color: textOrNull, icon: textOrNull, position },
  tasks: {
    title,
    notes: textOrNull,
    completed_at: timeOrNull,
    important: flag,
    due_at: timeOrNull,
    remind_at: timeOrNull,
    recurrence: textOrNull,
    my_day_on: dayOrNull,
    position,
  },
  subtasks: { title, completed_at: timeOrNull, position },
};

/**
 * The content of a list, task or step, each field read by the service's
 * rules; null when any field is one the service would refuse.
 */
export function readContent<T extends RecordTable>(table: T, raw: Loose): RecordContent[T] | null {
  const out: Loose = {};
  for (const [key, read] of Object.entries(ContentFields[table] as Record<string, Field<unknown>>)) {
    const v = read(raw[key]);
    if (v === Refused) return null;
    out[key] = v;
  }
  return out as RecordContent[T];
}

// The service takes a request body of at most 1 MiB, and one record is one request.
const MaxRecordBytes = 1 << 20;
const utf8 = new TextEncoder();

/** Whether the record's JSON text is small enough for the service to take. */
export function fitsOneRequest(record: object): boolean {
  const json = JSON.stringify(record);
  // Each UTF-16 unit is at most 3 bytes in UTF-8: most records need no encoding.
  return json.length * 3 <= MaxRecordBytes || utf8.encode(json).length <= MaxRecordBytes;
}
