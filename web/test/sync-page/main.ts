// Test-only page: the store, the record operations, the sync engine and the
// backend client as the app builds them, handed to the test to wire up
// against a service of its choosing.
import { createBackendClient } from '../../backend/createBackendClient';
import { RecordOperations, Store, newId, nowIso } from '../../store';
import { SyncEngine } from '../../sync/engine';
import { sampleRecords } from '../records';

const probe = { createBackendClient, RecordOperations, Store, SyncEngine, newId, nowIso, sampleRecords };
export type SyncProbe = typeof probe;

(window as unknown as { quillet: SyncProbe }).quillet = probe;
document.title = 'ready';
