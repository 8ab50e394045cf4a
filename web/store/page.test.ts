// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  LocalUserId,
  STATE_KEY,
  getState,
  initStore,
  isLocalOnly,
  loadState,
  mergeRecords,
  newId,
  nowIso,
  resetStore,
  setState,
  storedCopyUnreadable,
  subscribeState,
  UNREADABLE_STATE_KEY,
  admitStateOfUsers,
  defaultState,
  onStateResetElsewhere,
  type AppState,
} from './index';
import { freshStore, storedState } from './testing';
import { OTHER_USER, USER, taskRecord } from '../test/records';

const T = (id: string, updated_at: string, title = id) => taskRecord(id, { title, updated_at });
const T1 = '2024-06-10T08:00:00.000Z';
const T2 = '2024-06-10T09:00:00.000Z';

function stored(fields: Record<string, unknown>) {
  return {
    userId: USER,
    lists: {},
    tasks: {},
    members: [],
    profiles: {},
    outbox: [],
    lastPull: null,
    syncVersion: 2,
    ...fields,
  };
}

function writeFromOtherWindow(value: unknown): void {
  localStorage.setItem(STATE_KEY, JSON.stringify(value));
}

function storageEvent(newValue: string | null, key: string | null = STATE_KEY): void {
  window.dispatchEvent(new StorageEvent('storage', { key, newValue, storageArea: localStorage }));
}

afterEach(() => vi.restoreAllMocks());

describe('loading', () => {
  it.each([
    ['nothing stored', undefined],
    ['an empty text', ''],
    ['JSON null', 'null'],
    ['a number', '42'],
    ['a text', '"quillet"'],
    ['a boolean', 'true'],
    ['an array', '[1,2]'],
    ['text that is not JSON', '{"userId":'],
  ])('%s gives the default state', (_, value) => {
    freshStore(value);
    const s = getState();
    expect(s).toEqual({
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
    });
    expect('syncVersion' in s).toBe(false);
    expect(isLocalOnly()).toBe(true);
  });

  it.each([
    ['version 1', { syncVersion: 1 }, null],
    ['no version', { syncVersion: undefined }, null],
    ['version "2" as text', { syncVersion: '2' }, null],
    ['version 2', { syncVersion: 2 }, T1],
  ])('a stored state with %s', (_, fields, lastPull) => {
    const text = JSON.stringify(stored({ lastPull: T1, ...fields }));
    freshStore(text);
    expect(getState().lastPull).toBe(lastPull);
    expect(getState().syncVersion).toBe(2);
    // Not written back until the next change.
    expect(localStorage.getItem(STATE_KEY)).toBe(text);
  });

  it('fills missing orgs, orgMembers and subtasks, keeps stored ones and the flags off', () => {
    freshStore({ ...stored({}), online: true, syncing: true });
    expect(getState()).toMatchObject({ orgs: {}, orgMembers: [], subtasks: {}, online: false, syncing: false });
    const step = { id: 's1', task_id: 't1', updated_at: T1 };
    freshStore(stored({ subtasks: { s1: step } }));
    expect(getState().subtasks).toEqual({ s1: step });
  });

  it('treats malformed fields as missing and drops entries that are not records', () => {
    freshStore(
      stored({
        userId: 7,
        lists: [],
        tasks: { a: T('a', T1), b: null, c: 'x' },
        members: 'none',
        outbox: [
          { table: 'tasks', id: 'a' },
          { table: 'users', id: 'u' },
          null,
          { table: 'lists' },
          // Changed fields that are no map send every field; a hold that is not true holds nothing.
          { table: 'tasks', id: 'b', changed: ['title'], held: 1 },
          { table: 'tasks', id: 'c', changed: { title: 'old' }, held: true },
        ],
      }),
    );
    const s = getState();
    expect(s.userId).toBe(LocalUserId);
    expect(s.lists).toEqual({});
    expect(Object.keys(s.tasks)).toEqual(['a']);
    expect(s.members).toEqual([]);
    expect(s.outbox).toEqual([
      { table: 'tasks', id: 'a' },
      { table: 'tasks', id: 'b' },
      { table: 'tasks', id: 'c', changed: { title: 'old' }, held: true },
    ]);
  });

  it('the first change after a default start writes no syncVersion; the next load sets it', () => {
    freshStore();
    setState({ lastPull: T1 });
    expect(storedState()).not.toHaveProperty('syncVersion');
    expect(storedState()).not.toHaveProperty('online');
    initStore();
    expect(getState()).toMatchObject({ lastPull: null, syncVersion: 2 });
    setState({});
    expect(storedState()).toMatchObject({ lastPull: null, syncVersion: 2 });
  });
});

describe('a stored copy that cannot be read', () => {
  const aside = () =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith(UNREADABLE_STATE_KEY))
      .sort()
      .map((k) => localStorage.getItem(k));

  it.each([
    ['cut in the middle', '{"userId":"u","tasks":{"a":{"id":"a","ti'],
    ['not an object', '[1,2]'],
    ['binary garbage', '\u0000\u00ff\u0013PK'],
  ])('%s is kept aside before the first change overwrites it', (_, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    freshStore(text);
    expect(storedCopyUnreadable()).toBe(true);
    setState({ lastPull: T1 });
    expect(storedState().lastPull).toBe(T1);
    expect(aside()).toEqual([text]);
    // A later start with the same copy kept aside adds nothing.
    localStorage.setItem(STATE_KEY, text);
    initStore();
    expect(aside()).toEqual([text]);
  });

  it('keeps an earlier copy kept aside, and the next one beside it', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    freshStore('{"first":');
    localStorage.setItem(STATE_KEY, '{"second":');
    initStore();
    expect(aside()).toEqual(['{"first":', '{"second":']);
  });

  it('a readable or empty copy is not reported', () => {
    freshStore(JSON.stringify(stored({})));
    expect(storedCopyUnreadable()).toBe(false);
    freshStore(undefined);
    expect(storedCopyUnreadable()).toBe(false);
    expect(aside()).toEqual([]);
  });
});

describe('setState merges the stored copy of the same user', () => {
  beforeEach(() => freshStore(stored({ tasks: { a: T('a', T1, 'mine'), b: T('b', T1) } })));

  it.each([
    ['a later stored version wins', T2, 'theirs'],
    ['an equal stored version keeps memory', T1, 'mine'],
    ['an earlier stored version keeps memory', '2024-06-10T07:00:00.000Z', 'mine'],
  ])('%s', (_, stamp, title) => {
    writeFromOtherWindow(stored({ tasks: { a: T('a', stamp, 'theirs') } }));
    setState({ lastPull: T2 });
    expect(getState().tasks.a.title).toBe(title);
    expect(storedState().tasks!.a.title).toBe(title);
  });

  it('adds records only the stored copy has at the end and never removes one', () => {
    writeFromOtherWindow(stored({ tasks: { c: T('c', T1), a: T('a', T1) } }));
    setState({});
    expect(Object.keys(getState().tasks)).toEqual(['a', 'b', 'c']);
    expect(Object.keys(storedState().tasks!)).toEqual(['a', 'b', 'c']);
  });

  it('keeps the outbox of the patch exactly, and unites outboxes otherwise', () => {
    writeFromOtherWindow(
      stored({
        outbox: [
          { table: 'tasks', id: 'x' },
          { table: 'lists', id: 'y' },
        ],
      }),
    );
    setState({ outbox: [{ table: 'lists', id: 'y' }] });
    expect(getState().outbox).toEqual([{ table: 'lists', id: 'y' }]);

    writeFromOtherWindow(
      stored({
        outbox: [
          { table: 'tasks', id: 'x' },
          { table: 'lists', id: 'y' },
        ],
      }),
    );
    setState({ syncing: true });
    expect(getState().outbox).toEqual([
      { table: 'lists', id: 'y' },
      { table: 'tasks', id: 'x' },
    ]);
    expect(storedState().outbox).toEqual([
      { table: 'lists', id: 'y' },
      { table: 'tasks', id: 'x' },
    ]);
  });

  it.each([
    ['of another user', JSON.stringify(stored({ userId: OTHER_USER, tasks: { z: T('z', T2) } }))],
    ['unreadable', '{"tasks":'],
    ['not an object', '[]'],
  ])('does not merge a stored copy %s and replaces it', (_, text) => {
    localStorage.setItem(STATE_KEY, text);
    setState({});
    expect(Object.keys(getState().tasks)).toEqual(['a', 'b']);
    expect(storedState().userId).toBe(USER);
  });

  it('does not merge when replacing', () => {
    writeFromOtherWindow(stored({ tasks: { z: T('z', T2) } }));
    setState({ tasks: { a: T('a', T1) } }, true);
    expect(Object.keys(storedState().tasks!)).toEqual(['a']);
  });

  it('keeps map identities when the stored copy brings nothing new', () => {
    const before = getState();
    setState({ syncing: true });
    setState({ syncing: false });
    expect(getState().tasks).toBe(before.tasks);
    expect(getState().outbox).toBe(before.outbox);
  });

  it('takes a later version that another window wrote after this window’s last write', () => {
    setState({});
    const mine = localStorage.getItem(STATE_KEY)!;
    writeFromOtherWindow({ ...JSON.parse(mine), tasks: { ...JSON.parse(mine).tasks, b: T('b', T2, 'newer') } });
    setState({});
    expect(getState().tasks.b.title).toBe('newer');
  });
});

describe('the stored text', () => {
  const plain = (st: AppState) => {
    const { online: _o, syncing: _s, ...rest } = st;
    return JSON.stringify(rest);
  };

  it('is the plain JSON of the stored fields, also when records are reused across writes', () => {
    freshStore(stored({ lastPull: T1, extra_field: { kept: true } }));
    const a = T('a', T1, 'quote " and \u2028 and ü');
    setState({
      tasks: { a, b: T('b', T1) },
      profiles: { p: { id: 'p', email: 'e', display_name: null, avatar_color: null } },
    });
    expect(localStorage.getItem(STATE_KEY)).toBe(plain(getState()));
    // The same record object under another key, and a reused map.
    setState({ tasks: { b: T('b', T2), moved: a }, subtasks: getState().subtasks });
    expect(localStorage.getItem(STATE_KEY)).toBe(plain(getState()));
    expect(JSON.parse(localStorage.getItem(STATE_KEY)!).tasks.moved.title).toBe(a.title);
  });
});

describe('mergeRecords', () => {
  it('compares updated_at as text and keeps A when nothing is taken', () => {
    const a = { x: T('x', T1), y: T('y', T2) };
    expect(mergeRecords(a, { x: T('x', T1, 'same') })).toBe(a);
    expect(mergeRecords(a, undefined)).toBe(a);
    const merged = mergeRecords(a, { z: T('z', T1), y: T('y', '2024-06-10T10:00:00.000Z', 'later') });
    expect(Object.keys(merged)).toEqual(['x', 'y', 'z']);
    expect(merged.y.title).toBe('later');
    expect(a.y.title).toBe('y');
  });
});

describe('another window’s write', () => {
  beforeEach(() => freshStore(stored({ tasks: { a: T('a', T1, 'mine') }, outbox: [{ table: 'tasks', id: 'a' }] })));

  it('of the same user merges records and outbox without writing', () => {
    const calls = vi.fn();
    const off = subscribeState(calls);
    const before = localStorage.getItem(STATE_KEY);
    storageEvent(
      JSON.stringify(
        stored({
          tasks: { a: T('a', T2, 'theirs'), b: T('b', T1) },
          outbox: [{ table: 'tasks', id: 'b' }],
          lastPull: T2,
        }),
      ),
    );
    off();
    expect(getState().tasks.a.title).toBe('theirs');
    expect(Object.keys(getState().tasks)).toEqual(['a', 'b']);
    expect(getState().outbox).toEqual([
      { table: 'tasks', id: 'a' },
      { table: 'tasks', id: 'b' },
    ]);
    expect(getState().lastPull).toBeNull();
    expect(localStorage.getItem(STATE_KEY)).toBe(before);
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['fields changed in either', { title: 'A' }, { notes: null, title: 'B' }, { notes: null, title: 'A' }],
    ['every field when this one sends every field', undefined, { notes: null }, undefined],
    ['every field when the other sends every field', { title: 'A' }, undefined, undefined],
  ])('of the same user joins the entries of one record: %s', (_, mine, theirs, joined) => {
    freshStore(stored({ tasks: { a: T('a', T1) }, outbox: [{ table: 'tasks', id: 'a', changed: mine }] }));
    storageEvent(
      JSON.stringify(stored({ tasks: { a: T('a', T2) }, outbox: [{ table: 'tasks', id: 'a', changed: theirs }] })),
    );
    expect(getState().outbox).toEqual([{ table: 'tasks', id: 'a', ...(joined && { changed: joined }) }]);
  });

  it('of another user takes over its stored fields but not the memory flags', () => {
    setState({ online: true });
    storageEvent(JSON.stringify({ userId: OTHER_USER, lists: {}, tasks: {}, outbox: [], lastPull: T2, online: false }));
    expect(getState()).toMatchObject({ userId: OTHER_USER, tasks: {}, outbox: [], lastPull: T2, online: true });
  });

  it.each([
    ['a removed key', null, STATE_KEY],
    ['a cleared storage', null, null],
  ])('after %s (another window signed out) starts again from the default state without writing', (_, value, key) => {
    freshStore(stored({ tasks: { a: T('a', T1) } }));
    const before = localStorage.getItem(STATE_KEY);
    const calls = vi.fn();
    const off = onStateResetElsewhere(calls);
    storageEvent(value, key);
    off();
    expect(getState()).toEqual(defaultState());
    expect([localStorage.getItem(STATE_KEY), calls.mock.calls.length]).toEqual([before, 1]);
  });

  it('of a user into the signed-out store is taken only while that user is signed in on the origin', () => {
    const theirs = stored({ userId: OTHER_USER, tasks: { a: T('a', T1) } });
    for (const [signedIn, taken] of [
      [null, false],
      [USER, false],
      [OTHER_USER, true],
    ] as const) {
      freshStore();
      setState({ lists: {} });
      admitStateOfUsers((userId) => userId === signedIn);
      writeFromOtherWindow(theirs);
      storageEvent(JSON.stringify(theirs));
      // Refused, this window's signed-out state goes back into the storage.
      const users = [getState().userId, storedState().userId];
      expect([signedIn, ...users]).toEqual([
        signedIn,
        ...(taken ? [OTHER_USER, OTHER_USER] : [LocalUserId, LocalUserId]),
      ]);
    }
    admitStateOfUsers(() => true);
  });

  it.each([
    ['another key', JSON.stringify(stored({ tasks: {} })), 'quillet.lang'],
    ['unreadable text', '{"userId"', STATE_KEY],
    ['a value without a user', JSON.stringify({ tasks: {} }), STATE_KEY],
  ])('ignores %s', (_, value, key) => {
    const before = getState();
    storageEvent(value, key);
    expect(getState()).toBe(before);
  });
});

describe('resetStore', () => {
  it('removes the key, returns to the default state and notifies once', () => {
    freshStore(stored({ tasks: { a: T('a', T1) } }));
    setState({ online: true });
    const calls = vi.fn();
    const off = subscribeState(calls);
    resetStore();
    off();
    expect(localStorage.getItem(STATE_KEY)).toBeNull();
    expect(getState()).toMatchObject({ userId: LocalUserId, tasks: {}, online: false, syncing: false });
    expect(calls).toHaveBeenCalledTimes(1);
  });
});

describe('when storage refuses the text', () => {
  it('keeps working in memory, warns once, and saves everything once storage works again', () => {
    freshStore(stored({}));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => setState({ tasks: { a: T('a', T1) } })).not.toThrow();
    expect(() => setState({ tasks: { ...getState().tasks, b: T('b', T1) } })).not.toThrow();
    expect(Object.keys(getState().tasks)).toEqual(['a', 'b']);
    expect(warn).toHaveBeenCalledTimes(1);

    setItem.mockRestore();
    setState({ lastPull: T2 });
    expect(Object.keys(storedState().tasks!)).toEqual(['a', 'b']);
  });

  it('works when local storage cannot be reached at all', () => {
    freshStore(stored({ tasks: { a: T('a', T1) } }));
    const before = localStorage.getItem(STATE_KEY);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const getter = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => setState({ tasks: { ...getState().tasks, b: T('b', T1) } })).not.toThrow();
    expect(Object.keys(getState().tasks)).toEqual(['a', 'b']);
    expect(() => resetStore()).not.toThrow();
    expect(getState().tasks).toEqual({});
    getter.mockRestore();
    expect(localStorage.getItem(STATE_KEY)).toBe(before);
  });
});

describe('listeners', () => {
  it('are called after every change in the order they subscribed, until unsubscribed', () => {
    freshStore();
    const order: string[] = [];
    const offA = subscribeState(() => order.push('a'));
    const offB = subscribeState(() => order.push('b'));
    setState({ syncing: true });
    offA();
    setState({ syncing: false });
    offB();
    setState({ syncing: true });
    expect(order).toEqual(['a', 'b', 'b']);
  });

  it('a failing listener does not keep the others from running', () => {
    freshStore();
    vi.useFakeTimers();
    const later = vi.fn();
    const offA = subscribeState(() => {
      throw new Error('view broke');
    });
    const offB = subscribeState(later);
    setState({ syncing: true });
    offA();
    offB();
    expect(later).toHaveBeenCalledTimes(1);
    expect(() => vi.runAllTimers()).toThrow('view broke');
    vi.useRealTimers();
  });
});

describe('ids and times', () => {
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it('nowIso is 24 characters of UTC with milliseconds', () => {
    vi.useFakeTimers({ now: new Date('2024-06-10T08:00:00.007Z') });
    expect(nowIso()).toBe('2024-06-10T08:00:00.007Z');
    vi.useRealTimers();
  });

  it('newId is a random v4 UUID, also without randomUUID', () => {
    const ids = new Set(Array.from({ length: 50 }, newId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID_V4);
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(newId()).toMatch(UUID_V4);
    } finally {
      delete (crypto as { randomUUID?: unknown }).randomUUID;
    }
  });
});

describe('loadState', () => {
  it('reads storage without replacing the state in memory', () => {
    freshStore(stored({}));
    writeFromOtherWindow(stored({ userId: OTHER_USER }));
    expect(loadState().userId).toBe(OTHER_USER);
    expect(getState().userId).toBe(USER);
  });
});
