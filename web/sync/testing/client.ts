// One simulated page for Node tests against the real backend service: its own
// store (over memory storage), record operations, backend client and sync
// engine, so several pages in one test keep separate stores and sign-ins.
import type { SupabaseClient } from '@supabase/supabase-js';
import { WebSocket } from 'ws';
import { createBackendClient } from '../../backend/createBackendClient';
import { RecordOperations, Store } from '../../store';
import type { Clock } from '../../store/ids';
import { MemoryStorage } from '../../store/memoryStorage';
import { SyncEngine } from '../engine';

export interface TestPage {
  client: SupabaseClient;
  store: Store;
  records: RecordOperations;
  sync: SyncEngine;
  userId: string;
}

/** `clock` is the page's clock: the device's by default, or one set off from it. */
export async function openPage(
  url: string,
  key: string,
  email: string,
  password: string,
  clock: Clock = () => Date.now(),
): Promise<TestPage> {
  // The client library needs a WebSocket implementation on Node 20.
  (globalThis as { WebSocket?: unknown }).WebSocket ??= WebSocket;
  const client = createBackendClient(url, key, false);
  const store = new Store(new MemoryStorage());
  const records = new RecordOperations(store, clock);
  const sync = new SyncEngine({ store, client, logger: console, clock });
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error || !data.user) throw new Error(`sign-in of ${email} failed: ${error?.message}`);
  // What the sign-in sequence does for a store of another user: start empty.
  store.setState({ userId: data.user.id, lists: {}, tasks: {}, subtasks: {}, outbox: [], lastPull: null });
  return { client, store, records, sync, userId: data.user.id };
}
