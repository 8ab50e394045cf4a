// One user's reminder while other accounts' endpoints never answer: 96
// subscriptions of ten accounts on a loopback server that takes each push's
// connection and request and then stays silent, their reminders due three
// seconds (more than one round of the sender) before the user's. Reports
// the delay from the user's reminder time to its push's arrival.
// QUILLET_PUSH_SENDER names another sender binary (an older build, say) to
// measure instead of the test build's.
import { randomUUID } from 'node:crypto';
import { createServer, type Socket } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { SupabaseClient } from '@supabase/supabase-js';
import type { LocalBackend } from '../../backend/tests/local-backend';
import { FakePushService } from '../../web/test/fake-push-service';
import { listRecord, taskRecord } from '../../web/test/records';
import { pushPublicKey, signedInAccount, startPushBackend, type Account } from './push-backend';

const ACCOUNTS = 10;
const STALLING = 96;

let backend: LocalBackend;
let service: FakePushService;
const sockets = new Set<Socket>();
const silent = createServer((s) => {
  sockets.add(s);
  s.on('data', () => undefined);
  s.on('close', () => sockets.delete(s));
});

async function remind(who: Account, title: string, at: number) {
  const stamp = new Date().toISOString();
  const listId = randomUUID();
  expect(
    (await who.client.from('lists').insert(listRecord(listId, { owner_id: who.userId, updated_at: stamp }))).error,
  ).toBeNull();
  const task = taskRecord(randomUUID(), {
    list_id: listId,
    title,
    created_by: who.userId,
    remind_at: new Date(at).toISOString(),
    updated_at: stamp,
  });
  expect((await who.client.from('tasks').insert(task)).error).toBeNull();
}

beforeAll(async () => {
  backend = await startPushBackend('qs-');
  await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
}, 180_000);

afterAll(async () => {
  for (const s of sockets) s.destroy();
  await new Promise((r) => silent.close(r));
  await service?.stop();
  await backend?.stop();
});

test('a reminder among endpoints that never answer', async () => {
  const user = await signedInAccount(backend.url, 'user');
  const key = await pushPublicKey(user.client);
  service = new FakePushService(() => key);
  await service.start();
  const save = async (client: SupabaseClient, sub: { endpoint: string; p256dh: string; auth: string }) => {
    const args = { p_endpoint: sub.endpoint, p_p256dh: sub.p256dh, p_auth: sub.auth, p_platform: 'web' };
    expect((await client.rpc('save_push_subscription', args)).error).toBeNull();
  };
  await save(user.client, service.subscribe('user'));
  const stallPort = (silent.address() as { port: number }).port;
  const others = await Promise.all(
    Array.from({ length: ACCOUNTS }, (_, i) => signedInAccount(backend.url, `stall${i}`)),
  );
  for (let i = 0; i < STALLING; i++) {
    const keys = service.subscribe(`unused${i}`);
    await save(others[i % ACCOUNTS].client, { ...keys, endpoint: `http://127.0.0.1:${stallPort}/s/${i}` });
  }
  const due = Date.now() + 7_000;
  await Promise.all(others.map((o, i) => remind(o, `Stall ${i}`, due - 3_000)));
  await remind(user, 'Mine', due);
  let arrived = 0;
  service.onPush = () => void (arrived = Date.now());
  await expect.poll(() => arrived, { timeout: 300_000, interval: 50 }).toBeGreaterThan(0);
  console.log(
    `\nsender ${process.env.QUILLET_PUSH_SENDER ?? '(test build)'}: the user's reminder arrived ` +
      `${arrived - due} ms after due, with ${STALLING} endpoints of ${ACCOUNTS} accounts hanging (${sockets.size} open)`,
  );
}, 600_000);
