// Page-life memory of the sync engine; never stored and not reset at sign-out.

/** Set by a rejected push: the next pull is complete and clears it. */
let completePullDue = false;

/** Records whose push the server rejected; a complete pull never queues them again. */
export const rejectedIds = new Set<string>();

export function markRejected(id: string): void {
  rejectedIds.add(id);
  completePullDue = true;
}

/** Reads and clears the complete-pull request. */
export function takeCompletePullDue(): boolean {
  const due = completePullDue;
  completePullDue = false;
  return due;
}
