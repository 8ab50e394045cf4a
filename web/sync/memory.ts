// Page-life memory of a sync engine; never stored and not reset at sign-out.
export class SyncMemory {
  /** Set by a rejected push: the next pull is complete and clears it. */
  private completePullDue = false;
  /** Records whose push the server rejected; a complete pull never queues them again. */
  readonly rejectedIds = new Set<string>();

  markRejected(id: string): void {
    this.rejectedIds.add(id);
    this.completePullDue = true;
  }

  /** Reads and clears the complete-pull request. */
  takeCompletePullDue(): boolean {
    const due = this.completePullDue;
    this.completePullDue = false;
    return due;
  }
}
