// Sync against the local backend service: a run that pushes 1,000 new tasks,
// and an incremental pull with nothing changed at 10,000 tasks. Prints the
// time and the number of HTTP requests of each run. On demand:
//   npx vitest run --config bench/sync/vitest.config.ts (see there)
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, inject, it } from 'vitest';
import { backendService } from '../../web/sync/testing/service';
import { createAccount, type Account } from '../../web/sync/testing/accounts';
import { openPage, type TestPage } from '../../web/sync/testing/client';
import { TcpProxy } from '../../web/sync/testing/tcpProxy';
import { newId, nowIso, type OutboxEntry, type Task } from '../../web/store';
import { sampleRecords } from '../../web/test/records';

const service = backendService();
const cluster = resolve(__dirname, '../../backend/scripts/cluster.sh');
let relay: TcpProxy;
let account: Account;

beforeAll(async () => {
  const target = new URL(service.url);
  relay = new TcpProxy(target.hostname, Number(target.port));
  await relay.start();
  account = await createAccount(service.url, service.key, 'bench');
});

afterAll(async () => {
  await relay?.stop();
});

function makeTasks(page: TestPage, listId: string, n: number, updatedAt: string): Task[] {
  const { tasks } = sampleRecords(n, { userId: page.userId, at: updatedAt, listIds: [listId], newId });
  return Object.values(tasks);
}

// Queues records the way a restore does: one change, no sync per record.
function queueTasks(page: TestPage, tasks: Task[]): void {
  const { tasks: map, outbox } = page.store.getState();
  page.store.setState({
    tasks: { ...map, ...Object.fromEntries(tasks.map((t) => [t.id, t])) },
    outbox: [...outbox, ...tasks.map((t): OutboxEntry => ({ table: 'tasks', id: t.id }))],
  });
}

async function measure(label: string, run: () => Promise<void>): Promise<number> {
  relay.requests = [];
  const start = performance.now();
  await run();
  const ms = performance.now() - start;
  console.log(`${label}: ${ms.toFixed(0)} ms, ${relay.requests.length} requests`);
  return ms;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it('pushes 1,000 new records in one run', async () => {
  const page = await openPage(relay.url, service.key, account.email, account.password);
  const listId = page.records.createList('Push bench');
  await page.sync.requestSync();
  queueTasks(page, makeTasks(page, listId, 1000, nowIso()));
  await measure('push of 1,000 new tasks (one run)', () => page.sync.requestSync());
  expect(page.store.getState()).toMatchObject({ outbox: [], online: true });
}, 600_000);

it('pulls incrementally with nothing changed at 10,000 records', async () => {
  const page = await openPage(relay.url, service.key, account.email, account.password);
  const listId = page.records.createList('Pull bench');
  await page.sync.requestSync();
  // Seeded straight into the table and then dated an hour back as the
  // superuser (a client's write that old would get the service's time), so
  // that the ten-minute overlap of the incremental pull finds nothing.
  const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
  const seed = makeTasks(page, listId, 10_000, hourAgo);
  for (let i = 0; i < seed.length; i += 1000) {
    const { error } = await page.client.from('tasks').insert(seed.slice(i, i + 1000));
    if (error) throw new Error(error.message);
  }
  execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-q'], {
    input: `update public.tasks set updated_at = '${hourAgo}' where list_id = '${listId}';\n`,
  });
  await page.sync.pullChanges(true);
  expect(Object.keys(page.store.getState().tasks).length).toBeGreaterThanOrEqual(10_000);

  const times: number[] = [];
  for (let i = 0; i < 7; i++)
    times.push(await measure(`incremental sync run at 10,000 tasks #${i + 1}`, () => page.sync.requestSync()));
  console.log(`incremental sync run at 10,000 tasks, nothing changed: median ${median(times).toFixed(1)} ms`);
  expect(page.store.getState().online).toBe(true);
}, 600_000);
