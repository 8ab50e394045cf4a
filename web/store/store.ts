// The one application state: in memory, and as JSON text in the storage the
// store is handed (the web view's local storage, shared with the origin's
// other windows) so that it survives restarts.
import { isoAt, type Clock } from './ids';
import { mergeStates } from './merge';
import { parseObject, readStoredState, type Loose } from './reader';
import { spareChars } from './room';
import { LocalUserId, type AppState, type StatePatch } from './types';
import {
  LOSS_KEY,
  NoRecords,
  countTotal,
  noteText,
  readNote,
  unsavedCounts,
  type LossNote,
  type RecordCounts,
} from './unsaved';

export const STATE_KEY = 'quillet.state.v1';
/**
 * A stored copy that could not be read is kept under this key (or, when the
 * key holds another such copy already, under this key, "." and the time in
 * milliseconds) before anything overwrites it.
 */
export const UNREADABLE_STATE_KEY = 'quillet.state.v1.unreadable';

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
  // The state as the storage holds it, as far as this page knows, and when
  // this page last found it so: what differs from it exists only here.
  private stored: AppState;
  private storedAt: string;
  private unsaved: { current: AppState; stored: AppState; counts: RecordCounts } | null = null;
  // The note of what the last page could not save (shown until dismissed),
  // and the note's text in the storage as this page last read or wrote it.
  private lossNote: LossNote | null = null;
  private noteOnDisk: string | null = null;
  // The stored copy could not be read when the state was last loaded.
  private unreadable = false;
  private resetElsewhereListeners: Listener[] = [];
  // Whether a signed-out store may take over the state of the user that
  // another window wrote: only when that user is signed in on this origin.
  private admitsUser: (userId: string) => boolean = () => true;

  constructor(
    private readonly storage: StateStorage,
    private readonly logger: StoreLogger = console,
    private readonly clock: Clock = Date.now,
  ) {
    this.current = this.loadState();
    this.stored = this.current;
    this.storedAt = isoAt(this.clock());
    this.readLossNote();
  }

  // --- storage access: the storage may refuse (disabled, full); never throw.

  private readStored(): string | null {
    try {
      return this.storage.getItem(STATE_KEY);
    } catch {
      return null;
    }
  }

  private tryWrite(key: string, text: string): boolean {
    try {
      this.storage.setItem(key, text);
      return true;
    } catch {
      return false;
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
    if (!obj) {
      this.unreadable = true;
      this.keepUnreadable(text);
      return defaultState();
    }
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

  /** Whether the stored copy could not be read (it was kept aside and the state started empty). */
  storedCopyUnreadable(): boolean {
    return this.unreadable;
  }

  private keepUnreadable(text: string): void {
    try {
      const kept = this.storage.getItem(UNREADABLE_STATE_KEY);
      if (kept === text) return;
      this.storage.setItem(kept === null ? UNREADABLE_STATE_KEY : `${UNREADABLE_STATE_KEY}.${Date.now()}`, text);
      this.logger.warn(`the local copy could not be read; it was kept under "${UNREADABLE_STATE_KEY}"`);
    } catch (err) {
      this.logger.warn('the local copy could not be read, nor kept aside', err);
    }
  }

  /** Loads the stored state into memory again, as at page load. */
  reload(): void {
    this.unreadable = false;
    this.known = null;
    this.ownText = null;
    this.saved = null;
    this.current = this.loadState();
    this.stored = this.current;
    this.storedAt = isoAt(this.clock());
    this.readLossNote();
  }

  private readLossNote(): void {
    try {
      this.noteOnDisk = this.storage.getItem(LOSS_KEY);
    } catch {
      this.noteOnDisk = null;
    }
    this.lossNote = readNote(this.noteOnDisk);
    // Kept in place from the start, at its one length, for a save that fails
    // before any other has succeeded.
    if (this.noteOnDisk === null) this.writeNote(noteText(null));
  }

  /** Puts the note's text in place unless it is there already; a refusal leaves the old one. */
  private writeNote(text: string): void {
    if (text !== this.noteOnDisk && this.tryWrite(LOSS_KEY, text)) this.noteOnDisk = text;
  }

  /** The state (its stored fields) is in the storage now. */
  private noteSaved(state: AppState, text: string): void {
    const { online: _online, syncing: _syncing, ...stored } = state;
    this.known = { text, obj: stored as Loose };
    this.ownText = text;
    this.saved = state;
    this.stored = state;
    this.storedAt = isoAt(this.clock());
    // Kept in place, at its one length, for a save that fails later.
    this.writeNote(noteText(null));
  }

  /** The state could not be stored: the note says what a close now would lose. */
  private noteRefused(state: AppState): void {
    const counts = unsavedCounts(state, this.stored);
    this.writeNote(noteText(countTotal(counts) > 0 ? { since: this.storedAt, ...counts } : null));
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
    if (this.writeStored(text)) this.noteSaved(state, text);
    else this.noteRefused(state);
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
    const patched = this.patched(patch, replace);
    const storedIsOwn = patched.storedIsOwn;
    let next = patched.next;
    const changed = !sameFields(next, current, false);
    if (!changed) next = current;
    const wasFailing = this.saveFailing;
    if (!storedIsOwn || this.saved === null || !sameFields(next, this.saved, true)) this.persist(next);
    if (!changed && this.saveFailing === wasFailing) return;
    this.current = next;
    this.notify(this.listeners);
  }

  /** The patch put in place, with the stored copy of the same user merged in unless replacing. */
  private patched(patch: StatePatch, replace: boolean): { next: AppState; storedIsOwn: boolean } {
    let next: AppState = { ...this.current, ...patch };
    // Replacing never reads the stored text, so it cannot know it is its own.
    if (replace) return { next, storedIsOwn: false };
    const text = this.readStored();
    const storedIsOwn = this.isOwnText(text);
    const other = text && !storedIsOwn ? this.storedObject(text) : null;
    if (other && other.userId === next.userId) {
      const merged = mergeStates(next, other as Partial<AppState>);
      next = patch.outbox !== undefined && merged.outbox !== next.outbox ? { ...merged, outbox: next.outbox } : merged;
    }
    return { next, storedIsOwn };
  }

  /**
   * As `setState`, but only when the resulting state can be stored: when the
   * storage refuses it, nothing changes, in memory or stored, and the answer
   * is false.
   */
  setStateIfStored(patch: StatePatch): boolean {
    const { next } = this.patched(patch, false);
    const text = serializeState(next);
    if (!this.tryWrite(STATE_KEY, text)) return false;
    this.saveFailing = false;
    this.noteSaved(next, text);
    this.current = next;
    this.notify(this.listeners);
    return true;
  }

  /**
   * About how many characters the stored state may reach (`limit`, looked
   * for up to what the state in memory would take grown by `growth`), and how
   * many the state in memory takes (`used`). `wide`: counted for text with
   * characters outside Latin-1.
   */
  room(wide: boolean, growth: number): { limit: number; used: number } {
    const stored = this.readStored()?.length ?? 0;
    const used = serializeState(this.current).length;
    return { limit: stored + spareChars(this.storage, wide, used + growth - stored), used };
  }

  /** The lists, tasks and steps that exist only in this page: a close now loses them. */
  unsavedRecords(): RecordCounts {
    const { current, stored } = this;
    if (current === stored) return NoRecords;
    const cached = this.unsaved;
    if (cached && cached.current === current && cached.stored === stored) return cached.counts;
    const counts = unsavedCounts(current, stored);
    this.unsaved = { current, stored, counts: countTotal(counts) > 0 ? counts : NoRecords };
    return this.unsaved.counts;
  }

  /** What the last page here could not save before it closed, until dismissed. */
  lossAtLastClose(): LossNote | null {
    return this.lossNote;
  }

  dismissLossNote(): void {
    if (!this.lossNote) return;
    this.lossNote = null;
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
    // A removed key (or a cleared storage) is another window's reset: a
    // sign-out, which this window follows at once.
    if (key === null || (key === STATE_KEY && !newValue)) {
      this.resetInMemory();
      this.notify(this.resetElsewhereListeners);
      return;
    }
    if (key !== STATE_KEY || !newValue) return;
    const obj = this.storedObject(newValue);
    if (!obj || typeof obj.userId !== 'string') return;
    const state = this.current;
    if (obj.userId !== state.userId) {
      if (state.userId === LocalUserId && !this.admitsUser(obj.userId)) {
        // A window that has not yet heard of a sign-out wrote its user's
        // state back: that state is not taken over, and the signed-out state
        // goes back into the storage.
        this.persist(state);
        return;
      }
      this.current = { ...state, ...(obj as Partial<AppState>), online: state.online, syncing: state.syncing };
      this.stored = { ...this.stored, ...(obj as Partial<AppState>) };
    } else {
      this.current = mergeStates(state, obj as Partial<AppState>);
      // What came from the storage is there.
      this.stored = mergeStates(this.stored, obj as Partial<AppState>);
    }
    this.notify(this.listeners);
  }

  /**
   * Calls the listener after another window discarded the stored state (its
   * sign-out), once this store has started again from the default state.
   */
  onResetElsewhere(listener: Listener): () => void {
    const entry: Listener = () => listener();
    this.resetElsewhereListeners = [...this.resetElsewhereListeners, entry];
    return () => {
      this.resetElsewhereListeners = this.resetElsewhereListeners.filter((l) => l !== entry);
    };
  }

  /**
   * Sets which users' states a signed-out store takes over from another
   * window's write (by default every user's).
   */
  admitUsers(check: (userId: string) => boolean): void {
    this.admitsUser = check;
  }

  private resetInMemory(): void {
    this.known = null;
    this.ownText = null;
    this.current = defaultState();
    this.stored = this.current;
    // The absent key stands for the default state: a change of the flags
    // alone (a sync run that ends after a sign-out) writes nothing.
    this.saved = this.current;
    this.notify(this.listeners);
  }

  /** Discards the stored state and starts again from the default state. */
  reset(): void {
    if (this.removeStored()) {
      this.resetInMemory();
      return;
    }
    this.known = null;
    this.ownText = null;
    this.saved = null;
    this.current = defaultState();
    this.stored = this.current;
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
