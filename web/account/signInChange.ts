import {
  LocalUserId,
  untouchedDefaultList,
  type AppState,
  type OutboxEntry,
  type RecordMap,
  type StatePatch,
} from '../store';

export const ExpiredLinkNotice = 'This link has expired or was already used. Ask for a new one below.';

function reown<T extends object, K extends keyof T>(map: RecordMap<T>, field: K, userId: string): RecordMap<T> {
  const out: Record<string, T> = {};
  for (const [id, record] of Object.entries(map)) {
    // Records are values: only a changed one becomes a new object.
    out[id] = record[field] === LocalUserId ? { ...record, [field]: userId } : record;
  }
  return out;
}

/**
 * The one store change a sign-in makes, or null when the store already
 * belongs to `userId`. The signed-out store is taken over (its records become
 * the user's, `updated_at` untouched, everything queued lists → tasks →
 * steps, deleted records too); another user's store is emptied except for
 * the profiles. An untouched default list is held back until a pull shows
 * whether the account already has lists (the sync then drops or sends it).
 */
export function signInChange(state: AppState, userId: string): StatePatch | null {
  if (state.userId === userId) return null;
  if (state.userId === LocalUserId) {
    const held = untouchedDefaultList(state);
    const outbox: OutboxEntry[] = [
      ...Object.keys(state.lists).map((id) =>
        id === held ? { table: 'lists' as const, id, held: true as const } : { table: 'lists' as const, id },
      ),
      ...Object.keys(state.tasks).map((id) => ({ table: 'tasks' as const, id })),
      ...Object.keys(state.subtasks).map((id) => ({ table: 'subtasks' as const, id })),
    ];
    return {
      userId,
      lists: reown(state.lists, 'owner_id', userId),
      tasks: reown(state.tasks, 'created_by', userId),
      outbox,
      lastPull: null,
    };
  }
  return {
    userId,
    lists: {},
    tasks: {},
    subtasks: {},
    orgs: {},
    outbox: [],
    orgMembers: [],
    members: [],
    lastPull: null,
  };
}
