// The push: the outbox to the server, one record at a time in table order.
import type { Clock } from '../store/ids';
import { afterSent, fieldsToSend } from '../store/outbox';
import type { Store } from '../store/store';
import type { AppState, OutboxEntry, RecordTable } from '../store/types';
import { BackendError, isRejection, type BackendErrorLike } from './backendError';
import type { SyncClient, SyncLogger } from './client';
import type { SyncMemory } from './memory';

export interface PushContext {
  readonly store: Store;
  readonly client: SyncClient;
  readonly memory: SyncMemory;
  readonly logger: SyncLogger;
  readonly clock: Clock;
}

// Entries dealt with leave the stored outbox in batches: one full write of
// the state (and one notice to every view) per batch rather than per record.
// A crash before a batch is written sends those records again, which is
// harmless (update by id, then insert only when no row was updated). Each
// record costs at least a round trip or two, so a batch closes about once a
// second while the push runs.
export const BatchEntries = 200;
const BatchMs = 1000;

// Parents before children, so a new task finds its list on the server.
const TableOrder: Record<RecordTable, number> = { lists: 0, tasks: 1, subtasks: 2 };

type SentRecord = Readonly<Record<string, unknown>> & { readonly id: string };

// What reached the service: the fields an update set, or the whole record an
// insert wrote; null when nothing did (refused).
type Stored = Readonly<Record<string, unknown>> | null;

// Update by id with the fields the entry names; a new record (no row
// updated) is inserted whole. A row that row-level security hides also
// updates nothing, and its insert is then refused.
async function sendRecord(
  client: SyncClient,
  entry: OutboxEntry,
  record: SentRecord,
): Promise<{ error: BackendErrorLike | null; stored: Stored }> {
  const fields = fieldsToSend(entry, record);
  const updated = await client.from(entry.table).update(fields).eq('id', record.id).select('id');
  // The status goes with the error: a refused sign-in is told apart from a refused change.
  if (updated.error) return { error: { ...updated.error, status: updated.status }, stored: null };
  if (Array.isArray(updated.data) && updated.data.length > 0) return { error: null, stored: fields };
  const inserted = await client.from(entry.table).insert(record);
  if (inserted.error) return { error: { ...inserted.error, status: inserted.status }, stored: null };
  return { error: null, stored: record };
}

function entryKey(entry: OutboxEntry): string {
  return `${entry.table}\u0000${entry.id}`;
}

// The default list a take-over holds back goes out once a task of this
// device is in it: the task needs its list on the service.
function heldBack(state: AppState, entry: OutboxEntry): boolean {
  if (!entry.held) return false;
  for (const id in state.tasks) if (state.tasks[id].list_id === entry.id) return false;
  return true;
}

/**
 * Sends the outbox, one record at a time in table order. An entry leaves only
 * when the store still holds the very version that was sent; a record changed
 * meanwhile keeps its (moved) entry for the next run. Any error that is not a
 * rejection stops the push there and is raised; the entries dealt with until
 * then have left.
 */
export async function pushOutbox({ store, client, memory, logger, clock }: PushContext): Promise<void> {
  const heldRecord = (entry: OutboxEntry): SentRecord | undefined =>
    store.getState()[entry.table][entry.id] as SentRecord | undefined;
  // The entry as queued now, with the fields changed up to this moment.
  let indexed: readonly OutboxEntry[] | null = null;
  let index = new Map<string, OutboxEntry>();
  const queuedEntry = (entry: OutboxEntry): OutboxEntry => {
    const outbox = store.getState().outbox;
    if (outbox !== indexed) {
      indexed = outbox;
      index = new Map(outbox.map((queued) => [entryKey(queued), queued]));
    }
    return index.get(entryKey(entry)) ?? entry;
  };
  const userId = store.getState().userId;
  const entries = [...store.getState().outbox].sort((a, b) => TableOrder[a.table] - TableOrder[b.table]);
  let dealt = new Map<string, { sent: SentRecord | undefined; stored: Stored }>();
  let batchStart = clock();
  const removeDealt = () => {
    const batch = dealt;
    dealt = new Map();
    batchStart = clock();
    // A sign-out or another user's sign-in happened meanwhile: this outbox is gone.
    if (store.getState().userId !== userId || batch.size === 0) return;
    const outbox = store.getState().outbox;
    const next: OutboxEntry[] = [];
    for (const queued of outbox) {
      const done = batch.get(entryKey(queued));
      const held = done && heldRecord(queued);
      if (done && held === done.sent) continue;
      // Changed while on its way: the entry stays, and what reached the
      // service is no longer a change of this device.
      next.push(done?.stored && held ? afterSent(queued, done.stored, held) : queued);
    }
    if (next.length !== outbox.length || next.some((e, i) => e !== outbox[i])) store.setState({ outbox: next });
  };
  try {
    for (const entry of entries) {
      const queued = queuedEntry(entry);
      if (heldBack(store.getState(), queued)) continue;
      const sent = heldRecord(entry);
      let stored: Stored = null;
      if (sent) {
        const answer = await sendRecord(client, queued, sent);
        if (store.getState().userId !== userId) return;
        if (answer.error) {
          if (!isRejection(answer.error)) throw new BackendError(answer.error);
          logger.warn('change rejected by server', { table: entry.table, id: entry.id }, answer.error.message);
          memory.markRejected(entry.id);
        }
        stored = answer.stored;
      }
      dealt.set(entryKey(entry), { sent, stored });
      if (dealt.size >= BatchEntries || clock() - batchStart >= BatchMs) removeDealt();
    }
  } finally {
    removeDealt();
  }
}
