// Sharing against the local backend service: a share until the list is in
// the other user's open page (realtime path), and opening the activity log of
// an organisation with 5,000 entries. Prints the figures. On demand:
//   npx vitest run --config bench/sharing/vitest.config.ts (see there)
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, inject, it, vi } from 'vitest';
import { backendService } from '../../web/sync/testing/service';
import { createAccount, type Account } from '../../web/sync/testing/accounts';
import { openCollaborator, type Collaborator } from '../../web/sharing/testing';

const service = backendService();
const cluster = resolve(__dirname, '../../backend/scripts/cluster.sh');
const SHARES = Number(process.env.SHARES ?? 20);
const AUDIT_ROWS = Number(process.env.AUDIT_ROWS ?? 5000);
const LOADS = 9;
let ann: Account;
let bob: Account;

type User = Collaborator;
const pages: User[] = [];

async function open(account: Account): Promise<User> {
  const user = await openCollaborator(service.url, service.key, account);
  pages.push(user);
  return user;
}

beforeAll(async () => {
  [ann, bob] = await Promise.all(['ann', 'bob'].map((name) => createAccount(service.url, service.key, name)));
  // The sync engine reports refused or retried requests; not part of the figures.
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterAll(async () => {
  for (const page of pages.splice(0)) {
    await page.client.removeAllChannels();
    await page.client.auth.stopAutoRefresh();
  }
});

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
// Nearest rank.
const p95 = (xs: number[]) => sorted(xs)[Math.ceil(0.95 * xs.length) - 1];

/** Resolves when the page's store holds the list (checked on every store change). */
function arrival(page: Collaborator, listId: string): Promise<number> {
  return new Promise((ok) => {
    const check = () => {
      if (!page.store.getState().lists[listId]) return false;
      off();
      ok(performance.now());
      return true;
    };
    const off = page.store.subscribe(() => void check());
    check();
  });
}

it(`shares a list ${SHARES} times until it is in the other user's open page`, async () => {
  const a = await open(ann);
  const b = await open(bob);
  await b.sync.requestSync();
  // Bob's page syncs only when its triggers ask it to: a change event or a (re)join.
  b.sync.setUpSyncTriggers();
  await vi.waitFor(() => expect(b.client.getChannels()[0]?.state).toBe('joined'), { timeout: 30_000 });
  await b.sync.requestSync();

  const visible: number[] = [];
  const calls: number[] = [];
  for (let i = 0; i < SHARES; i++) {
    // The list already on the service, as when sharing one made earlier.
    const listId = a.records.createList(`Shared ${i + 1}`);
    await a.sync.requestSync();
    const arrived = arrival(b, listId);
    const start = performance.now();
    expect(await a.ops.shareList(listId, bob.email, 'editor')).toBe('added');
    const returned = performance.now();
    const end = await Promise.race([
      arrived,
      new Promise<number>((_, fail) => setTimeout(() => fail(new Error(`share ${i + 1} not seen in 30 s`)), 30_000)),
    ]);
    calls.push(returned - start);
    visible.push(end - start);
    console.log(`share #${i + 1}: call ${(returned - start).toFixed(0)} ms, visible ${(end - start).toFixed(0)} ms`);
    // Let Bob's sync started by this share finish before the next one.
    await b.sync.requestSync();
  }
  console.log(
    `share → list visible in the other open page, ${SHARES} shares: median ${median(visible).toFixed(0)} ms, ` +
      `p95 ${p95(visible).toFixed(0)} ms (the share call itself: median ${median(calls).toFixed(0)} ms, ` +
      `p95 ${p95(calls).toFixed(0)} ms)`,
  );
}, 600_000);

it(`opens the activity log of an organisation with ${AUDIT_ROWS} entries`, async () => {
  const a = await open(ann);
  const orgId = await a.ops.createOrg('Bench organisation');
  const listId = a.records.createList('Audited');
  await a.sync.requestSync();
  // Written as the superuser: the service writes these rows itself, a client cannot.
  execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-q', '-v', 'ON_ERROR_STOP=1'], {
    input:
      `insert into public.audit_log (org_id, list_id, actor_id, action, details, created_at)\n` +
      `select '${orgId}', '${listId}', '${a.userId}', 'list.share',\n` +
      `  jsonb_build_object('user', '${a.userId}', 'role', 'editor', 'name', 'Audited ' || g),\n` +
      `  now() - make_interval(secs => ${AUDIT_ROWS} - g)\n` +
      `from generate_series(1, ${AUDIT_ROWS}) g;\nanalyze public.audit_log;\n`,
  });
  const times: number[] = [];
  let rows = 0;
  for (let i = 0; i < LOADS; i++) {
    const start = performance.now();
    rows = (await a.ops.loadAuditLog(orgId)).length;
    times.push(performance.now() - start);
  }
  expect(rows).toBe(200);
  console.log(
    `activity log, organisation with ${AUDIT_ROWS} entries (200 newest fetched), ${LOADS} loads: ` +
      `median ${median(times).toFixed(1)} ms, min ${sorted(times)[0].toFixed(1)} ms, ` +
      `max ${sorted(times)[LOADS - 1].toFixed(1)} ms`,
  );
}, 600_000);
