// What the sync engine needs of the backend client: table reads, the
// update-by-id and insert of a record, and the realtime channel. The page
// hands in its one client; tests hand in a double.
import type { BackendErrorLike } from './backendError';

export interface TableAnswer {
  readonly data: unknown;
  readonly error: BackendErrorLike | null;
  /** The answer's HTTP status, when the client gives it. */
  readonly status?: number;
}

export interface SelectQuery extends PromiseLike<TableAnswer> {
  gt(column: string, value: string): PromiseLike<TableAnswer>;
}

export interface SyncTable {
  select(columns: string): SelectQuery;
  update(values: Record<string, unknown>): {
    eq(column: string, value: string): { select(columns: string): PromiseLike<TableAnswer> };
  };
  insert(values: Record<string, unknown>): PromiseLike<TableAnswer>;
}

export interface ChangeChannel {
  on(type: 'postgres_changes', filter: { event: '*'; schema: string }, callback: () => void): ChangeChannel;
  /** `onStatus` hears 'SUBSCRIBED' after every (re)join. */
  subscribe(onStatus?: (status: string) => void): unknown;
}

export interface SyncClient {
  from(table: string): SyncTable;
  rpc(fn: 'service_time'): PromiseLike<TableAnswer>;
  channel(name: string): ChangeChannel;
}

/** Where the engine writes its console lines ("sync failed", "change rejected by server"). */
export interface SyncLogger {
  warn(message: string, ...details: unknown[]): void;
}
