// Tables through the real client: the sync engine's pull and push, each
// refusal signal it knows, and bad input that must change nothing.
import { execFileSync, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, inject, it } from 'vitest';
import { jwtSign } from './jwt';
import {
  lockWaiters,
  newClient,
  psqlCommand,
  publishableKey,
  raw,
  signedInUser,
  startExtraGateway,
  type SignedIn,
} from './backend';

// Current times: the service stores its own time for a write stamped minutes in the past.
const base = Date.now();
const at = (ms: number) => new Date(base + ms).toISOString();

function listRow(owner: string, extra: Record<string, unknown> = {}) {
  return {
    id: randomUUID(),
    owner_id: owner,
    org_id: null,
    name: 'Groceries',
    color: null,
    icon: null,
    position: -1765533600000.5,
    updated_at: at(1),
    deleted_at: null,
    ...extra,
  };
}

function taskRow(listId: string, createdBy: string, extra: Record<string, unknown> = {}) {
  return {
    id: randomUUID(),
    list_id: listId,
    title: 'Buy milk',
    notes: null,
    completed_at: null,
    important: false,
    due_at: at(2),
    remind_at: null,
    recurrence: 'FREQ=WEEKLY;BYDAY=MO,TU',
    my_day_on: '2026-12-12',
    assignee_id: '00000000-0000-0000-0000-000000000000',
    created_by: createdBy,
    position: -1765533600000,
    updated_at: at(3),
    deleted_at: null,
    ...extra,
  };
}

// The sync engine's push of one record: update by id, insert when no row came back.
async function push(who: SignedIn, table: string, row: { id: string } & Record<string, unknown>) {
  const { id, ...fields } = row;
  const upd = await who.client.from(table).update(fields).eq('id', id).select('id');
  if (upd.error) return { step: 'update', error: upd.error };
  if ((upd.data ?? []).length > 0) return { step: 'update', error: null };
  const ins = await who.client.from(table).insert(row);
  return { step: 'insert', error: ins.error, status: ins.status };
}

const rejected = (e: { code?: string; message: string } | null) =>
  !!e && (/row-level security/i.test(e.message) || ['23505', 'P0001', '23503'].includes(e.code ?? ''));

let owner: SignedIn, viewer: SignedIn, stranger: SignedIn;
beforeAll(async () => {
  [owner, viewer, stranger] = await Promise.all([
    signedInUser('owner'),
    signedInUser('viewer'),
    signedInUser('stranger'),
  ]);
});

describe('pull and push', () => {
  it('inserts, updates by id and reads rows back with times exactly as sent', async () => {
    const list = listRow(owner.userId);
    const first = await push(owner, 'lists', list);
    expect(first).toMatchObject({ step: 'insert', error: null, status: 201 });
    const task = taskRow(list.id, owner.userId);
    expect((await push(owner, 'tasks', task)).error).toBeNull();

    const renamed = { ...list, name: 'Food', updated_at: at(10) };
    expect(await push(owner, 'lists', renamed)).toMatchObject({ step: 'update', error: null });

    const { data, error } = await owner.client.from('lists').select('*').gt('updated_at', at(5));
    expect(error).toBeNull();
    expect(data).toContainEqual(renamed);
    const tasks = await owner.client.from('tasks').select('*').eq('list_id', list.id);
    expect(tasks.data).toEqual([task]);
    // Column order is the table's: the client sends back what it read.
    expect(Object.keys(tasks.data![0])).toEqual(Object.keys(task));
  });

  it('answers 200 [] to an update of a row the caller cannot see', async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    const r = await stranger.client.from('lists').update({ name: 'mine now' }).eq('id', list.id).select('id');
    expect(r).toMatchObject({ data: [], error: null, status: 200 });
    const mine = await owner.client.from('lists').select('name').eq('id', list.id).single();
    expect(mine.data).toEqual({ name: 'Groceries' });
  });

  it('gives every refusal one of the signals the sync engine drops', async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    const shared = await owner.client.rpc('share_list', { p_list: list.id, p_email: viewer.email, p_role: 'viewer' });
    expect(shared.error).toBeNull();
    expect(shared.data).toBe(viewer.userId);

    const cases: Array<[string, SignedIn, string, { id: string } & Record<string, unknown>, string]> = [
      // A viewer's edit: hidden from the update, then the insert is refused
      // (the policy's check comes before the key's).
      ['viewer edit', viewer, 'lists', { ...list, name: 'viewer was here' }, '42501'],
      // A step whose task the server does not have.
      [
        'orphan step',
        owner,
        'subtasks',
        {
          id: randomUUID(),
          task_id: randomUUID(),
          title: 's',
          completed_at: null,
          position: 1,
          updated_at: at(4),
          deleted_at: null,
        },
        '23503',
      ],
      // A trigger refusing the value.
      ['bad time text', owner, 'lists', { ...listRow(owner.userId), updated_at: 'yesterday' }, 'P0001'],
      // Writing into a list the caller may not write.
      ['task in a foreign list', stranger, 'tasks', taskRow(list.id, stranger.userId), '42501'],
    ];
    for (const [what, who, table, row, code] of cases) {
      const r = await push(who, table, row);
      expect(r.error?.code, what).toBe(code);
      expect(rejected(r.error), what).toBe(true);
    }
    const still = await owner.client.from('lists').select('name').eq('id', list.id).single();
    expect(still.data).toEqual({ name: 'Groceries' });
  });
});

describe('requests on shared database connections', () => {
  it("never carries one caller's role or claims into the next request", async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    const path = `/rest/v1/lists?select=id&id=eq.${list.id}`;
    for (let i = 0; i < 30; i++) {
      const [mine, anon, other] = await Promise.all([
        raw(path, { bearer: owner.session.access_token }),
        raw(path),
        raw(path, { bearer: stranger.session.access_token }),
      ]);
      expect(await mine.json()).toEqual([{ id: list.id }]);
      expect(anon.status).toBe(401);
      expect(await other.json()).toEqual([]);
    }
  });

  it('keeps requests queued on one connection apart: callers, failures and large answers', async () => {
    // One I/O thread with one database connection: concurrent requests are
    // sent to it back to back, before the answers of earlier ones are in.
    const gw = await startExtraGateway({ QUILLET_IO_THREADS: '1', QUILLET_DB_POOL: '1' });
    try {
      const list = listRow(owner.userId);
      await push(owner, 'lists', list);
      // Large enough that its answer arrives over several socket reads.
      const many = Array.from({ length: 150 }, (_, i) =>
        taskRow(list.id, owner.userId, { notes: `${i} ${'n'.repeat(4000)}` }),
      );
      expect((await owner.client.from('tasks').insert(many)).error).toBeNull();
      const get = (path: string, bearer = publishableKey(), init: RequestInit = {}) =>
        fetch(`${gw.url}/rest/v1/${path}`, {
          ...init,
          headers: { apikey: publishableKey(), authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
        });
      const one = `lists?select=id&id=eq.${list.id}`;
      const all = `tasks?select=id,notes&list_id=eq.${list.id}`;
      for (let round = 0; round < 5; round++) {
        const answers = await Promise.all([
          get(one, owner.session.access_token),
          get(all, owner.session.access_token),
          get('lists?select=id&id=eq.not-a-uuid', owner.session.access_token),
          get(one, stranger.session.access_token),
          get('lists', stranger.session.access_token, { method: 'POST', body: JSON.stringify(listRow(owner.userId)) }),
          get(all, stranger.session.access_token),
          get(one),
          get(one, owner.session.access_token),
        ]);
        const bodies = await Promise.all(answers.map((a) => a.json()));
        expect(answers.map((a) => a.status)).toEqual([200, 200, 400, 200, 403, 200, 401, 200]);
        expect(bodies[0]).toEqual([{ id: list.id }]);
        expect(bodies[1]).toHaveLength(many.length);
        expect(new Set(bodies[1].map((t: { notes: string }) => t.notes))).toEqual(new Set(many.map((t) => t.notes)));
        expect(bodies[2].code).toBe('22P02');
        expect(bodies[3]).toEqual([]);
        expect(rejected(bodies[4])).toBe(true);
        expect(bodies[5]).toEqual([]);
        expect(bodies[7]).toEqual([{ id: list.id }]);
      }
    } finally {
      await gw.stop();
    }
  });

  it("answers other callers while one caller's requests wait in the database", async () => {
    // One I/O thread with two connections, of which one caller holds at most one.
    const gw = await startExtraGateway({ QUILLET_IO_THREADS: '1', QUILLET_DB_POOL: '2' });
    const [cluster, psql] = psqlCommand();
    const lock = spawn(cluster, psql, { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const list = listRow(owner.userId);
      const theirs = listRow(stranger.userId);
      await push(owner, 'lists', list);
      await push(stranger, 'lists', theirs);
      // Hold the owner's list row: writes to it wait in the database.
      const locked = new Promise<void>((done) => lock.stdout.on('data', (d) => String(d).includes('held') && done()));
      lock.stdin.write(`begin; select 'held' from public.lists where id = '${list.id}' for update;\n`);
      await locked;
      const call = (path: string, bearer = publishableKey(), init: RequestInit = {}) =>
        fetch(`${gw.url}/rest/v1/${path}`, {
          ...init,
          headers: { apikey: publishableKey(), authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
        });
      const renames = [1, 2, 3].map((i) =>
        call(`lists?id=eq.${list.id}`, owner.session.access_token, {
          method: 'PATCH',
          body: JSON.stringify({ name: `renamed ${i}` }),
        }),
      );
      while (lockWaiters() < 1) await new Promise((r) => setTimeout(r, 20));
      for (let round = 0; round < 5; round++) {
        const [other, anon] = await Promise.all([
          call(`lists?select=id&id=eq.${theirs.id}`, stranger.session.access_token),
          call(`lists?select=id&id=eq.${theirs.id}`),
        ]);
        expect([other.status, anon.status]).toEqual([200, 401]);
        expect(await other.json()).toEqual([{ id: theirs.id }]);
      }
      lock.stdin.end('commit;\n');
      expect((await Promise.all(renames)).map((r) => r.status)).toEqual([204, 204, 204]);
      const [{ name }] = await (await call(`lists?select=name&id=eq.${list.id}`, owner.session.access_token)).json();
      expect(name).toMatch(/^renamed [123]$/);
    } finally {
      lock.kill();
      await gw.stop();
    }
  });
});

describe('queries', () => {
  it('reads named columns, single objects, order and limit', async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    const members = await owner.client.from('list_members').select('list_id, user_id, role');
    expect(members.error).toBeNull();
    const profile = await owner.client
      .from('profiles')
      .select('id,email,display_name,avatar_color')
      .eq('id', owner.userId)
      .single();
    expect(profile.data).toEqual({ id: owner.userId, email: owner.email, display_name: null, avatar_color: null });
    const none = await owner.client.from('lists').select('*').eq('id', randomUUID()).single();
    expect(none.status).toBe(406);
    expect(none.error?.code).toBe('PGRST116');
    const ordered = await owner.client
      .from('lists')
      .select('id,position')
      .order('position', { ascending: false })
      .limit(1);
    expect(ordered.data).toHaveLength(1);
    const inList = await owner.client.from('lists').select('id').in('id', [list.id, randomUUID()]);
    expect(inList.data).toEqual([{ id: list.id }]);
    const isNull = await owner.client.from('lists').select('id').eq('id', list.id).is('deleted_at', null);
    expect(isNull.data).toEqual([{ id: list.id }]);
  });

  it('answers a read by a unique key byte for byte as the same read by another filter', async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    const task = taskRow(list.id, owner.userId, { notes: 'line\none "quoted" \u00e9' });
    await push(owner, 'tasks', task);
    const get = async (qs: string, accept?: string) => {
      const res = await fetch(`${inject('backendUrl')}/rest/v1/tasks?${qs}`, {
        headers: {
          apikey: publishableKey(),
          authorization: `Bearer ${owner.session.access_token}`,
          ...(accept ? { accept } : {}),
        },
      });
      return { status: res.status, range: res.headers.get('content-range'), body: await res.text() };
    };
    const object = 'application/vnd.pgrst.object+json';
    // [by the key, the same rows by a filter that may match many, accept]
    const cases: [string, string, string?][] = [
      [`select=*&id=eq.${task.id}`, `select=*&id=in.(${task.id})`],
      [`select=name:title,id&id=eq.${task.id}`, `select=name:title,id&id=in.(${task.id})`],
      [`select=*&id=eq.${task.id}&list_id=eq.${list.id}`, `select=*&list_id=eq.${list.id}`],
      [`select=*&id=eq.${task.id}`, `select=*&id=in.(${task.id})`, object],
      [`select=*&id=eq.${randomUUID()}`, `select=*&id=in.(${randomUUID()})`],
      [`select=*&id=eq.${randomUUID()}`, `select=*&id=in.(${randomUUID()})`, object],
      [`select=*&id=eq.${task.id}&offset=1`, `select=*&id=in.(${task.id})&offset=1`],
      [`select=*&id=eq.not-a-uuid`, `select=*&id=in.(not-a-uuid)`],
    ];
    for (const [byKey, byFilter, accept] of cases) {
      const a = await get(byKey, accept);
      expect(a, byKey).toEqual(await get(byFilter, accept));
    }
    expect(JSON.parse((await get(cases[0][0])).body)).toEqual([task]);
  });

  it('reads by a unique key without the count and size over all rows that other reads need', async () => {
    const cluster = resolve(__dirname, '../../scripts/cluster.sh');
    const pg = join(inject('backendData'), 'pg');
    const rest = execFileSync(cluster, ['conninfo', pg, 'authenticator']).toString().trim();
    // One database connection, named so its last statement can be looked up.
    const gw = await startExtraGateway({
      QUILLET_IO_THREADS: '1',
      QUILLET_DB_POOL: '1',
      QUILLET_DB_REST: `${rest} application_name=keyed_reads`,
    });
    try {
      const list = listRow(owner.userId);
      await push(owner, 'lists', list);
      const statement = async (qs: string) => {
        const res = await fetch(`${gw.url}/rest/v1/lists?${qs}`, {
          headers: { apikey: publishableKey(), authorization: `Bearer ${owner.session.access_token}` },
        });
        expect(res.status, qs).toBe(200);
        return execFileSync(cluster, [
          'psql',
          pg,
          '-qAt',
          '-c',
          "select query from pg_stat_activity where application_name = 'keyed_reads'",
        ]).toString();
      };
      // [query, whether it may match more than one row]
      const cases: [string, boolean][] = [
        [`select=id&id=eq.${list.id}`, false],
        [`select=id&id=eq.${list.id}&name=eq.x`, false],
        [`select=id&name=eq.${encodeURIComponent(list.name)}`, true],
        [`select=id&id=neq.${list.id}`, true],
        [`select=id&id=in.(${list.id})`, true],
      ];
      for (const [qs, many] of cases) expect((await statement(qs)).includes('OVER ()'), qs).toBe(many);
    } finally {
      await gw.stop();
    }
  });

  it('deletes with filters and answers 204', async () => {
    const list = listRow(owner.userId);
    await push(owner, 'lists', list);
    await owner.client.rpc('share_list', { p_list: list.id, p_email: viewer.email, p_role: 'editor' });
    const leave = await viewer.client.from('list_members').delete().match({ list_id: list.id, user_id: viewer.userId });
    expect(leave).toMatchObject({ error: null, status: 204 });
    const left = await owner.client.from('list_members').select('user_id').eq('list_id', list.id);
    expect(left.data).toEqual([]);
  });
});

describe('bad input changes nothing and answers a PostgREST error', () => {
  let list: ReturnType<typeof listRow>;
  beforeAll(async () => {
    list = listRow(owner.userId);
    await push(owner, 'lists', list);
  });
  const bearer = () => owner.session.access_token;
  const unchanged = async () => {
    const r = await owner.client.from('lists').select('*').eq('id', list.id).single();
    expect(r.data).toEqual(list);
  };

  it('names unknown tables, columns and functions', async () => {
    const table = await owner.client.from('secrets').select('*');
    expect(table.error).toMatchObject({ code: 'PGRST205' });
    expect(table.status).toBe(404);
    const column = await owner.client.from('lists').select('id,password');
    expect(column.error?.code).toBe('42703');
    const fn = await owner.client.rpc('drop_everything', {});
    expect(fn.error?.code).toBe('PGRST202');
    expect(fn.status).toBe(404);
    const internal = await owner.client.rpc('list_level', { p_list: list.id, p_user: owner.userId });
    expect(internal.error?.code).toBe('PGRST202');
  });

  it('keeps hostile filter values as values and refuses hostile names', async () => {
    const hostile = `x'); delete from lists; --`;
    const eq = await owner.client.from('lists').select('id').eq('name', hostile);
    expect(eq).toMatchObject({ data: [], error: null });
    const inj = await owner.client.from('lists').select('id').in('name', [hostile, '"quoted, comma"']);
    expect(inj.data).toEqual([]);
    for (const path of [
      `/rest/v1/lists?select=id;delete%20from%20lists`,
      `/rest/v1/lists?order=id;delete%20from%20lists`,
      `/rest/v1/lists?order=id.desc--`,
      `/rest/v1/lists?limit=1%20union%20select%201`,
      `/rest/v1/lists?name=eq`,
      `/rest/v1/lists?name%22%3Bdrop=eq.x`,
      `/rest/v1/lists?select=%2A%2Flists(%2A)`,
    ]) {
      const r = await raw(path, { bearer: bearer() });
      expect(r.status, path).toBe(400);
      const body = await r.json();
      expect(Object.keys(body).sort(), path).toEqual(['code', 'details', 'hint', 'message']);
    }
    await unchanged();
  });

  it('refuses malformed JSON, wrong shapes and oversized bodies', async () => {
    const cases: Array<[string, RequestInit, number, string]> = [
      ['broken json', { method: 'PATCH', body: '{"name": "x"' }, 400, 'PGRST102'],
      ['unknown column', { method: 'PATCH', body: JSON.stringify({ name: 'x', is_admin: true }) }, 400, 'PGRST204'],
      ['array for update', { method: 'PATCH', body: '[1,2]' }, 400, 'PGRST102'],
      ['NUL in a text', { method: 'PATCH', body: JSON.stringify({ name: 'x\u0000y' }) }, 400, 'PGRST102'],
      [
        'deep nesting',
        { method: 'PATCH', body: `{"name":${'['.repeat(100_000)}${']'.repeat(100_000)}}` },
        400,
        'PGRST102',
      ],
      ['huge body', { method: 'PATCH', body: JSON.stringify({ name: 'x'.repeat(2 * 1024 * 1024) }) }, 413, 'PGRST413'],
    ];
    for (const [what, init, status, code] of cases) {
      const r = await raw(`/rest/v1/lists?id=eq.${list.id}`, { ...init, bearer: bearer() });
      expect(r.status, what).toBe(status);
      expect((await r.json()).code, what).toBe(code);
    }
    await unchanged();
  });

  it('refuses invalid, expired and wrongly signed tokens with 401', async () => {
    const now = Math.floor(Date.now() / 1000);
    const claims = { sub: owner.userId, role: 'authenticated', aud: 'authenticated', exp: now + 600 };
    const cases: Array<[string, string, string]> = [
      ['garbage', 'not.a.jwt', 'PGRST301'],
      ['wrong secret', jwtSign(claims, 'some-other-secret-of-enough-length!!'), 'PGRST301'],
      ['expired', jwtSign({ ...claims, exp: now - 10 }, 'some-other-secret-of-enough-length!!'), 'PGRST301'],
      [
        'alg none',
        `${Buffer.from('{"alg":"none"}').toString('base64url')}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.`,
        'PGRST301',
      ],
    ];
    for (const [what, token, code] of cases) {
      const r = await raw(`/rest/v1/lists?id=eq.${list.id}`, {
        method: 'PATCH',
        bearer: token,
        body: JSON.stringify({ name: 'hijacked' }),
      });
      expect(r.status, what).toBe(401);
      expect((await r.json()).code, what).toBe(code);
    }
    const badKey = await fetch(`${new URL(owner.client['rest'].url).origin}/rest/v1/lists`, {
      headers: { apikey: 'sb_publishable_wrong', authorization: `Bearer ${publishableKey()}` },
    });
    expect(badKey.status).toBe(401);
    const noKey = await fetch(`${new URL(owner.client['rest'].url).origin}/rest/v1/lists`, {
      headers: { authorization: `Bearer ${owner.session.access_token}` },
    });
    expect(noKey.status).toBe(401);
    expect((await noKey.json()).message).toBe('No API key found in request');
    await unchanged();
  });
});

describe('the size of an answer', () => {
  it('refuses an answer past the byte limit with a message the client shows, and answers a smaller ask', async () => {
    const gw = await startExtraGateway({ QUILLET_MAX_ANSWER_BYTES: '4000' });
    try {
      const me = await signedInUser('rest-big');
      const list = listRow(me.userId);
      expect((await me.client.from('lists').insert(list)).error).toBeNull();
      const tasks = Array.from({ length: 40 }, (_, i) =>
        taskRow(list.id, me.userId, { title: `task ${i} `.repeat(8) }),
      );
      expect((await me.client.from('tasks').insert(tasks)).error).toBeNull();

      const res = await fetch(`${gw.url}/rest/v1/tasks?select=*&list_id=eq.${list.id}`, {
        headers: { apikey: publishableKey(), authorization: `Bearer ${me.session.access_token}` },
      });
      expect(res.status).toBe(413);
      const body = (await res.json()) as { code: string; message: string; details: string };
      expect(body).toMatchObject({ code: 'PGRST413', details: '40 rows matched' });
      expect(body.message).toBe('The answer is larger than 4000 bytes; ask for fewer rows (limit) or columns.');

      // The same through the client library, which shows the message.
      const client = newClient(gw.url);
      const set = await client.auth.setSession({
        access_token: me.session.access_token,
        refresh_token: me.session.refresh_token,
      });
      expect(set.error).toBeNull();
      const all = await client.from('tasks').select('*').eq('list_id', list.id);
      expect(all.data).toBeNull();
      expect(all.status).toBe(413);
      expect(all.error?.message).toMatch(/larger than 4000 bytes/);

      const few = await client.from('tasks').select('*').eq('list_id', list.id).order('id').limit(5);
      expect(few.error).toBeNull();
      expect(few.data).toHaveLength(5);
      const narrow = await client.from('tasks').select('id').eq('list_id', list.id);
      expect(narrow.error).toBeNull();
      expect(narrow.data).toHaveLength(40);

      // A write whose answer is too large is done, and says so.
      const renamed = await client
        .from('tasks')
        .update({ notes: 'x'.repeat(200), updated_at: at(5) })
        .eq('list_id', list.id)
        .select();
      expect(renamed.status).toBe(413);
      expect(renamed.error?.message).toMatch(/^The change was made/);
      // One row past the limit alone, read by its key or by another filter.
      const bigList = listRow(me.userId);
      expect((await me.client.from('lists').insert(bigList)).error).toBeNull();
      const big = taskRow(bigList.id, me.userId, { notes: 'y'.repeat(5000) });
      expect((await me.client.from('tasks').insert(big)).error).toBeNull();
      for (const qs of [`id=eq.${big.id}`, `id=in.(${big.id})`]) {
        const one = await fetch(`${gw.url}/rest/v1/tasks?select=*&${qs}`, {
          headers: { apikey: publishableKey(), authorization: `Bearer ${me.session.access_token}` },
        });
        expect(one.status, qs).toBe(413);
        expect(await one.json(), qs).toMatchObject({ code: 'PGRST413', details: '1 rows matched' });
      }
      const small = await client.from('tasks').select('id').eq('id', big.id).single();
      expect(small.data).toEqual({ id: big.id });
      // Read through the first gateway, whose limit is the default.
      const notes = await me.client.from('tasks').select('notes').eq('list_id', list.id);
      expect(notes.data).toHaveLength(40);
      expect(notes.data?.every((t) => t.notes === 'x'.repeat(200))).toBe(true);
    } finally {
      await gw.stop();
    }
  });
});
