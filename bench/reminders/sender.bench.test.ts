// The push sender's throughput (encrypted, signed pushes per second to a
// fake push service on loopback) and its delay from a reminder's time to the
// push's arrival, against a throwaway backend started with backend/serve.sh.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { LocalBackend } from '../../backend/tests/local-backend';
import { FakePushService } from '../../web/test/fake-push-service';
import { listRecord, taskRecord } from '../../web/test/records';
import { pushPublicKey, signedInAccount, startPushBackend } from './push-backend';

const INTERVAL_MS = 2000; // the sender's default round
const ACCOUNTS = 20;
const PER_ACCOUNT = 10; // the default cap of subscriptions per account
const SUBSCRIPTIONS = ACCOUNTS * PER_ACCOUNT;
const ROUNDS = [1, 10]; // tasks of each account coming due at once, each to its every subscription

let backend: LocalBackend;
let service: FakePushService;
const accounts: { client: SupabaseClient; userId: string; listId: string }[] = [];

beforeAll(async () => {
  backend = await startPushBackend('qp-', { QUILLET_PUSH_INTERVAL_MS: String(INTERVAL_MS) });
  for (let a = 0; a < ACCOUNTS; a++) {
    const { client, userId } = await signedInAccount(backend.url, `bench${a}`);
    const listId = randomUUID();
    const list = listRecord(listId, { owner_id: userId, updated_at: new Date().toISOString() });
    expect((await client.from('lists').insert(list)).error).toBeNull();
    accounts.push({ client, userId, listId });
  }
  const key = await pushPublicKey(accounts[0].client);
  service = new FakePushService(() => key);
  await service.start();
  for (let i = 0; i < SUBSCRIPTIONS; i++) {
    const sub = service.subscribe(`s${i}`);
    const { error } = await accounts[i % ACCOUNTS].client.rpc('save_push_subscription', {
      p_endpoint: sub.endpoint,
      p_p256dh: sub.p256dh,
      p_auth: sub.auth,
      p_platform: 'web',
    });
    if (error) throw error;
  }
}, 180_000);

afterAll(async () => {
  await service?.stop();
  await backend?.stop();
});

test('push sender throughput and delay', async () => {
  const stamp = () => new Date().toISOString();
  const arrivals: number[] = [];
  service.onPush = () => void arrivals.push(Date.now());
  console.log(
    `\npush sender, ${SUBSCRIPTIONS} subscriptions of ${ACCOUNTS} accounts, a round every ${INTERVAL_MS} ms:`,
  );
  for (const tasks of ROUNDS) {
    arrivals.length = 0;
    const due = Date.now() + 3_000;
    for (const { client, userId, listId } of accounts) {
      const rows = Array.from({ length: tasks }, (_, i) =>
        taskRecord(randomUUID(), {
          list_id: listId,
          title: `Reminder ${i}`,
          created_by: userId,
          remind_at: new Date(due).toISOString(),
          updated_at: stamp(),
        }),
      );
      expect((await client.from('tasks').insert(rows)).error).toBeNull();
    }
    const expected = tasks * SUBSCRIPTIONS;
    await expect.poll(() => arrivals.length, { timeout: 300_000, interval: 100 }).toBe(expected);
    expect(service.errors).toEqual([]);
    const first = arrivals[0] - due;
    const last = arrivals[arrivals.length - 1] - due;
    const rate = (expected / Math.max(1, arrivals[arrivals.length - 1] - arrivals[0])) * 1000;
    console.log(
      `  ${String(expected).padStart(5)} pushes: first ${first} ms after due, last ${last} ms, ${rate.toFixed(0)} pushes/s`,
    );
  }
}, 600_000);
