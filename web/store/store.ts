// The one application state: in memory, and as JSON text in the storage the
// store is handed (the web view's local storage, shared with the origin's
// other windows) so that it survives restarts.
import { mergeStates } from './merge';
import { parseObject, readStoredState, type Loose } from './reader';
import { LocalUserId, type AppState, type StatePatch } from './types';

export const STATE_KEY = 'quillet.state.v1';

/** The part of the web platform's Storage the store uses; any call may throw. */
export interface StateStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Where the store reports what it cannot do (a refused save). */
export interface StoreLogger {
  warn(message: string, ...details: unknown[]): void;
}

type Listener = () => void;

const RECORD_MAPS = ['lists', 'tasks', 'subtasks'] as const;
const OTHER_MAPS = ['profiles', 'orgs'] as const;
const SEQUENCES = ['members', 'orgMembers'] as const;

export function defaultState(): AppState {
  return {
    userId: LocalUserId,
    lists: {},
    tasks: {},
    subtasks: {},
    members: [],
    profiles: {},
    orgs: {},
    orgMembers: [],
    outbox: [],
    lastPull: null,
    online: false,
    syncing: false,
  };
}

// Serialising: records are values, so each record's JSON text (and each
// unchanged map's) is cached by object identity and reused on the next write.
// The result is exactly JSON.stringify of the state without its flags.
const entryText = new WeakMap<object, { key: string; text: string }>();
const mapText = new WeakMap<object, string>();
const MAP_FIELDS = new Set<string>([...RECORD_MAPS, ...OTHER_MAPS]);

function serializeMap(map: Loose): string {
  const cached = mapText.get(map);
  if (cached !== undefined) return cached;
  const parts: string[] = [];
  for (const key of Object.keys(map)) {
    const rec = map[key];
    if (typeof rec !== 'object' || rec === null) {
      const text = JSON.stringify(rec);
      if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
      continue;
    }
    let entry = entryText.get(rec);
    if (entry === undefined || entry.key !== key) {
      entry = { key, text: `${JSON.stringify(key)}:${JSON.stringify(rec)}` };
      entryText.set(rec, entry);
    }
    parts.push(entry.text);
  }
  const text = `{${parts.join(',')}}`;
  mapText.set(map, text);
  return text;
}

export function serializeState(state: AppState): string {
  const parts: string[] = [];
  for (const key of Object.keys(state)) {
    if (key === 'online' || key === 'syncing') continue;
    const value = (state as unknown as Loose)[key];
    const isMap = MAP_FIELDS.has(key) && typeof value === 'object' && value !== null && !Array.isArray(value);
    const text = isMap ? serializeMap(value as Loose) : JSON.stringify(value);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}

/** Whether the two states hold the very same values, field by field (the stored fields only, if asked). */
function sameFields(a: AppState, b: AppState, storedOnly: boolean): boolean {
  const ka = Object.keys(a) as Array<keyof AppState>;
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i];
    if (k !== kb[i]) return false;
    if (storedOnly && (k === 'online' || k === 'syncing')) continue;
    if (a[k] !== b[k]) return false;
  }
  return true;
}

export class Store {
  private current: AppState;
  private listeners: Listener[] = [];
  private queuedListeners: Listener[] = [];
  // The stored text this store last wrote or parsed, with its object, so an
  // unchanged stored copy is merged without parsing it again.
  private known: { text: string; obj: Loose } | null = null;
  // The text this store last wrote: everything in it is in memory already,
  // with any later change on top, so it is never merged back in.
  private ownText: string | null = null;
  // The state whose stored fields that text holds: a change of the
  // memory-only flags alone needs no save.
  private saved: AppState | null = null;
  private saveFailing = false;

  constructor(
    private readonly storage: StateStorage,
    private readonly logger: StoreLogger = console,
  ) {
    this.current = this.loadState();
  }

  // --- storage access: the storage may refuse (disabled, full); never throw.

  private readStored(): string | null {
    try {
      return this.storage.getItem(STATE_KEY);
    } catch {
      return null;
    }
  }

  private writeStored(text: string): boolean {
    try {
      this.storage.setItem(STATE_KEY, text);
      this.saveFailing = false;
      return true;
    } catch (err) {
      if (!this.saveFailing) {
        this.saveFailing = true;
        this.logger.warn(
          'could not save the local copy; changes are kept in memory and saved with the next change that succeeds',
          err,
        );
      }
      return false;
    }
  }

  private removeStored(): boolean {
    try {
      this.storage.removeItem(STATE_KEY);
      return true;
    } catch {
      return false;
    }
  }

  private isOwnText(text: string | null): boolean {
    if (text !== this.ownText) return false;
    // The storage hands out one string for the text it holds while that is
    // unchanged: kept, the next comparison is one of identity rather than of
    // every character.
    this.ownText = text;
    return true;
  }

  private storedIsOwn(): boolean {
    return this.isOwnText(this.readStored());
  }

  /** The stored copy as an object, from the cache when the text is the one last seen. */
  private storedObject(text: string): Loose | null {
    if (this.known && this.known.text === text) return this.known.obj;
    const raw = parseObject(text);
    if (!raw) return null;
    const obj = readStoredState(raw);
    this.known = { text, obj };
    return obj;
  }

  /**
   * The stored state with the load rule applied, or the default state when
   * nothing readable is stored. Does not replace the state in memory.
   */
  loadState(): AppState {
    const text = this.readStored();
    if (!text) return defaultState();
    // Through the cache, so the first write after start-up merges this text
    // without parsing it again.
    const obj = this.storedObject(text);
    if (!obj) return defaultState();
    const base = defaultState() as unknown as Loose;
    const loaded: Loose = { ...obj };
    if (loaded.syncVersion !== 2) {
      loaded.lastPull = null;
      loaded.syncVersion = 2;
    }
    // Fields the load rule fills (orgs, orgMembers, subtasks) and fields that are
    // missing or malformed take the default's empty value; the rest of the app
    // relies on them being present.
    for (const key of ['userId', ...RECORD_MAPS, ...OTHER_MAPS, ...SEQUENCES, 'outbox', 'lastPull']) {
      if (!(key in loaded)) loaded[key] = base[key];
    }
    loaded.online = false;
    loaded.syncing = false;
    return loaded as unknown as AppState;
  }

  /** Loads the stored state into memory again, as at page load. */
  reload(): void {
    this.known = null;
    this.ownText = null;
    this.saved = null;
    this.current = this.loadState();
  }

  private notify(listeners: readonly Listener[]): void {
    for (const listener of listeners) {
      try {
        listener();
      } catch (err) {
        // One failing view must not keep the others stale; the error still surfaces.
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  private persist(state: AppState): void {
    const text = serializeState(state);
    if (this.writeStored(text)) {
      const { online: _online, syncing: _syncing, ...stored } = state;
      this.known = { text, obj: stored as Loose };
      this.ownText = text;
      this.saved = state;
    }
  }

  /** The current state, for reading only. */
  getState(): AppState {
    return this.current;
  }

  /**
   * Puts the patch's fields in place, merges the stored copy of the same user
   * (unless replacing), saves the whole state and notifies every listener.
   * A patch that leaves every field as it was is no change: the state stays
   * the same object and no listener is called. The save is skipped while the
   * stored text is this store's own and holds the stored fields as they are.
   */
  setState(patch: StatePatch, replace = false): void {
    const current = this.current;
    let next: AppState = { ...current, ...patch };
    // Replacing never reads the stored text, so it cannot know it is its own.
    let storedIsOwn = false;
    if (!replace) {
      const text = this.readStored();
      storedIsOwn = this.isOwnText(text);
      const other = text && !storedIsOwn ? this.storedObject(text) : null;
      if (other && other.userId === next.userId) {
        const merged = mergeStates(next, other as Partial<AppState>);
        next =
          patch.outbox !== undefined && merged.outbox !== next.outbox ? { ...merged, outbox: next.outbox } : merged;
      }
    }
    const changed = !sameFields(next, current, false);
    if (!changed) next = current;
    const wasFailing = this.saveFailing;
    if (!storedIsOwn || this.saved === null || !sameFields(next, this.saved, true)) this.persist(next);
    if (!changed && this.saveFailing === wasFailing) return;
    this.current = next;
    this.notify(this.listeners);
  }

  /**
   * Moves the last pull's stamp forward in memory only, for a pull that
   * changed nothing else: no view shows it, and until the next save writes it
   * a restart only pulls from an earlier moment, which brings nothing the
   * server does not hold. No listener is called. Does nothing and answers
   * false unless the stored copy is the one this store last saved: another
   * window's copy is for the caller's `setState` to merge.
   */
  noteLastPull(stamp: string): boolean {
    const saved = this.saved;
    const current = this.current;
    if (saved === null || !sameFields(current, saved, true) || !this.storedIsOwn()) return false;
    this.current = { ...current, lastPull: stamp };
    // Counted as saved, so that a change of the flags alone still saves nothing.
    this.saved = { ...saved, lastPull: stamp };
    return true;
  }

  /** Calls the listener after every change; returns its unsubscribe. */
  subscribe(listener: Listener): () => void {
    const entry: Listener = () => listener();
    this.listeners = [...this.listeners, entry];
    return () => {
      this.listeners = this.listeners.filter((l) => l !== entry);
    };
  }

  /** Announces that a record change was saved and queued in the outbox. */
  announceQueued(): void {
    this.notify(this.queuedListeners);
  }

  /** Calls the listener after every queued record change; returns its unsubscribe. */
  onQueued(listener: Listener): () => void {
    const entry: Listener = () => listener();
    this.queuedListeners = [...this.queuedListeners, entry];
    return () => {
      this.queuedListeners = this.queuedListeners.filter((l) => l !== entry);
    };
  }

  /**
   * Another window of the origin wrote the storage (a `storage` event): its
   * state is merged in, or taken over when it is another user's. Nothing is
   * written; the next change here writes the result.
   */
  applyStorageEvent(key: string | null, newValue: string | null): void {
    if (key !== STATE_KEY || !newValue) return;
    const obj = this.storedObject(newValue);
    if (!obj || typeof obj.userId !== 'string') return;
    const state = this.current;
    if (obj.userId !== state.userId) {
      this.current = { ...state, ...(obj as Partial<AppState>), online: state.online, syncing: state.syncing };
    } else {
      this.current = mergeStates(state, obj as Partial<AppState>);
    }
    this.notify(this.listeners);
  }

  /** Discards the stored state and starts again from the default state. */
  reset(): void {
    const removed = this.removeStored();
    this.known = null;
    this.ownText = null;
    this.saved = null;
    this.current = removed ? this.loadState() : defaultState();
    this.notify(this.listeners);
  }

  /** True while the storage refuses the state: changes then live in memory only. */
  savesFailing(): boolean {
    return this.saveFailing;
  }

  isLocalOnly(): boolean {
    return this.current.userId === LocalUserId;
  }
}
