export type SyncStatus = { kind: 'syncing' } | { kind: 'online'; waiting: number } | { kind: 'offline' };

/** What the sync pill shows: a running sync wins, then the last result. */
export function syncStatusOf(syncing: boolean, online: boolean, waiting: number): SyncStatus {
  if (syncing) return { kind: 'syncing' };
  if (online) return { kind: 'online', waiting };
  return { kind: 'offline' };
}

export function syncStatusText(status: SyncStatus): string {
  switch (status.kind) {
    case 'syncing':
      return 'Syncing';
    case 'online':
      return status.waiting > 0 ? `${status.waiting} waiting` : 'Synced';
    case 'offline':
      return 'Offline';
  }
}
