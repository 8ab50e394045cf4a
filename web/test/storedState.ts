// The stored state of a signed-out store (as an object or its text), for
// browser tests that open the app on prepared data.
import { LocalUserId, type List, type Task } from '../store/types';
import { byId } from './records';

export function signedOutState(lists: List[], tasks: Task[], subtasks: Record<string, unknown> = {}) {
  return {
    userId: LocalUserId,
    lists: byId(...lists.map((l) => ({ ...l, owner_id: LocalUserId }))),
    tasks: byId(...tasks.map((t) => ({ ...t, created_by: LocalUserId }))),
    subtasks,
    members: [],
    profiles: {},
    orgs: {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    syncVersion: 2,
  };
}

export function signedOutStateText(lists: List[], tasks: Task[], subtasks: Record<string, unknown> = {}): string {
  return JSON.stringify(signedOutState(lists, tasks, subtasks));
}
