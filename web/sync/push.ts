// The push: the outbox to the server, one record at a time in table order.
import type { Clock } from '../store/ids';
import type { Store } from '../store/store';
import type { OutboxEntry, RecordTable } from '../store/types';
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

type SentRecord = { readonly id: string };

// Update by id; a new record (no row updated) is inserted whole. A row that
// row-level security hides also updates nothing, and its insert is then refused.
async function sendRecord(
  client: SyncClient,
  table: RecordTable,
  record: SentRecord,
): Promise<BackendErrorLike | null> {
  const { id, ...fields } = record;
  const updated = await client.from(table).update(fields).eq('id', id).select('id');
  if (updated.error) return updated.error;
  if (Array.isArray(updated.data) && updated.data.length > 0) return null;
  const inserted = await client.from(table).insert(record);
  return inserted.error;
}

function sameEntry(a: OutboxEntry, b: OutboxEntry): boolean {
  return a.table === b.table && a.id === b.id;
}

/**
 * Sends the outbox, one record at a time in table order. An entry leaves only
 * when the store still holds the very version that was sent; a record changed
 * meanwhile keeps its (moved) entry for the next run. Any error that is not a
 * rejection stops the push there and is raised; the entries dealt with until
 * then have left.
 */
export async function pushOutbox({ store, client, memory, logger, clock }: PushContext): Promise<void> {
  const heldRecord = (entry: OutboxEntry): SentRecord | undefined => store.getState()[entry.table][entry.id];
  const userId = store.getState().userId;
  const entries = [...store.getState().outbox].sort((a, b) => TableOrder[a.table] - TableOrder[b.table]);
  let dealt: Array<{ entry: OutboxEntry; sent: SentRecord | undefined }> = [];
  let batchStart = clock();
  const removeDealt = () => {
    const batch = dealt;
    dealt = [];
    batchStart = clock();
    // A sign-out or another user's sign-in happened meanwhile: this outbox is gone.
    if (store.getState().userId !== userId) return;
    const leaving = batch.filter(({ entry, sent }) => heldRecord(entry) === sent).map(({ entry }) => entry);
    if (leaving.length === 0) return;
    const outbox = store.getState().outbox;
    const kept = outbox.filter((queued) => !leaving.some((entry) => sameEntry(queued, entry)));
    if (kept.length !== outbox.length) store.setState({ outbox: kept });
  };
  try {
    for (const entry of entries) {
      const sent = heldRecord(entry);
      if (sent) {
        const error = await sendRecord(client, entry.table, sent);
        if (store.getState().userId !== userId) return;
        if (error) {
          if (!isRejection(error)) throw new BackendError(error);
          logger.warn('change rejected by server', entry, error.message);
          memory.markRejected(entry.id);
        }
      }
      dealt.push({ entry, sent });
      if (dealt.length >= BatchEntries || clock() - batchStart >= BatchMs) removeDealt();
    }
  } finally {
    removeDealt();
  }
}
