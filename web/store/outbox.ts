// Outbox entries and what each says must be sent. An entry names a record
// whose local version has still to reach the service. A change to a record
// the service already has notes the fields it changed, each with the value
// the device last had from the service, so that the push sends those fields
// only and leaves everyone else's changes in place. An entry without changed
// fields (a new record, a take-over, a restore, a state stored before fields
// were noted) sends every field.
import { sameValue } from './same';
import type { OutboxEntry, RecordTable } from './types';

type Fields = Readonly<Record<string, unknown>>;

// Sent with every update, never noted as a change.
const AlwaysSent = new Set(['id', 'updated_at']);

function entryOf(outbox: readonly OutboxEntry[], table: RecordTable, id: string): OutboxEntry | undefined {
  return outbox.find((e) => e.table === table && e.id === id);
}

/** The outbox with the record's entry moved to (or added at) the end, sending every field. */
export function withQueued(outbox: readonly OutboxEntry[], table: RecordTable, id: string): OutboxEntry[] {
  return withEntry(outbox, { table, id });
}

function withEntry(outbox: readonly OutboxEntry[], entry: OutboxEntry): OutboxEntry[] {
  const rest = outbox.filter((e) => e.table !== entry.table || e.id !== entry.id);
  return [...rest, entry];
}

/**
 * The changed fields of `changed` once the record holds `record`: a field
 * back at the value the service has is no longer a change.
 */
function settle(changed: Fields, record: Fields): Fields {
  let out: Record<string, unknown> | null = null;
  for (const key of Object.keys(changed)) {
    if (!sameValue(record[key], changed[key])) continue;
    out ??= { ...changed };
    delete out[key];
  }
  return out ?? changed;
}

/**
 * The outbox after a change of a record from `before` to `after`: its entry
 * moved to the end with the fields that now differ from the service's
 * version. A record still queued whole stays queued whole.
 */
export function withChange(
  outbox: readonly OutboxEntry[],
  table: RecordTable,
  id: string,
  before: Fields,
  after: Fields,
): OutboxEntry[] {
  const held = entryOf(outbox, table, id);
  if (held && held.changed === undefined) return withQueued(outbox, table, id);
  const changed: Record<string, unknown> = { ...held?.changed };
  for (const key of Object.keys(after)) {
    if (AlwaysSent.has(key) || key in changed || sameValue(before[key], after[key])) continue;
    // A field the earlier version lacked has no value to go back to.
    if (!(key in before)) return withQueued(outbox, table, id);
    changed[key] = before[key];
  }
  return withEntry(outbox, { table, id, changed: settle(changed, after) });
}

/** The fields an update of the entry's record sends, in the record's order; `id` is never among them. */
export function fieldsToSend(entry: OutboxEntry, record: Fields): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const { changed } = entry;
  for (const key of Object.keys(record)) {
    if (key === 'id') continue;
    if (changed === undefined || key === 'updated_at' || (key in changed && !sameValue(record[key], changed[key])))
      out[key] = record[key];
  }
  return out;
}

/**
 * The entry of a record changed while `sent` was on its way and stored by the
 * service: the fields sent are now the service's values, so only what
 * differs from them is still a change.
 */
export function afterSent(entry: OutboxEntry, sent: Fields, record: Fields): OutboxEntry {
  const base: Record<string, unknown> = { ...entry.changed };
  if (entry.changed === undefined) {
    // The whole record reached the service; what changed since is new.
    for (const key of Object.keys(record)) {
      if (AlwaysSent.has(key) || sameValue(record[key], sent[key])) continue;
      if (!(key in sent)) return entry;
      base[key] = sent[key];
    }
  } else {
    for (const key of Object.keys(sent)) if (!AlwaysSent.has(key)) base[key] = sent[key];
  }
  const changed = settle(base, record);
  if (entry.changed !== undefined && sameValue(changed, entry.changed)) return entry;
  return { table: entry.table, id: entry.id, changed };
}

/**
 * One record's entries from two copies of the outbox (two windows) as one:
 * the fields changed in either, every field when either sends every field;
 * held only while both hold it.
 */
export function joinEntries(a: OutboxEntry, b: OutboxEntry): OutboxEntry {
  const changed = a.changed && b.changed ? { ...b.changed, ...a.changed } : undefined;
  const held = a.held === true && b.held === true;
  if (sameValue(changed, a.changed) && held === (a.held === true)) return a;
  const out: OutboxEntry = { table: a.table, id: a.id };
  return { ...out, ...(changed && { changed }), ...(held && { held: true as const }) };
}
