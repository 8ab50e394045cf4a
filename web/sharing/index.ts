// The collaboration operations over the page's backend client, store and sync
// engine, as module functions, so screens call them by name.
import { backendClient } from '../backend/client';
import { getState, newId } from '../store';
import { pullChanges, pullMemberships, requestSync } from '../sync';
import { CollaborationOps, type CollaborationClient } from './CollaborationOps';

export {
  AuditLogLimit,
  CollaborationOps,
  SignInToShare,
  type AuditEntry,
  type CollaborationClient,
  type CollaborationDeps,
  type Invite,
  type ListRole,
  type ShareResult,
} from './CollaborationOps';

let page: CollaborationOps | null = null;

function ops(): CollaborationOps {
  page ??= new CollaborationOps({
    client: backendClient as unknown as CollaborationClient,
    getState,
    newId,
    requestSync,
    pullMemberships,
    pullChanges,
  });
  return page;
}

export { requireBackend } from './requireBackend';
export const shareList: CollaborationOps['shareList'] = (...a) => ops().shareList(...a);
export const listInvites: CollaborationOps['listInvites'] = (...a) => ops().listInvites(...a);
export const cancelInvite: CollaborationOps['cancelInvite'] = (...a) => ops().cancelInvite(...a);
export const removeListMember: CollaborationOps['removeListMember'] = (...a) => ops().removeListMember(...a);
export const transferListOwnership: CollaborationOps['transferListOwnership'] = (...a) =>
  ops().transferListOwnership(...a);
export const createOrg: CollaborationOps['createOrg'] = (...a) => ops().createOrg(...a);
export const renameOrg: CollaborationOps['renameOrg'] = (...a) => ops().renameOrg(...a);
export const addOrgMember: CollaborationOps['addOrgMember'] = (...a) => ops().addOrgMember(...a);
export const removeOrgMember: CollaborationOps['removeOrgMember'] = (...a) => ops().removeOrgMember(...a);
export const loadAuditLog: CollaborationOps['loadAuditLog'] = (...a) => ops().loadAuditLog(...a);
