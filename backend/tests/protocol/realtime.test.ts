// The realtime change feed through the pinned client: who hears about which
// change, token updates, and recovery when the socket or the database link
// drops. Frame-level cases speak the Phoenix protocol over a plain socket.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { TcpProxy } from '../../../web/sync/testing/tcpProxy';
import { jwtSign } from './jwt';
import { PASSWORD, backendUrl, newClient, publishableKey, signedInUser, type SignedIn } from './backend';

// The process listening on the port of `url`.
function gatewayPid(url: string): number {
  const out = execFileSync('ss', ['-ltnpH', `sport = :${new URL(url).port}`]).toString();
  const pid = /pid=(\d+)/.exec(out)?.[1];
  if (!pid) throw new Error(`nothing listens on ${url}: ${out}`);
  return Number(pid);
}

interface Change {
  table: string;
  eventType: string;
  new: Record<string, unknown>;
  old: Record<string, unknown>;
}

// Waits for `pred` over a growing list of received items.
class Inbox<T> {
  items: T[] = [];
  private waiters: { pred: (x: T) => boolean; ok: (x: T) => void }[] = [];
  push(x: T) {
    this.items.push(x);
    this.waiters = this.waiters.filter((w) => (w.pred(x) ? (w.ok(x), false) : true));
  }
  next(pred: (x: T) => boolean, what: string, ms = 5000): Promise<T> {
    const seen = this.items.find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((ok, fail) => {
      const t = setTimeout(() => fail(new Error(`timed out waiting for ${what}`)), ms);
      this.waiters.push({ pred, ok: (x) => (clearTimeout(t), ok(x)) });
    });
  }
}

// One channel "quillet" on every change of schema public, as the front end subscribes.
async function subscribe(client: SupabaseClient) {
  const inbox = new Inbox<Change>();
  const statuses: string[] = [];
  const joined = new Inbox<string>();
  const channel = client
    .channel('quillet')
    .on('postgres_changes', { event: '*', schema: 'public' }, (p) => inbox.push(p as unknown as Change))
    .subscribe((status) => {
      statuses.push(status);
      joined.push(status);
    });
  await joined.next((s) => s === 'SUBSCRIBED', 'SUBSCRIBED');
  return { inbox, statuses, joined, channel };
}
type Feed = Awaited<ReturnType<typeof subscribe>>;

const iso = () => new Date().toISOString();
const about = (id: string) => (c: Change) => c.new?.id === id || c.old?.id === id;

async function newList(who: SignedIn, name = 'Shared') {
  const id = randomUUID();
  const { error } = await who.client.from('lists').insert({
    id,
    owner_id: who.userId,
    org_id: null,
    name,
    color: null,
    icon: null,
    position: 1,
    updated_at: iso(),
    deleted_at: null,
  });
  if (error) throw error;
  return id;
}

async function rename(who: SignedIn, id: string, name: string) {
  const { data, error } = await who.client.from('lists').update({ name, updated_at: iso() }).eq('id', id).select('id');
  if (error) throw error;
  expect(data).toHaveLength(1);
}

// Returns once every change committed before the call has been routed to
// `feed`: changes are routed in commit order, so a later change that the
// feed may see (its owner's own new list) arriving proves it. Tests assert
// afterwards that an earlier change did not arrive.
async function routed(who: SignedIn, feed: Feed) {
  const marker = await newList(who, 'marker');
  await feed.inbox.next(about(marker), `the marker on ${who.email}`);
}

async function expectNothingAbout(who: SignedIn, feed: Feed, id: string) {
  await routed(who, feed);
  expect(feed.inbox.items.filter(about(id))).toEqual([]);
}

let ann: SignedIn, bob: SignedIn, cat: SignedIn;
let annFeed: Feed, bobFeed: Feed, catFeed: Feed;

beforeAll(async () => {
  [ann, bob, cat] = await Promise.all([signedInUser('rt-ann'), signedInUser('rt-bob'), signedInUser('rt-cat')]);
  [annFeed, bobFeed, catFeed] = await Promise.all([
    subscribe(ann.client),
    subscribe(bob.client),
    subscribe(cat.client),
  ]);
});

afterAll(async () => {
  await Promise.all([ann, bob, cat].map((u) => u?.client.removeAllChannels()));
});

describe('who hears about a change', () => {
  it('delivers a change to those who may read the row, and to nobody else', async () => {
    const list = await newList(ann);
    const inserted = await annFeed.inbox.next(about(list), 'the insert on ann');
    expect(inserted).toMatchObject({ table: 'lists', eventType: 'INSERT', new: { id: list, owner_id: ann.userId } });
    await expectNothingAbout(bob, bobFeed, list);

    // Shared with bob as a viewer: his membership row and the list reach him.
    const shared = await ann.client.rpc('share_list', { p_list: list, p_email: bob.email, p_role: 'viewer' });
    expect(shared.error).toBeNull();
    const membership = await bobFeed.inbox.next(
      (c) => c.table === 'list_members' && c.new?.list_id === list,
      'bob hearing of his membership',
    );
    expect(membership).toMatchObject({ eventType: 'INSERT', new: { user_id: bob.userId, role: 'viewer' } });

    await rename(ann, list, 'Renamed');
    const seen = await Promise.all(
      [annFeed, bobFeed].map((f) => f.inbox.next((c) => about(list)(c) && c.new?.name === 'Renamed', 'the rename')),
    );
    for (const c of seen) expect(c).toMatchObject({ table: 'lists', eventType: 'UPDATE', old: { id: list } });
    await expectNothingAbout(cat, catFeed, list);
  });

  it('tells a removed member of the removal but nothing after it', async () => {
    const list = await newList(ann);
    expect(
      (await ann.client.rpc('share_list', { p_list: list, p_email: bob.email, p_role: 'editor' })).error,
    ).toBeNull();
    await bobFeed.inbox.next((c) => c.table === 'list_members' && c.new?.list_id === list, 'the membership');

    const removed = await ann.client.from('list_members').delete().match({ list_id: list, user_id: bob.userId });
    expect(removed.error).toBeNull();
    const isRemoval = (c: Change) => c.table === 'list_members' && c.eventType === 'DELETE' && c.old?.list_id === list;
    const [toBob, toAnn] = await Promise.all([bobFeed, annFeed].map((f) => f.inbox.next(isRemoval, 'the removal')));
    expect(toBob.old).toEqual({ list_id: list, user_id: bob.userId });
    expect(toAnn.old).toEqual({ list_id: list, user_id: bob.userId });

    // Cat never could see the row, so the delete passes her by.
    await expectNothingAbout(cat, catFeed, list);
    expect(catFeed.inbox.items.filter(isRemoval)).toEqual([]);

    await rename(ann, list, 'After removal');
    await annFeed.inbox.next((c) => about(list)(c) && c.new?.name === 'After removal', 'the rename on ann');
    await routed(bob, bobFeed);
    expect(bobFeed.inbox.items.filter((c) => about(list)(c) && c.new?.name === 'After removal')).toEqual([]);
  });
});

describe('profiles', () => {
  it('delivers a profile change to people sharing a list with its owner, not to strangers', async () => {
    // ann and bob share a list from here on.
    const list = await newList(ann);
    expect(
      (await ann.client.rpc('share_list', { p_list: list, p_email: bob.email, p_role: 'viewer' })).error,
    ).toBeNull();
    const { error } = await ann.client
      .from('profiles')
      .update({ display_name: 'Ann R', avatar_color: '#6d5efc' })
      .eq('id', ann.userId);
    expect(error).toBeNull();
    const isAnns = (c: Change) => c.table === 'profiles' && c.new?.id === ann.userId && c.new?.display_name === 'Ann R';
    await Promise.all([annFeed, bobFeed].map((f) => f.inbox.next(isAnns, 'the profile change')));
    await routed(cat, catFeed);
    expect(catFeed.inbox.items.filter(isAnns)).toEqual([]);
  });
});

describe('tokens', () => {
  it('switches a channel to the user who signs in on it', async () => {
    const client = newClient();
    const feed = await subscribe(client); // signed out: the anonymous role
    const list = await newList(ann);
    await routed(cat, catFeed);
    expect(feed.inbox.items).toEqual([]);

    // Signing in pushes the new access token onto the joined channel.
    const { error } = await client.auth.signInWithPassword({ email: ann.email, password: PASSWORD });
    expect(error).toBeNull();
    for (let i = 0; ; i++) {
      // The token update travels on the socket, apart from the write.
      await rename(ann, list, `as ann ${i}`);
      const got = await feed.inbox.next(about(list), 'the change as ann', 1000).catch(() => null);
      if (got) break;
      if (i === 10) throw new Error('the channel never acted as ann');
    }
    expect(feed.statuses.filter((s) => s === 'SUBSCRIBED')).toHaveLength(1);
    await client.removeAllChannels();
  });
});

describe('recovery', () => {
  it('rejoins after the server drops the socket and goes on delivering', async () => {
    // A pass-through relay lets the test cut the client's connection.
    const target = new URL(backendUrl());
    const relay = new TcpProxy(target.hostname, Number(target.port));
    await relay.start();
    const client = newClient(relay.url);
    try {
      const { data, error } = await client.auth.signInWithPassword({ email: bob.email, password: PASSWORD });
      expect(error).toBeNull();
      const feed = await subscribe(client);
      const mine = await newList({ ...bob, client, session: data.session! });
      await feed.inbox.next(about(mine), 'the first change');

      relay.cut();
      await feed.joined.next((s) => s === 'CHANNEL_ERROR', 'the drop to be noticed');
      const subscribedAgain = feed.joined.items.length;
      await feed.joined.next(
        (s) => s === 'SUBSCRIBED' && feed.joined.items.length > subscribedAgain,
        'the rejoin',
        10_000,
      );

      await rename({ ...bob, client, session: data.session! }, mine, 'after the drop');
      await feed.inbox.next((c) => about(mine)(c) && c.new?.name === 'after the drop', 'a change after the rejoin');
    } finally {
      await client.removeAllChannels();
      await relay.stop();
    }
  });

  it('errors its channels when the database connection drops, and delivers at once after the rejoin', async () => {
    const list = await newList(ann);
    await annFeed.inbox.next(about(list), 'the insert');
    const statusesBefore = annFeed.statuses.length;

    const pg = join(inject('backendData'), 'pg');
    const cluster = resolve(__dirname, '../../scripts/cluster.sh');
    // Only this suite's gateway's connections: other files' gateways share the cluster.
    const killed = execFileSync(cluster, [
      'psql',
      pg,
      '-Atc',
      `select count(pg_terminate_backend(pid)) from pg_stat_activity
        where application_name = 'quillet-realtime ${gatewayPid(backendUrl())}'`,
    ]);
    expect(Number(killed.toString().trim())).toBeGreaterThan(0);

    // Changes made while the feed was down reached no one: the channel is
    // errored, so the client rejoins (and a page pulls on SUBSCRIBED).
    await annFeed.joined.next(
      (s) => s === 'CHANNEL_ERROR' && annFeed.statuses.length > statusesBefore,
      'the channel to be errored',
      10_000,
    );
    const errored = annFeed.statuses.length;
    await annFeed.joined.next((s) => s === 'SUBSCRIBED' && annFeed.statuses.length > errored, 'the rejoin', 10_000);
    // The rejoin is answered only once the feed listens again.
    await rename(ann, list, 'after db drop');
    await annFeed.inbox.next(
      (c) => about(list)(c) && c.new?.name === 'after db drop',
      'the first change after the rejoin',
    );
  });
});

// ---- frames ---------------------------------------------------------------

// Frames are loose wire data that the cases below pick apart.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Frame = [string | null, string | null, string, string, Record<string, any>];

class RawSocket {
  inbox = new Inbox<Frame>();
  closed = new Inbox<number>();
  constructor(
    readonly ws: WebSocket,
    readonly vsn: string,
  ) {
    ws.on('message', (d) => {
      const m = JSON.parse(d.toString());
      this.inbox.push(
        (Array.isArray(m) ? m : [m.join_ref ?? null, m.ref ?? null, m.topic, m.event, m.payload]) as Frame,
      );
    });
    ws.on('close', (code) => this.closed.push(code));
  }
  static open(vsn = '2.0.0', apikey = publishableKey()): Promise<RawSocket> {
    const url = `${backendUrl().replace('http', 'ws')}/realtime/v1/websocket?apikey=${encodeURIComponent(apikey)}&vsn=${vsn}`;
    const ws = new WebSocket(url);
    return new Promise((ok, fail) => {
      ws.once('open', () => ok(new RawSocket(ws, vsn)));
      ws.once('unexpected-response', (_req, res) => fail(new Error(`upgrade refused: ${res.statusCode}`)));
      ws.once('error', fail);
    });
  }
  send([join_ref, ref, topic, event, payload]: Frame) {
    this.ws.send(
      JSON.stringify(
        this.vsn === '1.0.0' ? { join_ref, ref, topic, event, payload } : [join_ref, ref, topic, event, payload],
      ),
    );
  }
  reply(ref: string) {
    return this.inbox.next((f) => f[3] === 'phx_reply' && f[1] === ref, `the reply to ${ref}`);
  }
  async heartbeat(ref: string) {
    this.send([null, ref, 'phoenix', 'heartbeat', {}]);
    return (await this.reply(ref))[4];
  }
}

const joinPayload = (token?: string, bindings: unknown = [{ event: '*', schema: 'public' }]) => ({
  config: {
    broadcast: { ack: false, self: false },
    presence: { key: '', enabled: false },
    postgres_changes: bindings,
    private: false,
  },
  ...(token === undefined ? {} : { access_token: token }),
});

describe('frames', () => {
  const secret = () => readFileSync(join(inject('backendData'), 'jwt-secret'), 'utf8').trim();
  const tokenFor = (who: SignedIn, exp: number) =>
    jwtSign({ sub: who.userId, role: 'authenticated', aud: 'authenticated', email: who.email, exp }, secret());
  const now = () => Math.floor(Date.now() / 1000);

  it.each(['1.0.0', '2.0.0'])('speaks serializer %s: join reply, heartbeat, events, leave', async (vsn) => {
    const s = await RawSocket.open(vsn);
    s.send([
      '1',
      '1',
      'realtime:quillet',
      'phx_join',
      joinPayload(ann.session.access_token, [
        { event: '*', schema: 'public' },
        { event: 'UPDATE', schema: 'public', table: 'lists', filter: null },
      ]),
    ]);
    const [joinRef, , topic, , reply] = await s.reply('1');
    expect([joinRef, topic, reply.status]).toEqual(['1', 'realtime:quillet', 'ok']);
    const [all, updates] = reply.response.postgres_changes;
    expect(all).toEqual({ event: '*', schema: 'public', id: expect.any(Number) });
    expect(updates).toEqual({
      event: 'UPDATE',
      schema: 'public',
      table: 'lists',
      filter: null,
      id: expect.any(Number),
    });
    expect(all.id).not.toBe(updates.id);
    expect(await s.heartbeat('2')).toEqual({ status: 'ok', response: {} });

    const list = await newList(ann);
    const [ins] = await Promise.all([
      s.inbox.next((f) => f[3] === 'postgres_changes' && f[4].data.record.id === list, 'insert'),
    ]);
    expect(ins[0]).toBeNull();
    expect(ins[4].ids).toEqual([all.id]); // the UPDATE binding does not take inserts
    expect(ins[4].data).toMatchObject({
      schema: 'public',
      table: 'lists',
      type: 'INSERT',
      old_record: {},
      errors: null,
    });
    expect(ins[4].data.columns).toContainEqual({ name: 'updated_at', type: 'text' });
    await rename(ann, list, 'framed');
    const upd = await s.inbox.next(
      (f) => f[3] === 'postgres_changes' && f[4].data.type === 'UPDATE' && f[4].data.record.id === list,
      'update',
    );
    expect(upd[4].ids.sort()).toEqual([all.id, updates.id].sort());

    s.send(['1', '3', 'realtime:quillet', 'phx_leave', {}]);
    expect((await s.reply('3'))[4].status).toBe('ok');
    await rename(ann, list, 'after leave');
    await routed(ann, annFeed);
    expect(s.inbox.items.filter((f) => f[3] === 'postgres_changes' && f[4].data.record.name === 'after leave')).toEqual(
      [],
    );
    s.ws.close();
  });

  it('refuses bad tokens cleanly and keeps the socket', async () => {
    const s = await RawSocket.open();
    const cases: [string, unknown, RegExp][] = [
      ['expired', tokenFor(ann, now() - 60), /expired/i],
      ['wrong signature', tokenFor(ann, now() + 600).slice(0, -4) + 'AAAA', /invalid/i],
      ['not a token', 'garbage', /invalid/i],
      ['not text', 42, /invalid/i],
    ];
    for (const [i, [what, token, reason]] of cases.entries()) {
      s.send([`j${i}`, `j${i}`, `realtime:bad${i}`, 'phx_join', { ...joinPayload(), access_token: token }]);
      const [, , , , reply] = await s.reply(`j${i}`);
      expect(reply.status, what).toBe('error');
      expect(reply.response.reason, what).toMatch(reason);
    }
    // A refused join leaves the topic unjoined.
    s.send(['j0', 'x1', 'realtime:bad0', 'access_token', { access_token: tokenFor(ann, now() + 600) }]);
    expect((await s.reply('x1'))[4]).toEqual({ status: 'error', response: { reason: 'unmatched topic' } });
    expect(await s.heartbeat('hb')).toEqual({ status: 'ok', response: {} });
    s.ws.close();
  });

  it('stops a channel whose token update is invalid, so the client rejoins', async () => {
    const s = await RawSocket.open();
    s.send(['1', '1', 'realtime:quillet', 'phx_join', joinPayload(tokenFor(ann, now() + 600))]);
    expect((await s.reply('1'))[4].status).toBe('ok');
    s.send(['1', '2', 'realtime:quillet', 'access_token', { access_token: tokenFor(ann, now() + 1200) }]);
    expect((await s.reply('2'))[4].status).toBe('ok');

    s.send(['1', '3', 'realtime:quillet', 'access_token', { access_token: tokenFor(ann, now() - 5) }]);
    expect((await s.reply('3'))[4]).toMatchObject({
      status: 'error',
      response: { reason: expect.stringMatching(/expired/i) },
    });
    const err = await s.inbox.next((f) => f[3] === 'phx_error', 'phx_error');
    expect(err.slice(0, 3)).toEqual(['1', '1', 'realtime:quillet']);
    expect(s.inbox.items.some((f) => f[3] === 'phx_close')).toBe(false);

    const list = await newList(ann);
    await annFeed.inbox.next(about(list), 'the change on the healthy feed');
    expect(s.inbox.items.filter((f) => f[3] === 'postgres_changes')).toEqual([]);
    s.ws.close();
  });

  it('survives malformed frames and refuses bad bindings with a reason', async () => {
    const s = await RawSocket.open();
    for (const junk of ['', 'nope', '[1,2,3]', '{"topic":1}', '["1","1","t","e",[]]', '['.repeat(100_000)])
      s.ws.send(junk);
    s.ws.send(Buffer.from([1, 2, 3, 4]));
    expect(await s.heartbeat('alive')).toEqual({ status: 'ok', response: {} });

    for (const [i, bindings] of [
      [{ event: 'UPSERT', schema: 'public' }],
      [{ event: '*', schema: 'public', table: 'secrets' }],
      [{ event: '*', schema: 'public', filter: 'id=like.x' }],
      'all',
    ].entries()) {
      s.send([`b${i}`, `b${i}`, `realtime:b${i}`, 'phx_join', joinPayload(undefined, bindings)]);
      const reply = (await s.reply(`b${i}`))[4];
      expect(reply.status, JSON.stringify(bindings)).toBe('error');
      expect(reply.response.reason).toMatch(/\w/);
    }
    s.send(['c1', 'c1', 'realtime:quillet', 'broadcast', { event: 'x', payload: {} }]);
    expect((await s.reply('c1'))[4].status).toBe('error');
    expect(await s.heartbeat('still')).toEqual({ status: 'ok', response: {} });
    s.ws.close();
  });

  it('refuses an upgrade with a wrong key or an unknown serializer', async () => {
    await expect(RawSocket.open('2.0.0', 'not-the-key')).rejects.toThrow(/401/);
    await expect(RawSocket.open('9.9.9')).rejects.toThrow(/400/);
  });
});
