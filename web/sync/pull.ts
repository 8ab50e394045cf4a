// The pull: the server's lists, tasks and steps into the store, then the
// membership, organisation and profile snapshots.
import { noteChange } from '../store/changes';
import { isoAt, type Clock } from '../store/ids';
import { isClientTime, readObjectRows, readRows } from '../store/reader';
import { sameValue, settleMap, settleSequence } from '../store/same';
import type { Store } from '../store/store';
import { LocalUserId } from '../store/types';
import type {
  AppState,
  List,
  ListMember,
  Organization,
  OrgMember,
  OutboxEntry,
  Profile,
  RecordMap,
  Subtask,
  Task,
} from '../store/types';
import { BackendError, type BackendErrorLike } from './backendError';
import type { SyncClient } from './client';
import type { SyncMemory } from './memory';

/** Rows changed up to this long before the last pull are asked for again (clock skew, late commits). */
export const PullOverlapMs = 600_000;

/** What a pull works with: the store it fills, the client it asks and the engine's memory. */
export interface PullContext {
  readonly store: Store;
  readonly client: SyncClient;
  readonly memory: SyncMemory;
  readonly clock: Clock;
}

interface Answer {
  data: unknown;
  error: BackendErrorLike | null;
}

type Row = { readonly id: string };

async function queryRows(
  client: SyncClient,
  table: string,
  columns: string,
  changedAfter: string | null = null,
): Promise<Answer> {
  try {
    const query = client.from(table).select(columns);
    const { data, error, status } = await (changedAfter !== null ? query.gt('updated_at', changedAfter) : query);
    return { data, error: error && { ...error, status } };
  } catch (e) {
    return { data: null, error: { message: e instanceof Error ? e.message : String(e), code: '' } };
  }
}

/**
 * The pull's stamp: the device's time, or the service's when the device's
 * clock runs ahead of it (unknown when the service did not answer).
 */
export function pullStamp(device: string, service: unknown): string {
  return isClientTime(service) && service < device ? service : device;
}

async function serviceTime(client: SyncClient): Promise<unknown> {
  try {
    const { data, error } = await client.rpc('service_time');
    return error ? null : data;
  } catch {
    return null;
  }
}

/** The lower bound of an incremental pull's `updated_at`, or null for every row. */
export function pullBound(complete: boolean, lastPull: string | null): string | null {
  if (complete || lastPull === null) return null;
  return new Date(Date.parse(lastPull) - PullOverlapMs).toISOString();
}

/**
 * Puts returned rows in place (a known id keeps its position, a new one goes
 * last), skipping rows whose local record has a queued change. A row equal to
 * the record held leaves that record in place; the map is copied only when a
 * row differs, and the ids put are noted for the views.
 */
export function putRows<T extends Row>(
  map: RecordMap<T>,
  rows: readonly T[],
  pending: ReadonlySet<string>,
): RecordMap<T> {
  let out: Record<string, T> | null = null;
  const put: string[] = [];
  for (const row of rows) {
    if (pending.has(row.id)) continue;
    const held = (out ?? map)[row.id];
    if (held !== undefined && sameValue(held, row)) continue;
    out ??= { ...map };
    out[row.id] = row;
    put.push(row.id);
  }
  if (!out) return map;
  noteChange(map, out, put);
  return out;
}

function filterMap<T>(map: RecordMap<T>, keep: (record: T) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [id, record] of Object.entries(map)) if (keep(record)) out[id] = record;
  return out;
}

function idsOf(rows: readonly Row[]): Set<string> {
  return new Set(rows.map((row) => row.id));
}

export interface Rebuilt {
  lists: RecordMap<List>;
  tasks: RecordMap<Task>;
  subtasks: RecordMap<Subtask>;
  outbox: readonly OutboxEntry[];
}

/**
 * A complete pull keeps the records with a queued change and the user's own
 * records that the server lacks (queued again, unless rejected in this page);
 * everything else not returned is dropped. `steps` is null when the steps
 * query failed.
 */
export function rebuildForCompletePull(
  state: AppState,
  lists: readonly List[],
  tasks: readonly Task[],
  steps: readonly Subtask[] | null,
  pending: ReadonlySet<string>,
  rejectedIds: ReadonlySet<string>,
): Rebuilt {
  const returnedIds = new Set([...idsOf(lists), ...idsOf(tasks)]);
  const keep = (id: string, mine: boolean) => pending.has(id) || (mine && !returnedIds.has(id) && !rejectedIds.has(id));
  const returnedLists = idsOf(lists);
  const keptLists = filterMap(state.lists, (l) => keep(l.id, l.owner_id === state.userId));
  const returnedTasks = idsOf(tasks);
  const keptTasks = filterMap(
    state.tasks,
    (t) => keep(t.id, t.created_by === state.userId) && (t.list_id in keptLists || returnedLists.has(t.list_id)),
  );
  const taskStays = (s: Subtask) => s.task_id in keptTasks || returnedTasks.has(s.task_id);
  // Without the steps answer nothing tells which steps the server has, so
  // the local steps of staying tasks are kept as they are and none is queued
  // again (that could overwrite newer server versions).
  let keptSteps: Record<string, Subtask>;
  let requeuedSteps: string[] = [];
  if (steps === null) {
    keptSteps = filterMap(state.subtasks, (s) => pending.has(s.id) || taskStays(s));
  } else {
    const returnedSteps = idsOf(steps);
    keptSteps = filterMap(
      state.subtasks,
      (s) => pending.has(s.id) || (taskStays(s) && !returnedSteps.has(s.id) && !rejectedIds.has(s.id)),
    );
    requeuedSteps = Object.keys(keptSteps).filter((id) => !pending.has(id));
  }
  const requeue = (table: OutboxEntry['table'], ids: Iterable<string>): OutboxEntry[] =>
    [...ids].filter((id) => !pending.has(id)).map((id) => ({ table, id }));
  const requeued = [
    ...requeue('subtasks', requeuedSteps),
    ...requeue('lists', Object.keys(keptLists)),
    ...requeue('tasks', Object.keys(keptTasks)),
  ];
  return {
    lists: keptLists,
    tasks: keptTasks,
    subtasks: keptSteps,
    outbox: requeued.length ? [...state.outbox, ...requeued] : state.outbox,
  };
}

export interface Settled {
  lists: RecordMap<List>;
  outbox: readonly OutboxEntry[];
  /** A held list now waits to be sent like any change. */
  released: boolean;
}

/**
 * After a pull has shown what the account holds: a default list held back
 * by a take-over is dropped when the account has a live list of its own
 * besides it and nothing of this device is in it; otherwise it is sent like
 * any new list.
 */
export function settleHeldLists(
  userId: string,
  lists: RecordMap<List>,
  tasks: RecordMap<Task>,
  outbox: readonly OutboxEntry[],
): Settled {
  if (!outbox.some((entry) => entry.held)) return { lists, outbox, released: false };
  const used = new Set(Object.values(tasks).map((task) => task.list_id));
  const accountHas = (heldId: string) =>
    Object.values(lists).some((l) => l.id !== heldId && l.owner_id === userId && !l.deleted_at);
  let nextLists: Record<string, List> | null = null;
  let released = false;
  const nextOutbox: OutboxEntry[] = [];
  for (const entry of outbox) {
    if (!entry.held) {
      nextOutbox.push(entry);
    } else if (entry.id in lists && !used.has(entry.id) && accountHas(entry.id)) {
      nextLists ??= { ...lists };
      delete nextLists[entry.id];
    } else {
      released = true;
      nextOutbox.push({ table: entry.table, id: entry.id });
    }
  }
  return { lists: nextLists ?? lists, outbox: nextOutbox, released };
}

/**
 * Brings the server's lists, tasks and steps into the store, then refreshes
 * the membership snapshots. Incremental by default; complete when asked or
 * when a rejected push asked for it. Raises a failed lists or tasks query.
 */
export async function pullChanges({ store, client, memory, clock }: PullContext, full = false): Promise<void> {
  const before = store.getState();
  // The signed-out store never syncs (a sign-out during a run lands here).
  if (before.userId === LocalUserId) return;
  const complete = memory.takeCompletePullDue() || full;
  const bound = pullBound(complete, before.lastPull);
  const deviceStamp = isoAt(clock());
  // Asked beside the queries: a moment or two either way is well inside the
  // pull's ten-minute overlap.
  const [service, lists, tasks, steps] = await Promise.all([
    serviceTime(client),
    queryRows(client, 'lists', '*', bound),
    queryRows(client, 'tasks', '*', bound),
    queryRows(client, 'subtasks', '*', bound),
  ]);
  if (lists.error) throw new BackendError(lists.error);
  if (tasks.error) throw new BackendError(tasks.error);
  const stamp = pullStamp(deviceStamp, service);
  const state = store.getState();
  // Answers for a store that was reset or given to another user meanwhile
  // must not land in it.
  if (state.userId !== before.userId) return;
  const pending = new Set(state.outbox.map((entry) => entry.id));
  const listRows = readRows<List>(lists.data);
  const taskRows = readRows<Task>(tasks.data);
  const stepRows = steps.error ? null : readRows<Subtask>(steps.data);
  let released: boolean;
  if (complete) {
    const base = rebuildForCompletePull(state, listRows, taskRows, stepRows, pending, memory.rejectedIds);
    const tasks = putRows(base.tasks, taskRows, pending);
    const held = settleHeldLists(state.userId, putRows(base.lists, listRows, pending), tasks, base.outbox);
    released = held.released;
    // A rebuilt map that comes out as the one held stays that map.
    store.setState(
      {
        subtasks: settleMap(state.subtasks, putRows(base.subtasks, stepRows ?? [], pending)),
        lists: settleMap(state.lists, held.lists),
        tasks: settleMap(state.tasks, tasks),
        outbox: held.outbox,
        lastPull: stamp,
      },
      true,
    );
  } else {
    const subtasks = putRows(state.subtasks, stepRows ?? [], pending);
    const tasks = putRows(state.tasks, taskRows, pending);
    const held = settleHeldLists(state.userId, putRows(state.lists, listRows, pending), tasks, state.outbox);
    released = held.released;
    const { lists, outbox } = held;
    // Rows that all equal the records held change nothing but the stamp.
    const same =
      subtasks === state.subtasks && lists === state.lists && tasks === state.tasks && outbox === state.outbox;
    if (!same || !store.noteLastPull(stamp)) store.setState({ subtasks, lists, tasks, outbox, lastPull: stamp });
  }
  // Sent by a run of its own, after this one.
  if (released) store.announceQueued();
  await pullMemberships({ store, client });
}

type Snapshot = 'members' | 'orgs' | 'orgMembers' | 'profiles';

// A snapshot equal to the one held is no change: nothing is written and no view is told.
function replaceSnapshot<K extends Snapshot>(store: Store, key: K, settle: (held: AppState[K]) => AppState[K]): void {
  const held = store.getState()[key];
  const next = settle(held);
  if (next !== held) store.setState({ [key]: next });
}

// Membership pulls overlap (a sync's and a sharing action's), and their
// answers can come back out of order: a snapshot read before a change must not
// replace one read after it. Counted per store.
const membershipPulls = new WeakMap<object, { started: number; applied: number }>();

/** Replaces the membership, organisation and profile snapshots; a failed query leaves its part. Never raises. */
export async function pullMemberships({ store, client }: Pick<PullContext, 'store' | 'client'>): Promise<void> {
  const userId = store.getState().userId;
  const pulls = membershipPulls.get(store) ?? { started: 0, applied: 0 };
  membershipPulls.set(store, pulls);
  const ticket = ++pulls.started;
  const [members, orgs, orgMembers, profiles] = await Promise.all([
    queryRows(client, 'list_members', 'list_id,user_id,role'),
    queryRows(client, 'organizations', 'id,name,created_by'),
    queryRows(client, 'org_members', 'org_id,user_id,role'),
    queryRows(client, 'profiles', 'id,email,display_name,avatar_color'),
  ]);
  if (store.getState().userId !== userId || ticket < pulls.applied) return;
  pulls.applied = ticket;
  const byId = <T extends Row>(rows: readonly T[]) => Object.fromEntries(rows.map((row) => [row.id, row]));
  if (!members.error)
    replaceSnapshot(store, 'members', (h) => settleSequence(h, readObjectRows<ListMember>(members.data)));
  if (!orgs.error) replaceSnapshot(store, 'orgs', (h) => settleMap(h, byId(readRows<Organization>(orgs.data))));
  if (!orgMembers.error)
    replaceSnapshot(store, 'orgMembers', (h) => settleSequence(h, readObjectRows<OrgMember>(orgMembers.data)));
  if (!profiles.error) replaceSnapshot(store, 'profiles', (h) => settleMap(h, byId(readRows<Profile>(profiles.data))));
}
