// The one application state: in memory, and as JSON text in local storage so
// that it survives restarts and is shared with other windows of the origin.
import { LocalUserId, type AppState, type OutboxEntry, type RecordMap, type StatePatch } from './types';

export const STATE_KEY = 'quillet.state.v1';

const RECORD_MAPS = ['lists', 'tasks', 'subtasks'] as const;
const OTHER_MAPS = ['profiles', 'orgs'] as const;
const SEQUENCES = ['members', 'orgMembers'] as const;
const TABLES = new Set(['lists', 'tasks', 'subtasks']);

type Listener = () => void;
type Loose = Record<string, unknown>;

let current: AppState | undefined;
let listeners: Listener[] = [];
let listening = false;
// The stored text this window last wrote or parsed, with its object, so an
// unchanged stored copy is merged without parsing it again.
let known: { text: string; obj: Loose } | null = null;
let saveFailing = false;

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

// --- storage access: the web view may refuse it (disabled, full); never throw.

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readStored(): string | null {
  try {
    return storage()?.getItem(STATE_KEY) ?? null;
  } catch {
    return null;
  }
}

function reportSaveFailure(err: unknown): void {
  if (saveFailing) return;
  saveFailing = true;
  console.warn(
    'could not save the local copy; changes are kept in memory and saved with the next change that succeeds',
    err,
  );
}

function writeStored(text: string): boolean {
  const s = storage();
  try {
    if (!s) throw new Error('local storage is not available');
    s.setItem(STATE_KEY, text);
    saveFailing = false;
    return true;
  } catch (err) {
    reportSaveFailure(err);
    return false;
  }
}

function removeStored(): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.removeItem(STATE_KEY);
    return true;
  } catch {
    return false;
  }
}

// --- reading stored text

function isObject(v: unknown): v is Loose {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function parseObject(text: string): Loose | null {
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : null;
  } catch {
    return null;
  }
}

function cleanMap(v: unknown): Loose | undefined {
  if (!isObject(v)) return undefined;
  for (const key in v) {
    if (!isObject(v[key])) {
      const out: Loose = {};
      for (const k in v) if (isObject(v[k])) out[k] = v[k];
      return out;
    }
  }
  return v;
}

function cleanSequence(v: unknown, ok: (e: unknown) => boolean): unknown[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.every(ok) ? v : v.filter(ok);
}

const isOutboxEntry = (e: unknown): boolean =>
  isObject(e) && typeof e.id === 'string' && typeof e.table === 'string' && TABLES.has(e.table);

/**
 * The well-formed fields of a stored object: a field of the wrong kind counts
 * as absent, and entries that are not records are left out. Unknown fields are
 * kept as stored; the memory-only flags never come from storage.
 */
function wellFormed(raw: Loose): Loose {
  const out: Loose = {};
  for (const key in raw) {
    const v = raw[key];
    let keep: unknown = v;
    switch (key) {
      case 'userId':
        keep = typeof v === 'string' ? v : undefined;
        break;
      case 'lists':
      case 'tasks':
      case 'subtasks':
      case 'profiles':
      case 'orgs':
        keep = cleanMap(v);
        break;
      case 'members':
      case 'orgMembers':
        keep = cleanSequence(v, isObject);
        break;
      case 'outbox':
        keep = cleanSequence(v, isOutboxEntry);
        break;
      case 'lastPull':
        keep = typeof v === 'string' || v === null ? v : undefined;
        break;
      case 'online':
      case 'syncing':
        keep = undefined;
        break;
    }
    if (keep !== undefined) out[key] = keep;
  }
  return out;
}

/** The stored copy as an object, from the cache when the text is the one last seen. */
function storedObject(text: string): Loose | null {
  if (known && known.text === text) return known.obj;
  const raw = parseObject(text);
  if (!raw) return null;
  const obj = wellFormed(raw);
  known = { text, obj };
  return obj;
}

/**
 * The stored state with the load rule applied, or the default state when
 * nothing readable is stored.
 */
export function loadState(): AppState {
  const text = readStored();
  if (!text) return defaultState();
  // Through the cache, so the first write after start-up merges this text
  // without parsing it again.
  const obj = storedObject(text);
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

// --- merging

function stamp(rec: unknown): string {
  const v = (rec as { updated_at?: unknown }).updated_at;
  return typeof v === 'string' ? v : '';
}

/**
 * B's records that A lacks, or whose `updated_at` text is strictly later than
 * A's, put into a copy of A; A itself when nothing is taken.
 */
export function mergeRecords<T>(a: RecordMap<T>, b: RecordMap<T> | undefined): RecordMap<T> {
  if (!b) return a;
  let out: Record<string, T> | null = null;
  for (const id of Object.keys(b)) {
    const rb = b[id];
    const ra = a[id];
    if (ra === rb || !isObject(rb)) continue;
    if (ra === undefined || stamp(ra) < stamp(rb)) {
      out ??= { ...a };
      out[id] = rb;
    }
  }
  return out ?? a;
}

function outboxKey(e: OutboxEntry): string {
  return `${e.table}\u0000${e.id}`;
}

function unionOutbox(a: readonly OutboxEntry[], b: readonly OutboxEntry[] | undefined): readonly OutboxEntry[] {
  if (!b || b.length === 0) return a;
  const have = new Set(a.map(outboxKey));
  const extra = b.filter((e) => !have.has(outboxKey(e)));
  return extra.length ? [...a, ...extra] : a;
}

/** The current state with the other's newer records and missing outbox entries. */
export function mergeStates(cur: AppState, other: Partial<AppState>): AppState {
  const lists = mergeRecords(cur.lists, other.lists);
  const tasks = mergeRecords(cur.tasks, other.tasks);
  const subtasks = mergeRecords(cur.subtasks, other.subtasks);
  const outbox = unionOutbox(cur.outbox, other.outbox);
  if (lists === cur.lists && tasks === cur.tasks && subtasks === cur.subtasks && outbox === cur.outbox) return cur;
  return { ...cur, lists, tasks, subtasks, outbox };
}

// --- the store

function ensure(): AppState {
  if (!current) initStore();
  return current!;
}

function notify(): void {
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
    if (!isObject(rec)) {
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
    const text = MAP_FIELDS.has(key) && isObject(value) ? serializeMap(value) : JSON.stringify(value);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}

function persist(state: AppState): void {
  const text = serializeState(state);
  if (writeStored(text)) {
    const { online: _online, syncing: _syncing, ...stored } = state;
    known = { text, obj: stored as Loose };
  }
}

function onStorage(e: StorageEvent): void {
  if (e.key !== STATE_KEY || !e.newValue) return;
  const s = storage();
  if (e.storageArea && s && e.storageArea !== s) return;
  const obj = storedObject(e.newValue);
  if (!obj || typeof obj.userId !== 'string') return;
  const state = ensure();
  if (obj.userId !== state.userId) {
    current = { ...state, ...(obj as Partial<AppState>), online: state.online, syncing: state.syncing };
  } else {
    current = mergeStates(state, obj as Partial<AppState>);
  }
  notify();
}

/**
 * Loads the stored state into memory and starts listening for other windows'
 * writes (the listener is registered once). Page start-up calls it; the store
 * also calls it on first use.
 */
export function initStore(): void {
  known = null;
  current = loadState();
  if (!listening && typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    window.addEventListener('storage', onStorage);
    listening = true;
  }
}

/** The current state, for reading only. */
export function getState(): AppState {
  return ensure();
}

/**
 * Puts the patch's fields in place, merges the stored copy of the same user
 * (unless replacing), saves the whole state and notifies every listener.
 */
export function setState(patch: StatePatch, replace = false): void {
  let next: AppState = { ...ensure(), ...patch };
  if (!replace) {
    const text = readStored();
    const other = text ? storedObject(text) : null;
    if (other && other.userId === next.userId) {
      const merged = mergeStates(next, other as Partial<AppState>);
      next = patch.outbox !== undefined && merged.outbox !== next.outbox ? { ...merged, outbox: next.outbox } : merged;
    }
  }
  current = next;
  persist(next);
  notify();
}

/** Calls the listener after every change; returns its unsubscribe. */
export function subscribeState(listener: Listener): () => void {
  const entry: Listener = () => listener();
  listeners = [...listeners, entry];
  return () => {
    listeners = listeners.filter((l) => l !== entry);
  };
}

/** Discards the stored state and starts again from the default state. */
export function resetStore(): void {
  ensure();
  const removed = removeStored();
  known = null;
  current = removed ? loadState() : defaultState();
  notify();
}

export function isLocalOnly(): boolean {
  return ensure().userId === LocalUserId;
}

/** The current time as YYYY-MM-DDTHH:MM:SS.sssZ. */
export function nowIso(): string {
  return new Date().toISOString();
}

/** A new random UUID (version 4). */
export function newId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  // randomUUID exists only in secure contexts; the bytes are the same kind.
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
