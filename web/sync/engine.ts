// The sync engine: one run at a time (push, then pull), the status flags the
// top bar shows, and the standing triggers. Handed the store it syncs, the
// backend client and a logger; it asks for a sync after every change that
// the store announces as queued.
import type { Clock } from '../store/ids';
import type { Store } from '../store/store';
import { BackendError, refusesSession } from './backendError';
import type { SyncClient, SyncLogger } from './client';
import { SyncMemory } from './memory';
import { pullChanges, pullMemberships } from './pull';
import { pushOutbox } from './push';

export const SyncIntervalMs = 60_000;

/** One sync's work; raises when the sync failed. */
export type SyncWork = () => Promise<void>;

export interface SyncEngineOptions {
  readonly store: Store;
  readonly client: SyncClient;
  readonly logger?: SyncLogger;
  /** The page's clock, for the pull stamp; the device's by default. */
  readonly clock?: Clock;
  /** The page, for its `online` event; none in a worker or a test without one. */
  readonly page?: Pick<EventTarget, 'addEventListener'> | null;
  /** Replaces the run's push and pull (tests of the run's own rules). */
  readonly work?: SyncWork;
  /**
   * Whether the page's sign-in lets the store sync now: not while the
   * service has refused it, nor while a sign-in as another user than the
   * store's is waiting for its answer. Always, when not given.
   */
  readonly signInAllows?: () => boolean;
  /** Told when a run ended because the service refused the page's sign-in. */
  readonly onSessionRefused?: () => void;
}

export class SyncEngine {
  readonly store: Store;
  readonly client: SyncClient;
  readonly logger: SyncLogger;
  readonly clock: Clock;
  readonly memory = new SyncMemory();
  private readonly page: Pick<EventTarget, 'addEventListener'> | null;
  private readonly work: SyncWork;
  private readonly signInAllows: () => boolean;
  private readonly onSessionRefused: () => void;
  // The run in progress: the engine's one lock.
  private runningSync: Promise<void> | null = null;
  private triggersSetUp = false;

  constructor(options: SyncEngineOptions) {
    this.store = options.store;
    this.client = options.client;
    this.logger = options.logger ?? console;
    this.clock = options.clock ?? (() => Date.now());
    this.page = options.page ?? null;
    this.work = options.work ?? (() => this.syncOnce());
    this.signInAllows = options.signInAllows ?? (() => true);
    this.onSessionRefused = options.onSessionRefused ?? (() => undefined);
    this.store.onQueued(() => void this.requestSync());
  }

  private async syncOnce(): Promise<void> {
    await this.pushOutbox();
    await this.pullChanges();
  }

  pushOutbox(): Promise<void> {
    return pushOutbox(this);
  }

  pullChanges(full = false): Promise<void> {
    return pullChanges(this, full);
  }

  pullMemberships(): Promise<void> {
    return pullMemberships(this);
  }

  private async runOnce(): Promise<void> {
    this.store.setState({ syncing: true });
    try {
      await this.work();
      this.store.setState({ online: true });
    } catch (error) {
      this.logger.warn('sync failed', error);
      this.store.setState({ online: false });
      if (error instanceof BackendError && refusesSession(error)) this.onSessionRefused();
    } finally {
      this.runningSync = null;
      this.store.setState({ syncing: false });
    }
  }

  /**
   * Completes when the sync run started for this request has ended; never
   * fails. Requests made during a run are chained, not merged: each waits for
   * the run before it and then gets a run of its own, in request order. The
   * signed-out store never syncs.
   */
  async requestSync(): Promise<void> {
    if (!this.maySync()) return;
    if (this.runningSync) {
      await this.runningSync;
      return this.requestSync();
    }
    // The lock is taken before the run starts, so a listener woken by the run's
    // first state change already finds it.
    this.runningSync = Promise.resolve().then(() => this.runOnce());
    return this.runningSync;
  }

  private maySync(): boolean {
    return !this.store.isLocalOnly() && this.signInAllows();
  }

  /**
   * The standing triggers of a signed-in page: every change event on the
   * realtime channel and every join of it, the browser coming back online
   * and a timer each request a sync. Set up once per engine and never removed; while signed out the
   * requests they make return at once.
   */
  setUpSyncTriggers(): void {
    if (this.triggersSetUp) return;
    this.triggersSetUp = true;
    const request = () => void this.requestSync();
    // Every join pulls, the first one too: a change made after the sign-in's
    // pull read its table but before the channel joined reaches no event, and
    // a rejoin follows an interrupted change feed. Without this such a change
    // waits for the minute's timer.
    this.client
      .channel('quillet')
      .on('postgres_changes', { event: '*', schema: 'public' }, request)
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') request();
      });
    this.page?.addEventListener('online', request);
    setInterval(request, SyncIntervalMs);
  }
}
