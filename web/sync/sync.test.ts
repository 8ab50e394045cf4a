import { afterEach, describe, expect, it, vi } from 'vitest';
import { RecordOperations, Store, notedChanges, type AppState, type List, type Subtask, type Task } from '../store';
import { MemoryStorage } from '../store/memoryStorage';
import { SyncEngine, type SyncEngineOptions } from './engine';
import { BatchEntries } from './push';
import { FakeBackend } from './testing/fakeBackend';
import { OTHER_USER, USER, byId, listRecord, queued, stepRecord, taskRecord } from '../test/records';

const T0 = '2024-06-10T08:00:00.000Z';
const T1 = '2024-06-10T09:00:00.000Z';
const FETCH_FAILED = { message: 'TypeError: fetch failed', code: '' };
const OTHER = OTHER_USER;

const list = (id: string, fields: Partial<List> = {}) => listRecord(id, { updated_at: T0, ...fields });
const task = (id: string, list_id: string, fields: Partial<Task> = {}) =>
  taskRecord(id, { list_id, position: -1, updated_at: T0, ...fields });
const step = (id: string, task_id: string, fields: Partial<Subtask> = {}) =>
  stepRecord(id, { task_id, updated_at: T0, ...fields });

// Every test gets its own page: a store over its own memory storage, a fake
// server behind a client double, and an engine with empty memory.
function setup(
  state: Partial<AppState> = {},
  options: Pick<SyncEngineOptions, 'work' | 'clock' | 'signInAllows' | 'onSessionRefused'> & {
    page?: EventTarget;
  } = {},
) {
  const server = new FakeBackend();
  const storage = new MemoryStorage();
  const store = new Store(storage);
  const records = new RecordOperations(store);
  const warn = vi.fn();
  const sync = new SyncEngine({ store, client: server.client(), logger: { warn }, ...options });
  store.setState({ userId: USER, ...state });
  return { server, storage, store, records, sync, warn };
}

const selects = (server: FakeBackend) => server.log.filter((r) => r.op === 'select');
const pushes = (server: FakeBackend) => server.calls().filter((c) => !c.startsWith('select'));

afterEach(() => {
  vi.useRealTimers();
});

describe('requestSync', () => {
  it('does nothing for the signed-out store', async () => {
    const runner = vi.fn(async () => undefined);
    const { store, sync, server } = setup({}, { work: runner });
    store.reset();
    await sync.requestSync();
    expect(runner).not.toHaveBeenCalled();
    expect(server.log).toEqual([]);
    expect(store.getState()).toMatchObject({ syncing: false, online: false });
  });

  it.each([
    [false, 0],
    [true, 1],
  ])('runs only while the sign-in allows it (%s)', async (allows, runs) => {
    const runner = vi.fn(async () => undefined);
    const { sync } = setup({}, { work: runner, signInAllows: () => allows });
    await sync.requestSync();
    expect(runner).toHaveBeenCalledTimes(runs);
  });

  it('chains each request made during a run into a run of its own, in order', async () => {
    const release: Array<() => void> = [];
    let active = 0;
    let overlapped = false;
    const { store, sync } = setup(
      {},
      {
        work: () =>
          new Promise<void>((resolve) => {
            overlapped ||= active > 0;
            active++;
            release.push(() => {
              active--;
              resolve();
            });
          }),
      },
    );
    const done: string[] = [];
    const track = (name: string) => sync.requestSync().then(() => done.push(name));
    const flush = () => new Promise((r) => setTimeout(r, 0));

    const first = track('first');
    await flush();
    const second = track('second');
    const third = track('third');
    await flush();
    expect(release).toHaveLength(1);
    expect(store.getState().syncing).toBe(true);

    release[0]();
    await first;
    await flush();
    expect(done).toEqual(['first']);
    expect(release).toHaveLength(2);

    release[1]();
    await second;
    await flush();
    expect(done).toEqual(['first', 'second']);
    expect(release).toHaveLength(3);

    release[2]();
    await third;
    expect(done).toEqual(['first', 'second', 'third']);
    expect(overlapped).toBe(false);
    expect(store.getState().syncing).toBe(false);
  });

  it.each([
    ['succeeds', async () => undefined, true],
    [
      'fails',
      async () => {
        throw new Error('boom');
      },
      false,
    ],
  ])('sets the flags when the run %s and always completes', async (_name, work, online) => {
    const { store, sync, warn } = setup({ online: !online }, { work });
    await expect(sync.requestSync()).resolves.toBeUndefined();
    expect(store.getState()).toMatchObject({ online, syncing: false });
    expect(warn.mock.calls.some(([text]) => text === 'sync failed')).toBe(!online);
  });
});

describe('push', () => {
  it('sends lists, then tasks, then steps, each in queue order; a new record is inserted, a known one updated', async () => {
    const { server, store, sync } = setup({
      lists: byId(list('L')),
      tasks: byId(task('A', 'L'), task('B', 'L')),
      subtasks: byId(step('S', 'A')),
      outbox: queued('tasks A', 'lists L', 'subtasks S', 'tasks B'),
    });
    server.table('tasks').push({ ...task('B', 'L'), title: 'old' });
    await sync.requestSync();
    expect(pushes(server)).toEqual([
      'update lists L',
      'insert lists L',
      'update tasks A',
      'insert tasks A',
      'update tasks B',
      'update subtasks S',
      'insert subtasks S',
    ]);
    const updateB = server.log.find((r) => r.op === 'update' && r.id === 'B')!;
    expect(Object.keys(updateB.body!)).toEqual(Object.keys(task('B', 'L')).filter((k) => k !== 'id'));
    expect(server.table('tasks').find((r) => r.id === 'B')!.title).toBe('B');
    expect(store.getState()).toMatchObject({ outbox: [], online: true, syncing: false });
  });

  it('writes the outbox once per batch of entries, and the stored copy keeps every entry not yet sent', async () => {
    // Two full batches and a rest.
    const ids = Array.from({ length: 2 * BatchEntries + 50 }, (_, i) => `T${i}`);
    // A clock that stands still: batches close by their number of entries only.
    const { server, storage, store, sync } = setup(
      {
        lists: byId(list('L')),
        tasks: byId(...ids.map((id) => task(id, 'L'))),
        outbox: queued(...ids.map((id) => `tasks ${id}`)),
      },
      { clock: () => 0 },
    );
    server.table('tasks').push(...ids.map((id) => task(id, 'L')));
    let outboxWrites = 0;
    const setState = store.setState.bind(store);
    store.setState = (patch, replace) => {
      if (patch.outbox) outboxWrites++;
      setState(patch, replace);
    };
    // What a page loaded at this moment (after a crash) would find queued.
    // Parsed again only when the stored copy changed: parsing it per request made the test slow.
    const lost: string[] = [];
    let read = '';
    let stored = new Set<string>();
    server.during = (req) => {
      const text = storage.getItem('quillet.state.v1')!;
      if (text !== read) {
        read = text;
        stored = new Set((JSON.parse(text).outbox as { id: string }[]).map((e) => e.id));
      }
      lost.push(...ids.slice(ids.indexOf(req.id!)).filter((id) => !stored.has(id)));
    };
    await sync.pushOutbox();
    expect(lost).toEqual([]);
    expect(server.calls()).toEqual(ids.map((id) => `update tasks ${id}`));
    expect(outboxWrites).toBe(3);
    expect(store.getState().outbox).toEqual([]);
  });

  it('lets an entry whose record is gone leave without a request', async () => {
    const { server, store, sync } = setup({ outbox: queued('tasks gone') });
    await sync.requestSync();
    expect(pushes(server)).toEqual([]);
    expect(store.getState().outbox).toEqual([]);
  });

  it('keeps the entry of a record changed during its push, and the next run sends the newer version', async () => {
    const { server, store, records, sync } = setup({
      lists: byId(list('L')),
      tasks: byId(task('A', 'L')),
      outbox: queued('tasks A'),
    });
    server.table('lists').push(list('L'));
    let outboxDuringPull: unknown = null;
    server.during = (req) => {
      if (req.op === 'update' && req.id === 'A' && req.body!.title === 'A') records.updateTask('A', { title: 'newer' });
      if (req.op === 'select' && req.table === 'tasks' && outboxDuringPull === null)
        outboxDuringPull = store.getState().outbox;
    };
    await sync.requestSync();
    await vi.waitFor(() => expect(pushes(server)).toHaveLength(3));
    await sync.requestSync();

    // The insert stored the whole record: only the title is still this device's change.
    expect(outboxDuringPull).toEqual([{ table: 'tasks', id: 'A', changed: { title: 'A' } }]);
    expect(pushes(server)).toEqual(['update tasks A', 'insert tasks A', 'update tasks A']);
    expect(server.log.filter((r) => r.op === 'update').map((r) => r.body!.title)).toEqual(['A', 'newer']);
    expect(Object.keys(server.log.filter((r) => r.op === 'update')[1].body!)).toEqual(['title', 'updated_at']);
    // The pull between the two pushes returned the old row; the queued local version stayed.
    expect(store.getState().tasks.A.title).toBe('newer');
    expect(store.getState().outbox).toEqual([]);
  });

  it.each([
    [
      'a row-level security message',
      { message: 'new row violates row-level security policy for table "lists"', code: '42501' },
    ],
    ['Row-Level Security in another letter case, any code', { message: 'ROW-LEVEL SECURITY refused', code: '' }],
    ['a unique violation', { message: 'duplicate key', code: '23505' }],
    ['an exception raised on the server', { message: 'not allowed', code: 'P0001' }],
    ['a foreign-key violation', { message: 'no such list', code: '23503' }],
  ])('drops a change rejected with %s and makes the pull of the same run complete', async (_name, error) => {
    const { server, store, sync, warn } = setup({
      lists: byId(list('L1')),
      tasks: byId(task('T1', 'L1')),
      outbox: queued('lists L1', 'tasks T1'),
      lastPull: T0,
    });
    server.failWith = (req) => (req.op === 'insert' && req.id === 'L1' ? error : undefined);
    await sync.requestSync();

    expect(warn).toHaveBeenCalledWith('change rejected by server', { table: 'lists', id: 'L1' }, error.message);
    expect(pushes(server)).toEqual(['update lists L1', 'insert lists L1', 'update tasks T1', 'insert tasks T1']);
    expect(selects(server).every((r) => r.after === undefined)).toBe(true);
    // Rejected and not returned by the server: dropped by the complete pull.
    expect(store.getState().lists).toEqual({});
    expect(store.getState()).toMatchObject({ outbox: [], online: true, syncing: false });
  });

  it.each([
    ['a failed connection', FETCH_FAILED],
    ['a refusal that names no row-level security', { message: 'permission denied for table tasks', code: '42501' }],
    ['an expired sign-in', { message: 'JWT expired', code: 'PGRST303' }],
  ])('stops the push at the entry that fails with %s', async (_name, error) => {
    const { server, store, sync, warn } = setup({
      lists: byId(list('L1')),
      tasks: byId(task('T1', 'L1'), task('T2', 'L1')),
      outbox: queued('tasks T1', 'lists L1', 'tasks T2'),
    });
    server.failWith = (req) => (req.id === 'T1' ? error : undefined);
    await sync.requestSync();

    expect(server.calls()).toEqual(['update lists L1', 'insert lists L1', 'update tasks T1']);
    expect(store.getState()).toMatchObject({ outbox: queued('tasks T1', 'tasks T2'), online: false, syncing: false });
    expect(warn.mock.calls.map(([text]) => text)).toEqual(['sync failed']);
  });

  it.each([
    [
      'a row-level security refusal of a request made without a sign-in',
      { message: 'new row violates row-level security policy for table "tasks"', code: '42501', status: 401 },
    ],
    ['a token whose session has ended', { message: 'JWT session ended', code: 'PGRST301', status: 401 }],
    ['a session the service no longer has', { message: 'Session not found', code: 'session_not_found', status: 403 }],
    [
      'an account that is gone',
      { message: 'This account no longer exists. Sign in again.', code: '42501', status: 403 },
    ],
  ])('keeps every change when the service refuses the sign-in with %s, and says so', async (_name, error) => {
    const refused = vi.fn();
    const { server, store, sync, warn } = setup(
      { lists: byId(list('L1')), tasks: byId(task('T1', 'L1')), outbox: queued('tasks T1') },
      { onSessionRefused: refused },
    );
    server.failWith = () => error;
    await sync.requestSync();
    expect(store.getState()).toMatchObject({ outbox: queued('tasks T1'), online: false });
    expect([warn.mock.calls.map(([text]) => text), refused.mock.calls.length]).toEqual([['sync failed'], 1]);
  });

  it('refuses no sign-in for a failure of another kind', async () => {
    const refused = vi.fn();
    const { server, sync } = setup(
      { lists: byId(list('L1')), outbox: queued('lists L1') },
      { onSessionRefused: refused },
    );
    server.failWith = () => FETCH_FAILED;
    await sync.requestSync();
    expect(refused).not.toHaveBeenCalled();
  });

  it('keeps the third to fifth of five entries when the connection fails at the third', async () => {
    const ids = ['T1', 'T2', 'T3', 'T4', 'T5'];
    const { server, store, sync } = setup({
      lists: byId(list('L')),
      tasks: byId(...ids.map((id) => task(id, 'L'))),
      outbox: queued(...ids.map((id) => `tasks ${id}`)),
    });
    server.table('tasks').push(...ids.map((id) => task(id, 'L')));
    server.failWith = (req) => (req.id === 'T3' ? FETCH_FAILED : undefined);
    await sync.requestSync();
    expect(server.calls()).toEqual(['update tasks T1', 'update tasks T2', 'update tasks T3']);
    expect(store.getState()).toMatchObject({
      outbox: queued('tasks T3', 'tasks T4', 'tasks T5'),
      online: false,
      syncing: false,
    });
  });
});

describe('push of the fields changed on this device', () => {
  type Page = ReturnType<typeof setup>;
  // What the service holds at the start: task A as this device last had it.
  const served = task('A', 'L', { title: 'Tickets', notes: 'old' });
  const elsewhere = (server: FakeBackend, fields: Partial<Task>) =>
    Object.assign(
      server.table('tasks').find((r) => r.id === 'A')!,
      fields,
    );

  it.each<{
    name: string;
    outbox?: ReturnType<typeof queued>;
    server?: Partial<Task> | null;
    act: (page: Page) => void | Promise<void>;
    bodies: string[][];
    row: Partial<Task>;
  }>([
    {
      name: "one field changed: that field and updated_at, another's change of another field stays",
      act: ({ server, records }) => {
        elsewhere(server, { title: 'Tickets for the train' });
        records.updateTask('A', { completed_at: T1 });
      },
      bodies: [['completed_at', 'updated_at']],
      row: { title: 'Tickets for the train', completed_at: T1 },
    },
    {
      name: 'an edit of another field leaves a deletion made elsewhere',
      act: ({ server, records }) => {
        elsewhere(server, { deleted_at: T1 });
        records.updateTask('A', { notes: 'new' });
      },
      bodies: [['notes', 'updated_at']],
      row: { notes: 'new', deleted_at: T1 },
    },
    {
      name: 'a field changed and back again is no change',
      act: ({ server, records }) => {
        elsewhere(server, { title: 'Renamed elsewhere' });
        records.updateTask('A', { title: 'Typo' });
        records.updateTask('A', { title: 'Tickets', important: true });
      },
      bodies: [['important', 'updated_at']],
      row: { title: 'Renamed elsewhere', important: true },
    },
    {
      name: 'changed again while its update is on its way: the next push sends the new change only',
      act: ({ server, records }) => {
        records.updateTask('A', { title: 'Mine' });
        let first = true;
        server.during = (req) => {
          if (first && req.op === 'update' && req.body!.title === 'Mine') records.updateTask('A', { notes: 'new' });
          if (req.op === 'update') first = false;
          // Someone renames it after this device's rename was stored.
          if (req.op === 'select' && req.table === 'tasks') elsewhere(server, { title: 'Theirs' });
        };
      },
      bodies: [
        ['title', 'updated_at'],
        ['notes', 'updated_at'],
      ],
      row: { title: 'Theirs', notes: 'new' },
    },
    {
      name: 'changed again after a push that failed: both changes go',
      act: async ({ server, records, sync }) => {
        server.failWith = () => FETCH_FAILED;
        records.updateTask('A', { title: 'Mine' });
        await sync.requestSync();
        server.failWith = () => undefined;
        server.log = [];
        records.updateTask('A', { notes: 'new' });
      },
      bodies: [['title', 'notes', 'updated_at']],
      row: { title: 'Mine', notes: 'new' },
    },
    {
      name: 'an entry stored without changed fields sends every field',
      outbox: queued('tasks A'),
      act: ({ server }) => void elsewhere(server, { deleted_at: T1 }),
      bodies: [Object.keys(served).filter((k) => k !== 'id')],
      row: { deleted_at: null },
    },
    {
      name: 'a record the service lacks is inserted whole',
      server: null,
      act: ({ records }) => records.updateTask('A', { notes: 'new' }),
      bodies: [['notes', 'updated_at'], Object.keys(served)],
      row: { title: 'Tickets', notes: 'new', list_id: 'L' },
    },
  ])('$name', async ({ outbox = [], server: row = {}, act, bodies, row: expected }) => {
    const page = setup({ lists: byId(list('L')), tasks: byId(served), outbox });
    const { server, store, sync } = page;
    server.table('lists').push(list('L'));
    if (row) server.table('tasks').push({ ...served, ...row });
    await act(page);
    await sync.requestSync();
    await sync.requestSync();
    const sent = server.log.filter((r) => r.op !== 'select' && r.table === 'tasks');
    expect(sent.map((r) => Object.keys(r.body!))).toEqual(bodies);
    expect(server.table('tasks').find((r) => r.id === 'A')).toMatchObject(expected);
    expect(store.getState().outbox).toEqual([]);
  });
});

describe('the default list a take-over holds back', () => {
  const held = { table: 'lists' as const, id: 'D', held: true as const };

  it.each<{
    name: string;
    account: List[];
    act?: (records: RecordOperations, server: FakeBackend) => void;
    sent: string[];
  }>([
    { name: 'is dropped unsent when the account has a list of its own', account: [list('L')], sent: [] },
    { name: 'is sent when the account has no list', account: [], sent: ['update lists D', 'insert lists D'] },
    {
      name: "is sent when the account has only a deleted list and another's",
      account: [list('L', { deleted_at: T0 }), list('S', { owner_id: OTHER })],
      sent: ['update lists D', 'insert lists D'],
    },
    {
      name: 'is sent with a task added to it, the list first',
      account: [list('L')],
      act: (records) => void records.createTask('D', 'Milk'),
      sent: ['update lists D', 'insert lists D', 'update tasks', 'insert tasks'],
    },
    {
      name: 'is sent with a task added to it while the first pull is under way',
      account: [list('L')],
      act: (records, server) => {
        let added = false;
        server.during = (req) => {
          if (added || req.op !== 'select' || req.table !== 'lists') return;
          added = true;
          records.createTask('D', 'Milk');
        };
      },
      sent: ['update lists D', 'insert lists D', 'update tasks', 'insert tasks'],
    },
    {
      name: 'is sent once renamed',
      account: [list('L')],
      act: (records) => records.updateList('D', { name: 'Home' }),
      sent: ['update lists D', 'insert lists D'],
    },
  ])('$name', async ({ account, act, sent }) => {
    const { server, store, records, sync, warn } = setup({
      lists: byId(list('D', { name: 'Tasks' })),
      outbox: [held],
      lastPull: null,
    });
    server.table('lists').push(...account);
    act?.(records, server);
    await sync.requestSync();
    await sync.requestSync();
    expect(pushes(server).map((c) => c.replace(/ [0-9a-f-]{36}$/, ''))).toEqual(sent);
    expect('D' in store.getState().lists).toBe(sent.length > 0);
    expect(store.getState().outbox).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('incremental pull', () => {
  it('asks for rows changed after the last pull minus ten minutes and stamps the moment before its queries', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-06-10T09:00:00.000Z'));
    const { server, store, sync } = setup({ lastPull: T0 });
    server.during = () => {
      vi.setSystemTime(new Date('2024-06-10T09:00:05.000Z'));
    };
    await sync.pullChanges();
    const bounds = Object.fromEntries(selects(server).map((r) => [r.table, r.after]));
    expect(bounds).toEqual({
      lists: '2024-06-10T07:50:00.000Z',
      tasks: '2024-06-10T07:50:00.000Z',
      subtasks: '2024-06-10T07:50:00.000Z',
      list_members: undefined,
      organizations: undefined,
      org_members: undefined,
      profiles: undefined,
    });
    expect(store.getState().lastPull).toBe('2024-06-10T09:00:00.000Z');
  });

  it("stamps the pull with the service's time when the page's clock runs ahead of it", async () => {
    const { server, store, sync } = setup({ lastPull: T0 }, { clock: () => Date.parse('2024-06-10T09:20:00.000Z') });
    server.serviceTime = '2024-06-10T09:00:00.000Z';
    await sync.pullChanges();
    expect(store.getState().lastPull).toBe('2024-06-10T09:00:00.000Z');
  });

  it('puts the server row in place of a local one, keeps queued and server-less local records, and adds new rows last', async () => {
    const { server, store, sync } = setup({
      lists: byId(list('L')),
      tasks: byId(task('local', 'L'), task('known', 'L'), task('queued', 'L')),
      outbox: queued('tasks queued'),
      lastPull: T0,
    });
    server
      .table('tasks')
      .push(
        task('known', 'L', { title: 'server', updated_at: '2024-06-10T08:30:00.000Z' }),
        task('queued', 'L', { title: 'server', updated_at: '2024-06-10T08:30:00.000Z' }),
        task('new', 'L', { updated_at: '2024-06-10T08:30:00.000Z' }),
      );
    await sync.pullChanges();
    const { tasks, outbox } = store.getState();
    expect(Object.keys(tasks)).toEqual(['local', 'known', 'queued', 'new']);
    expect([tasks.known.title, tasks.queued.title]).toEqual(['server', 'queued']);
    expect(outbox).toEqual(queued('tasks queued'));
  });

  it('reads the answers as stored records are read: rows that are not records are left out', async () => {
    const { server, store, sync } = setup({ lastPull: T0 });
    const later = '2024-06-10T08:30:00.000Z';
    server.table('tasks').push(task('T', 'L', { updated_at: later }), { title: 'no id', updated_at: later });
    server.table('organizations').push({ id: 'O', name: 'Org', created_by: USER }, { name: 'no id' });
    await sync.pullChanges();
    expect(Object.keys(store.getState().tasks)).toEqual(['T']);
    expect(Object.keys(store.getState().orgs)).toEqual(['O']);
  });

  it("takes a server row stamped before this page's own last write of the record (a fast page clock)", async () => {
    // This page wrote the list 20 minutes ahead of the service's clock; the
    // service then handed the list over and stamped it with its own time.
    const { server, storage, store, sync } = setup({
      lists: byId(list('L', { updated_at: '2024-06-10T08:20:00.000Z' })),
      lastPull: T0,
    });
    server.table('lists').push(list('L', { owner_id: OTHER, updated_at: '2024-06-10T08:01:00.000Z' }));
    await sync.pullChanges();
    for (const copy of [store.getState(), JSON.parse(storage.getItem('quillet.state.v1')!)]) {
      expect(copy.lists.L.owner_id).toBe(OTHER);
    }
  });

  it('fetches every row without a last pull and drops no local record', async () => {
    const { server, store, sync } = setup({ lists: byId(list('mine'), list('theirs', { owner_id: OTHER })) });
    server.table('lists').push(list('server', { updated_at: '2000-01-01T00:00:00.000Z' }));
    await sync.pullChanges();
    expect(selects(server).every((r) => r.after === undefined)).toBe(true);
    expect(Object.keys(store.getState().lists)).toEqual(['mine', 'theirs', 'server']);
    expect(store.getState().outbox).toEqual([]);
  });

  it.each([
    ['lists', false],
    ['tasks', false],
    ['subtasks', true],
  ])('when the %s query fails, applies the answers only if it was the steps query', async (failing, applied) => {
    const { server, store, sync } = setup({ subtasks: byId(step('S', 'T')), lastPull: T0 });
    server.table('lists').push(list('L', { updated_at: '2024-06-10T09:00:00.000Z' }));
    server.failWith = (req) => (req.table === failing ? FETCH_FAILED : undefined);
    await sync.requestSync();
    const state = store.getState();
    expect('L' in state.lists).toBe(applied);
    expect(state.lastPull !== T0).toBe(applied);
    expect(state.online).toBe(applied);
    expect(Object.keys(state.subtasks)).toEqual(['S']);
  });

  it('asks nothing for the signed-out store, as after a sign-out during a run', async () => {
    const { server, store, sync } = setup();
    store.reset();
    await sync.pullChanges();
    expect(server.log).toEqual([]);
    expect(store.getState().lastPull).toBeNull();
  });

  it('discards answers that arrive after the store went to another user', async () => {
    const { server, store, sync } = setup({ lastPull: T0 });
    server.table('lists').push(list('L', { updated_at: '2024-06-10T09:00:00.000Z' }));
    server.during = (req) => {
      if (req.table === 'lists') store.reset();
    };
    await sync.pullChanges();
    expect(store.getState()).toMatchObject({ lists: {}, lastPull: null, members: [] });
  });
});

describe('complete pull', () => {
  it('queues again the own records the server lacks, in the order steps, lists, tasks, and the push sends them in table order', async () => {
    const { server, store, sync } = setup({
      lists: byId(list('L0'), list('L1')),
      tasks: byId(task('T1', 'L0'), task('T2', 'L1')),
      subtasks: byId(step('S1', 'T2'), step('S2', 'T2')),
      outbox: queued('tasks T1'),
      lastPull: T0,
    });
    server.table('lists').push(list('L0'));
    await sync.pullChanges(true);
    expect(store.getState().outbox).toEqual(queued('tasks T1', 'subtasks S1', 'subtasks S2', 'lists L1', 'tasks T2'));

    server.log = [];
    await sync.requestSync();
    expect(pushes(server).filter((c) => c.startsWith('update'))).toEqual([
      'update lists L1',
      'update tasks T1',
      'update tasks T2',
      'update subtasks S1',
      'update subtasks S2',
    ]);
  });

  it('drops what the server no longer gives unless it is queued, and a pending task whose list is dropped', async () => {
    const { server, store, sync } = setup({
      lists: byId(list('theirs', { owner_id: OTHER }), list('shared', { owner_id: OTHER })),
      tasks: byId(
        task('mine-in-theirs', 'theirs'),
        task('queued-in-theirs', 'theirs'),
        task('queued-in-shared', 'shared', { title: 'local' }),
        task('other-in-shared', 'shared', { created_by: OTHER }),
      ),
      subtasks: byId(step('plain', 'mine-in-theirs'), step('queued-step', 'mine-in-theirs')),
      outbox: queued('tasks queued-in-theirs', 'tasks queued-in-shared', 'subtasks queued-step'),
    });
    server.table('lists').push(list('shared', { owner_id: OTHER, name: 'server' }));
    server.table('tasks').push(task('queued-in-shared', 'shared', { title: 'server' }));
    await sync.pullChanges(true);
    const state = store.getState();
    expect(Object.keys(state.lists)).toEqual(['shared']);
    expect(state.lists.shared.name).toBe('server');
    expect(Object.keys(state.tasks)).toEqual(['queued-in-shared']);
    expect(state.tasks['queued-in-shared'].title).toBe('local');
    expect(Object.keys(state.subtasks)).toEqual(['queued-step']);
    expect(state.outbox).toEqual(queued('tasks queued-in-theirs', 'tasks queued-in-shared', 'subtasks queued-step'));
  });

  it.each([
    ['an incremental pull merges it in', false, true],
    ['a complete pull replaces without it', true, false],
  ])('a list another window stored but this one never merged: %s', async (_name, full, present) => {
    const { storage, store, sync } = setup({ lists: byId(list('mine')), lastPull: T0 });
    const stored = JSON.parse(storage.getItem('quillet.state.v1')!);
    stored.lists.other = list('other');
    storage.setItem('quillet.state.v1', JSON.stringify(stored));
    await sync.pullChanges(full);
    expect('other' in store.getState().lists).toBe(present);
  });

  it('keeps local steps without queueing them again when the steps query fails', async () => {
    const { server, store, sync } = setup({
      lists: byId(list('L')),
      tasks: byId(task('T', 'L')),
      subtasks: byId(step('S', 'T'), step('orphan', 'gone')),
    });
    server.table('lists').push(list('L'));
    server.table('tasks').push(task('T', 'L'));
    server.failWith = (req) => (req.table === 'subtasks' ? FETCH_FAILED : undefined);
    await sync.pullChanges(true);
    expect(Object.keys(store.getState().subtasks)).toEqual(['S']);
    expect(store.getState().outbox).toEqual([]);
  });

  it('is asked for once by a rejection, even when that pull fails', async () => {
    const { server, sync } = setup({ lists: byId(list('L1')), outbox: queued('lists L1'), lastPull: T0 });
    server.failWith = (req) => {
      if (req.op === 'insert') return { message: 'duplicate key', code: '23505' };
      if (req.table === 'lists' && req.op === 'select' && server.log.filter((r) => r.op === 'select').length === 1)
        return FETCH_FAILED;
      return undefined;
    };
    await sync.requestSync();
    server.log = [];
    await sync.requestSync();
    expect(selects(server).find((r) => r.table === 'lists')!.after).toBeDefined();
  });
});

describe('membership snapshots', () => {
  it('replaces each snapshot whose query answered and leaves the one that failed', async () => {
    const { server, store, sync } = setup({
      profiles: byId({ id: USER, email: 'old@x', display_name: null, avatar_color: null }),
    });
    server.table('list_members').push({ list_id: 'L', user_id: OTHER, role: 'viewer', extra: 1 });
    server.table('organizations').push({ id: 'O', name: 'Org', created_by: USER });
    server.table('org_members').push({ org_id: 'O', user_id: USER, role: 'owner' });
    server.failWith = (req) => (req.table === 'profiles' ? FETCH_FAILED : undefined);
    await sync.pullMemberships();
    const state = store.getState();
    expect(state.members).toEqual([{ list_id: 'L', user_id: OTHER, role: 'viewer' }]);
    expect(state.orgs).toEqual({ O: { id: 'O', name: 'Org', created_by: USER } });
    expect(state.orgMembers).toEqual([{ org_id: 'O', user_id: USER, role: 'owner' }]);
    expect(state.profiles[USER].email).toBe('old@x');
  });

  it("keeps a later pull's snapshot when an earlier pull answers after it", async () => {
    const { server, store, sync } = setup();
    const owner = { org_id: 'O', user_id: USER, role: 'owner' };
    const added = { org_id: 'O', user_id: OTHER, role: 'member' };
    server.table('org_members').push(owner);
    // The first pull's query is under way while the member is added and a
    // second pull reads; it then answers what it read before the addition.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    server.during = (req) => {
      if (req.table !== 'org_members' || !first) return;
      first = false;
      return held;
    };
    const earlier = sync.pullMemberships();
    server.table('org_members').push(added);
    await sync.pullMemberships();
    expect(store.getState().orgMembers).toEqual([owner, added]);
    server.table('org_members').pop();
    release();
    await earlier;
    expect(store.getState().orgMembers).toEqual([owner, added]);
  });
});

describe('a pull of what the store already holds', () => {
  const profile = (id: string, email: string) => ({ id, email, display_name: null, avatar_color: null });
  const held = (): Partial<AppState> => ({
    lists: byId(list('L')),
    tasks: byId(task('A', 'L'), task('B', 'L')),
    subtasks: byId(step('S', 'A')),
    members: [{ list_id: 'L', user_id: OTHER, role: 'viewer' }],
    profiles: byId(profile(USER, 'me@x'), profile(OTHER, 'them@x')),
    orgs: byId({ id: 'O', name: 'Org', created_by: USER }),
    orgMembers: [{ org_id: 'O', user_id: USER, role: 'owner' }],
    lastPull: T0,
  });
  // The server's copy of the held rows, as an answer's parsed JSON gives them.
  type Rows = Record<string, Array<Record<string, unknown>>>;
  const serverRows = (state: AppState): Rows =>
    JSON.parse(
      JSON.stringify({
        lists: Object.values(state.lists),
        tasks: Object.values(state.tasks),
        subtasks: Object.values(state.subtasks),
        list_members: state.members,
        profiles: Object.values(state.profiles),
        organizations: Object.values(state.orgs),
        org_members: state.orgMembers,
      }),
    );
  const serve = (server: FakeBackend, rows: Rows) => {
    for (const [table, list] of Object.entries(rows)) server.table(table).push(...list);
  };
  const fields = ['lists', 'tasks', 'subtasks', 'members', 'profiles', 'orgs', 'orgMembers', 'outbox'] as const;
  type Field = (typeof fields)[number];
  const later = '2024-06-10T08:05:00.000Z';

  interface Case {
    name: string;
    full?: boolean;
    /** Changes the server's copy of the held rows. */
    change?: (rows: Rows) => void;
    replaced: Field[];
    /** Ids whose records are new objects afterwards, by map. */
    renewed?: Partial<Record<'tasks' | 'profiles', string[]>>;
    saves: number;
  }

  const cases: Case[] = [
    { name: 'nothing changed: nothing saved, no view told', replaced: [], saves: 0 },
    { name: 'nothing changed, in a complete pull (written in replace mode)', full: true, replaced: [], saves: 1 },
    {
      name: 'one task changed among unchanged ones: that record alone is replaced, in the one write',
      change: (rows) => Object.assign(rows.tasks[1], { title: 'server', updated_at: later }),
      replaced: ['tasks'],
      renewed: { tasks: ['B'] },
      saves: 1,
    },
    {
      name: 'one task changed, in a complete pull',
      full: true,
      change: (rows) => Object.assign(rows.tasks[1], { title: 'server', updated_at: later }),
      replaced: ['tasks'],
      renewed: { tasks: ['B'] },
      saves: 1,
    },
    {
      name: 'one profile changed: that snapshot alone is replaced, keeping the unchanged profile',
      change: (rows) => Object.assign(rows.profiles[1], { display_name: 'Them' }),
      replaced: ['profiles'],
      renewed: { profiles: [OTHER] },
      saves: 1,
    },
    {
      name: 'a member added',
      change: (rows) => rows.list_members.push({ list_id: 'L', user_id: USER, role: 'editor' }),
      replaced: ['members'],
      saves: 1,
    },
  ];

  it.each(cases)('$name', async (c) => {
    const { server, storage, store, sync } = setup(held());
    const state = store.getState();
    const rows = serverRows(state);
    c.change?.(rows);
    serve(server, rows);
    const setItem = vi.spyOn(storage, 'setItem');
    let told = 0;
    store.subscribe(() => told++);

    await sync.pullChanges(c.full);

    const after = store.getState();
    const replaced = fields.filter((f) => after[f] !== state[f]);
    expect(replaced).toEqual(c.replaced);
    for (const map of ['tasks', 'profiles'] as const) {
      const renewed = Object.keys(after[map]).filter((id) => after[map][id] !== state[map][id]);
      expect(renewed).toEqual(c.renewed?.[map] ?? []);
    }
    if (c.renewed?.tasks && !c.full) expect(notedChanges(state.tasks, after.tasks)).toEqual(c.renewed.tasks);
    expect(after.lastPull).not.toBe(T0);
    expect(setItem).toHaveBeenCalledTimes(c.saves);
    expect(told).toBe(c.saves);
    // The stamp alone waits for the next save.
    const { online: _o, syncing: _s, ...stored } = after;
    expect(JSON.parse(storage.getItem('quillet.state.v1')!)).toEqual({
      ...stored,
      lastPull: c.saves ? after.lastPull : T0,
    });
  });

  it('saves the stamp of a pull that changed nothing with the next change, not with the flags', async () => {
    const { server, storage, store, sync, records } = setup(held());
    serve(server, serverRows(store.getState()));
    await sync.pullChanges();
    const stamp = store.getState().lastPull;
    const storedPull = () => JSON.parse(storage.getItem('quillet.state.v1')!).lastPull;
    store.setState({ syncing: true });
    expect(stamp).not.toBe(T0);
    expect(storedPull()).toBe(T0);
    records.createList('New');
    expect(storedPull()).toBe(stamp);
  });

  it('in a run with nothing to push and nothing new, saves nothing and tells the views of the flags only', async () => {
    let now = Date.parse(T0);
    const { storage, store, sync } = setup(held(), { clock: () => (now += 1000) });
    await sync.requestSync();
    const before = store.getState();
    const setItem = vi.spyOn(storage, 'setItem');
    const seen: Array<Pick<AppState, 'syncing' | 'lastPull'>> = [];
    store.subscribe(() => seen.push({ syncing: store.getState().syncing, lastPull: store.getState().lastPull }));
    await sync.requestSync();
    expect(setItem).not.toHaveBeenCalled();
    expect(seen.map((s) => [s.syncing, s.lastPull === before.lastPull])).toEqual([
      [true, true],
      [false, false],
    ]);
    expect(store.getState()).toMatchObject({ online: true, tasks: before.tasks, members: before.members });
  });
});

describe('standing triggers', () => {
  it('are set up once per page and each requests a sync', async () => {
    vi.useFakeTimers();
    const page = new EventTarget();
    const runner = vi.fn(async () => undefined);
    const { server, sync } = setup({}, { work: runner, page });
    sync.setUpSyncTriggers();
    sync.setUpSyncTriggers();
    expect(server.channels).toEqual(['quillet']);
    expect(server.realtime).toHaveLength(1);

    server.realtime[0]();
    await vi.advanceTimersByTimeAsync(0);
    page.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(runner).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(runner).toHaveBeenCalledTimes(3);
  });

  it('pull on every join of the channel, the first one included, and on no other status', async () => {
    vi.useRealTimers();
    const runner = vi.fn(async () => undefined);
    const { server, sync } = setup({}, { work: runner });
    sync.setUpSyncTriggers();
    const [status] = server.joinStatus;
    // The first join comes after the sign-in's pull: what changed in between reached no event.
    status('SUBSCRIBED');
    await vi.waitFor(() => expect(runner).toHaveBeenCalledTimes(1));
    status('CHANNEL_ERROR');
    status('TIMED_OUT');
    status('CLOSED');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(runner).toHaveBeenCalledTimes(1);
    status('SUBSCRIBED');
    await vi.waitFor(() => expect(runner).toHaveBeenCalledTimes(2));
  });
});
