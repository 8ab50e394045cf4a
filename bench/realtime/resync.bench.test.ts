// Realtime resync after a database restart: how soon after PostgreSQL accepts
// connections again the gateway's change feed is back and the channel is
// errored and rejoined, and how soon a page subscribed through the client
// library holds a change written while the database was down (accepted once
// it is back). Prints the figures. On demand:
//   npx vitest run --config bench/realtime/vitest.config.ts (see there)
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, expect, inject, it, vi } from 'vitest';
import { newClient, startExtraGateway } from '../../backend/tests/protocol/backend';
import { createAccount, type Account } from '../../web/sync/testing/accounts';
import { openPage, type TestPage } from '../../web/sync/testing/client';

const RESTARTS = Number(process.env.RESTARTS ?? 5);
// How long the database stays down in each restart.
const DOWN_MS = Number(process.env.DOWN_MS ?? 0);
// Past this, a step counts as never happening: the fault the feed must not have.
const GIVE_UP_MS = 30_000;
const cluster = resolve(__dirname, '../../backend/scripts/cluster.sh');
const run = promisify(execFile);

type Stamped<T> = { at: number; value: T };

// Things heard, each with the wall-clock time it arrived; waits for one that
// matches, seen before or yet to come.
class Heard<T> {
  items: Stamped<T>[] = [];
  private waiters: { from: number; pred: (x: T) => boolean; ok: (at: number) => void }[] = [];
  push(value: T) {
    const item = { at: Date.now(), value };
    const index = this.items.push(item) - 1;
    this.waiters = this.waiters.filter((w) => (index >= w.from && w.pred(value) ? (w.ok(item.at), false) : true));
  }
  /** When the first item from index `from` on matching `pred` arrived; null if none does in time. */
  first(from: number, pred: (x: T) => boolean): Promise<number | null> {
    const seen = this.items.slice(from).find((i) => pred(i.value));
    if (seen) return Promise.resolve(seen.at);
    return new Promise((ok) => {
      const t = setTimeout(() => ok(null), GIVE_UP_MS);
      this.waiters.push({ from, pred, ok: (at) => (clearTimeout(t), ok(at)) });
    });
  }
}

let gateway: Awaited<ReturnType<typeof startExtraGateway>>;
const gatewayLog = new Heard<string>();
let account: Account;
let writer: TestPage;
let reader: TestPage;
let observer: SupabaseClient;
const statuses = new Heard<string>();
const events = new Heard<string>();
const pg = () => join(inject('backendData'), 'pg');

beforeAll(async () => {
  // The sync engine reports the failed requests while the database is down.
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  gateway = await startExtraGateway({}, [], (text) => text.split('\n').forEach((l) => l && gatewayLog.push(l)));
  account = await createAccount(gateway.url, inject('publishableKey'), 'resync');
  writer = await openPage(gateway.url, inject('publishableKey'), account.email, account.password);
  reader = await openPage(gateway.url, inject('publishableKey'), account.email, account.password);
  // The channel as a page subscribes to it, its statuses and events recorded.
  observer = newClient(gateway.url);
  const signIn = await observer.auth.signInWithPassword(account);
  if (signIn.error) throw signIn.error;
  observer
    .channel('quillet')
    .on('postgres_changes', { event: '*', schema: 'public' }, (p) => {
      const name = (p.new as { name?: unknown }).name;
      if (typeof name === 'string') events.push(name);
    })
    .subscribe((status) => statuses.push(status));
  expect(await statuses.first(0, (s) => s === 'SUBSCRIBED')).not.toBeNull();
});

afterAll(async () => {
  for (const client of [observer, reader?.client, writer?.client]) {
    await client?.removeAllChannels();
    await client?.auth.stopAutoRefresh();
  }
  await gateway?.stop();
});

// The server log's time of the last "ready to accept connections" (UTC).
function readyAt(): number | null {
  const log = readFileSync(join(pg(), 'server.log'), 'utf8');
  const lines = log.split('\n').filter((l) => l.includes('ready to accept connections'));
  const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3}) (UTC|GMT) /.exec(lines.at(-1) ?? '');
  return m ? Date.parse(`${m[1]}T${m[2]}Z`) : null;
}

/** Resolves with the time the reader's store first holds `name` for the list. */
function readerHolds(listId: string, name: string): Promise<number | null> {
  return new Promise((ok) => {
    const check = () => {
      if (reader.store.getState().lists[listId]?.name !== name) return;
      off();
      clearTimeout(t);
      ok(Date.now());
    };
    const off = reader.store.subscribe(check);
    const t = setTimeout(() => (off(), ok(null)), GIVE_UP_MS);
    check();
  });
}

/**
 * Renames the list until the service accepts it: when it did, and when each
 * refused try was sent.
 */
async function renameUntilAccepted(listId: string, name: string) {
  const refused: number[] = [];
  for (;;) {
    const sent = Date.now();
    const { error } = await writer.client
      .from('lists')
      .update({ name, updated_at: new Date().toISOString() })
      .eq('id', listId);
    if (!error) return { at: Date.now(), refused };
    refused.push(sent);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

it(`resyncs after ${RESTARTS} database restarts`, { timeout: RESTARTS * 4 * GIVE_UP_MS }, async () => {
  const listId = randomUUID();
  const { error } = await writer.client.from('lists').insert({
    id: listId,
    owner_id: writer.userId,
    org_id: null,
    name: 'before',
    color: null,
    icon: null,
    position: 1,
    updated_at: new Date().toISOString(),
    deleted_at: null,
  });
  expect(error).toBeNull();
  // The reader syncs only when its triggers ask it to: a change event or a rejoin.
  reader.sync.setUpSyncTriggers();
  await reader.sync.requestSync();
  expect(reader.store.getState().lists[listId]?.name).toBe('before');
  const setUpAt = Date.now();

  type Round = Record<'listener' | 'errored' | 'rejoined' | 'accepted' | 'held' | 'next', number | null> & {
    tries: number;
    refusedAfterReady: number;
    byEvent: boolean;
  };
  const rounds: Round[] = [];
  const loadBefore = loadavg();
  let cut = '';
  for (let i = 0; i < RESTARTS; i++) {
    // The reader's own 60-s sync would pull the change without the feed.
    if (Date.now() - setUpAt > 45_000 - DOWN_MS) {
      cut = `stopped after ${i} restarts, before the reader's 60-s sync could mix in`;
      break;
    }
    const name = `written across restart ${i + 1}`;
    const [logMark, statusMark, eventMark] = [gatewayLog.items.length, statuses.items.length, events.items.length];
    const held = readerHolds(listId, name);

    await run(cluster, ['stop', pg()]);
    // Written while the database is down: refused until it is back.
    const accepted = renameUntilAccepted(listId, name);
    await new Promise((r) => setTimeout(r, DOWN_MS));
    await run(cluster, ['start', pg()]);
    const ready = readyAt();
    if (ready === null) throw new Error('no "ready to accept connections" line with a UTC time in the server log');

    const listener = gatewayLog.first(logMark, (l) => l.includes('listening for changes again'));
    const errored = await statuses.first(statusMark, (s) => s === 'CHANNEL_ERROR');
    const erroredIndex = statuses.items.findIndex((s, k) => k >= statusMark && s.value === 'CHANNEL_ERROR');
    const rejoined = erroredIndex < 0 ? null : await statuses.first(erroredIndex, (s) => s === 'SUBSCRIBED');
    const done = await accepted;
    const heldAt = await held;
    // The next change rides the feed again: its visibility checks run on
    // connections that the restart broke.
    const next = `${name}, then another`;
    const nextMark = events.items.length;
    const nextWritten = await renameUntilAccepted(listId, next);
    const nextHeard = await events.first(nextMark, (e) => e === next);
    const since = (t: number | null) => (t === null ? null : t - ready);
    rounds.push({
      listener: since(await listener),
      errored: since(errored),
      rejoined: since(rejoined),
      accepted: since(done.at),
      held: since(heldAt),
      next: nextHeard === null ? null : nextHeard - nextWritten.at,
      tries: done.refused.length + 1,
      // The database was back: a refusal now is the service's own fault.
      refusedAfterReady: done.refused.filter((t) => t > ready).length + nextWritten.refused.length,
      byEvent: events.items.slice(eventMark, nextMark).some((e) => e.value === name),
    });
    await new Promise((r) => setTimeout(r, 300));
  }
  const loadAfter = loadavg();

  const cell = (v: number | null) => (v === null ? 'never' : `${v}`);
  const columns = ['listener', 'errored', 'rejoined', 'accepted', 'held', 'next'] as const;
  const lines = [
    `realtime resync after a database restart (stop -m fast, ${DOWN_MS} ms down, start); ms after PostgreSQL logged ready`,
    `load average ${loadBefore.map((l) => l.toFixed(1)).join(' ')} before, ${loadAfter.map((l) => l.toFixed(1)).join(' ')} after`,
    `restart  ${columns.map((c) => c.padStart(9)).join('')}    tries  refused after ready  change reached the reader by`,
    ...rounds.map(
      (r, i) =>
        `${String(i + 1).padStart(7)}  ${columns.map((c) => cell(r[c]).padStart(9)).join('')}  ${String(r.tries).padStart(7)}  ${String(r.refusedAfterReady).padStart(19)}  ${r.byEvent ? 'event' : 'rejoin and pull'}`,
    ),
    `median   ${columns.map((c) => cell(rounds.some((r) => r[c] === null) ? null : median(rounds.map((r) => r[c]!))).padStart(9)).join('')}`,
    `listener: the gateway listens for changes again; errored / rejoined: the channel's CHANNEL_ERROR and next`,
    `SUBSCRIBED; accepted: the rename written while the database was down is accepted; held: a page's store holds it;`,
    `next: from another rename's answer to its event on the channel`,
  ];
  if (cut) lines.push(cut);
  console.log(lines.join('\n'));
  for (const [i, r] of rounds.entries()) {
    for (const c of columns) expect(r[c], `restart ${i + 1}: ${c} never happened`).not.toBeNull();
    expect(r.refusedAfterReady, `restart ${i + 1}: writes refused with the database back`).toBe(0);
  }
});
