// Large answers are sent while their rows arrive from the database: whole
// and equal to the rows through the client library, without holding up
// another caller when their reader is slow, refused at the byte limit before
// any row is sent, and never taken for whole when they are cut.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { join, resolve } from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { afterEach, beforeAll, describe, expect, inject, it } from 'vitest';
import WebSocket from 'ws';
import { publishableKey, signedInUser, startExtraGateway, type SignedIn } from './backend';

const cluster = resolve(__dirname, '../../scripts/cluster.sh');
const sql = (text: string) =>
  execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-qAt', '-v', 'ON_ERROR_STOP=1', '-c', text])
    .toString()
    .trim();

// Larger than what the sockets and the gateway's queue hold between the
// database and a client that stopped reading.
const ROWS = 12_000;
const NOTES = 2_000;

let owner: SignedIn, other: SignedIn;
let listId = '';
let otherList = '';
const stops: (() => Promise<void>)[] = [];
const sockets: Socket[] = [];
afterEach(async () => {
  for (const s of sockets.splice(0)) s.destroy();
  for (const stop of stops.splice(0)) await stop();
});

beforeAll(async () => {
  [owner, other] = await Promise.all([signedInUser('large-owner'), signedInUser('large-other')]);
  listId = randomUUID();
  otherList = randomUUID();
  // Made inside the database as their owners, under row-level security.
  const fill = (user: string, list: string, rows: number, notes: number) =>
    sql(`begin;
      select set_config('role', 'authenticated', true),
             set_config('request.jwt.claims', '{"sub":"${user}","role":"authenticated"}', true);
      insert into public.lists values ('${list}', '${user}', null, 'Large', null, null, 1, '2026-01-01T00:00:00.000Z', null);
      insert into public.tasks (id, list_id, title, notes, important, created_by, position, updated_at)
        select gen_random_uuid(), '${list}', 'task ' || i, i || ' ' || repeat('n', ${notes}), false, '${user}', i,
               '2026-01-01T00:00:00.000Z'
        from generate_series(1, ${rows}) i;
      commit;`);
  fill(owner.userId, listId, ROWS, NOTES);
  fill(other.userId, otherList, 1, 10);
}, 120_000);

const allTasks = (url: string) => `${url}/rest/v1/tasks?select=*&list_id=eq.${listId}&order=position`;
const headers = (who: SignedIn) => ({ apikey: publishableKey(), authorization: `Bearer ${who.session.access_token}` });

// A client of the library on `url` signed in as `who`, optionally with its own fetch.
async function clientOf(who: SignedIn, url: string, fetch?: typeof globalThis.fetch) {
  const client = createClient(url, publishableKey(), {
    auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
    ...(fetch ? { global: { fetch } } : {}),
  });
  const set = await client.auth.setSession({
    access_token: who.session.access_token,
    refresh_token: who.session.refresh_token,
  });
  if (set.error) throw set.error;
  return client;
}

// The pid of a gateway's database backend that waits to send rows nobody
// reads on, or 0.
const blockedSender = () =>
  Number(
    sql(
      "select coalesce(max(pid), 0) from pg_stat_activity where wait_event = 'ClientWrite' and query like '%pgrst_w%'",
    ),
  );

async function until<T>(probe: () => T | Promise<T>, ok: (v: T) => boolean, what: string, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`${what}: still ${String(v)} after ${ms} ms`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const residentBytes = (pid: number) =>
  Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]) * 1024;

// A request on a raw connection whose reading the test steers.
function rawConnection(url: string) {
  const { hostname, port } = new URL(url);
  const socket = connect(Number(port), hostname);
  sockets.push(socket);
  const chunks: Buffer[] = [];
  socket.on('data', (d: Buffer) => chunks.push(d));
  socket.on('error', () => {});
  return {
    socket,
    get(path: string, who: SignedIn) {
      const h = headers(who);
      socket.write(
        `GET ${path} HTTP/1.1\r\nHost: ${hostname}\r\napikey: ${h.apikey}\r\nauthorization: ${h.authorization}\r\n\r\n`,
      );
    },
    // The first answer's status line, headers (lower-case names) and body so far.
    parsed() {
      const all = Buffer.concat(chunks);
      const end = all.indexOf('\r\n\r\n');
      if (end < 0) return { status: '', fields: {} as Record<string, string>, body: Buffer.alloc(0) };
      const lines = all.subarray(0, end).toString().split('\r\n');
      const fields: Record<string, string> = Object.fromEntries(
        lines.slice(1).map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]),
      );
      return { status: lines[0], fields, body: all.subarray(end + 4) };
    },
  };
}

describe('a large answer', () => {
  it('comes whole through the client library, equal to the rows read in small pages', async () => {
    const res = await fetch(allTasks(inject('backendUrl')), { headers: headers(owner) });
    const text = await res.text();
    expect(res.status).toBe(200);
    expect(res.headers.get('content-length')).toBe(String(Buffer.byteLength(text)));
    expect(res.headers.get('content-range')).toBe(`0-${ROWS - 1}/*`);
    expect(res.headers.get('transfer-encoding')).toBeNull();
    expect(Buffer.byteLength(text)).toBeGreaterThan(ROWS * NOTES);

    const all = await owner.client.from('tasks').select('*').eq('list_id', listId).order('position');
    expect(all.error).toBeNull();
    expect(all.data).toEqual(JSON.parse(text));
    expect(all.data!.map((t) => t.position)).toEqual(Array.from({ length: ROWS }, (_, i) => i + 1));
    // Pages small enough to be sent whole once complete.
    const pages = [];
    for (let from = 0; from < ROWS; from += 2_000) {
      const page = await owner.client
        .from('tasks')
        .select('*')
        .eq('list_id', listId)
        .order('position')
        .range(from, from + 99);
      expect(page.error).toBeNull();
      pages.push(...page.data!);
    }
    expect(pages).toEqual(all.data!.filter((_, i) => i % 2_000 < 100));

    // One object large enough to be streamed, through .single().
    const big = 'b'.repeat(400_000);
    const id = all.data![0].id as string;
    const renamed = await owner.client
      .from('tasks')
      .update({ notes: big, updated_at: new Date().toISOString() })
      .eq('id', id);
    expect(renamed.error).toBeNull();
    const one = await owner.client.from('tasks').select('id,notes').eq('id', id).single();
    expect(one.error).toBeNull();
    expect(one.data).toEqual({ id, notes: big });
    const two = await owner.client.from('tasks').select('id,notes').eq('list_id', listId).order('position').limit(2);
    expect(two.data).toHaveLength(2);
    expect(two.data?.[0]).toEqual({ id, notes: big });
  });

  it('held back by a slow reader holds up no other caller, and little of it waits in the gateway', async () => {
    // One I/O thread with two connections: the slow reader's answer and the
    // other caller's reads share the thread.
    const gw = await startExtraGateway({ QUILLET_IO_THREADS: '1', QUILLET_DB_POOL: '2' });
    stops.push(gw.stop);
    const before = residentBytes(gw.pid);
    const slow = rawConnection(gw.url);
    slow.socket.pause();
    slow.get(`/rest/v1/tasks?select=*&list_id=eq.${listId}&order=position`, owner);
    // The gateway stopped reading the database: its backend waits to send.
    await until(blockedSender, (pid) => pid > 0, 'a backend waiting to send its rows');
    const others = await clientOf(other, gw.url);
    for (let round = 0; round < 5; round++) {
      const mine = await others.from('tasks').select('title').eq('list_id', otherList);
      expect(mine.error).toBeNull();
      expect(mine.data).toEqual([{ title: 'task 1' }]);
    }
    // Far less than the answer, which the gateway used to hold whole (and
    // more than once) before sending it.
    expect(residentBytes(gw.pid) - before).toBeLessThan((ROWS * NOTES) / 4);

    slow.socket.resume();
    await until(
      () => {
        const { fields, body } = slow.parsed();
        return body.length >= Number(fields['content-length'] ?? Infinity);
      },
      (done) => done,
      'the whole answer',
    );
    const { status, fields, body } = slow.parsed();
    expect(status).toBe('HTTP/1.1 200 OK');
    expect(fields['content-range']).toBe(`0-${ROWS - 1}/*`);
    const rows = JSON.parse(body.toString()) as { position: number }[];
    expect(rows.map((r) => r.position)).toEqual(Array.from({ length: ROWS }, (_, i) => i + 1));
    // The connection serves its next request.
    slow.get(`/rest/v1/lists?select=id&id=eq.${listId}`, owner);
    await until(
      () => slow.parsed().body.toString(),
      (text) => text.endsWith(`[{"id":"${listId}"}]`),
      'the next answer on the connection',
    );
  });

  it('to a reader slower than the statement timeout comes whole; a statement slower than it is stopped', async () => {
    // Three seconds of statement timeout, given by the connections' own settings
    // (enough for the rows' work on a busy machine).
    const rest = execFileSync(cluster, ['conninfo', join(inject('backendData'), 'pg'), 'authenticator'])
      .toString()
      .trim();
    sql(`create function public.slow_positions() returns setof int language sql as
           'select pg_sleep(6); select generate_series(1, 100000)';
         grant execute on function public.slow_positions() to authenticated;`);
    stops.push(async () => void sql('drop function public.slow_positions()'));
    const gw = await startExtraGateway({ QUILLET_DB_REST: `${rest} options='-c statement_timeout=3000'` });
    stops.push(gw.stop);

    const slow = rawConnection(gw.url);
    slow.socket.pause();
    slow.get(`/rest/v1/tasks?select=*&list_id=eq.${listId}&order=position`, owner);
    const pid = await until(blockedSender, (p) => p > 0, 'a backend waiting to send its rows');
    // Held back well past the timeout, by the database's own clock.
    await until(
      () =>
        Number(
          sql(`select extract(epoch from clock_timestamp() - query_start) from pg_stat_activity where pid = ${pid}`),
        ),
      (seconds) => seconds > 4,
      'the statement running past its timeout',
    );
    slow.socket.resume();
    await until(
      () => {
        const { fields, body } = slow.parsed();
        return body.length >= Number(fields['content-length'] ?? Infinity) || slow.socket.closed;
      },
      (done) => done,
      'the whole answer or a closed connection',
    );
    const { status, body } = slow.parsed();
    expect(status).toBe('HTTP/1.1 200 OK');
    const rows = JSON.parse(body.toString()) as { position: number }[];
    expect(rows.map((r) => r.position)).toEqual(Array.from({ length: ROWS }, (_, i) => i + 1));

    // The database's work before the first row is still bounded.
    const client = await clientOf(owner, gw.url);
    const late = await client.rpc('slow_positions');
    expect(late.status).toBe(504);
    expect(late.error).toMatchObject({ code: '57014', message: 'canceling statement due to statement timeout' });
  });

  it('past the byte limit only at its last row is refused before any row is sent', async () => {
    const res = await fetch(allTasks(inject('backendUrl')), { headers: headers(owner) });
    const length = Number(res.headers.get('content-length'));
    await res.arrayBuffer();
    // The limit counts the rows' JSON: the answer less its brackets and separators.
    const rowBytes = length - 2 - 2 * (ROWS - 1);
    for (const [limit, status] of [
      [rowBytes - 1, 413],
      [rowBytes, 200],
    ]) {
      const gw = await startExtraGateway({ QUILLET_MAX_ANSWER_BYTES: String(limit) });
      stops.push(gw.stop);
      const client = await clientOf(owner, gw.url);
      const all = await client.from('tasks').select('*').eq('list_id', listId).order('position');
      expect(all.status).toBe(status);
      if (status === 413) {
        expect(all.data).toBeNull();
        expect(all.error).toMatchObject({ code: 'PGRST413', details: `${ROWS} rows matched` });
        expect(all.error?.message).toBe(
          `The answer is larger than ${limit} bytes; ask for fewer rows (limit) or columns.`,
        );
      } else {
        expect(all.error).toBeNull();
        expect(all.data).toHaveLength(ROWS);
      }
    }
  });

  it('cut while it is sent reaches the client library as a failure, never as a shorter answer', async () => {
    const gw = await startExtraGateway({});
    stops.push(gw.stop);
    // The library's fetch, held back from reading the answer until the
    // database connection sending its rows is gone.
    let cut = 0;
    const cutting: typeof globalThis.fetch = async (input, init) => {
      const res = await fetch(input, init);
      if (!String(input).includes(`list_id=eq.${listId}`)) return res;
      const pid = await until(blockedSender, (p) => p > 0, 'a backend waiting to send its rows');
      sql(`select pg_terminate_backend(${pid})`);
      await until(blockedSender, (p) => p !== pid, 'the backend gone');
      cut += 1;
      return res;
    };
    const client = await clientOf(owner, gw.url, cutting);
    const all = await client.from('tasks').select('*').eq('list_id', listId).order('position');
    expect(cut).toBe(1);
    expect(all.data).toBeNull();
    expect(all.status).toBe(0);
    expect(all.error?.message).toMatch(/terminated|closed|aborted/i);
    // The gateway goes on serving, the same caller too.
    const after = await client.from('lists').select('id').eq('id', listId);
    expect(after.error).toBeNull();
    expect(after.data).toEqual([{ id: listId }]);
  });
});
