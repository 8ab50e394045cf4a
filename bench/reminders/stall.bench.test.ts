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
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { PUBLISHABLE_KEY, startLocalBackend, testGateway, type LocalBackend } from '../../backend/tests/local-backend';
import { createAccount } from '../../web/sync/testing/accounts';
import { FakePushService } from '../../web/test/fake-push-service';
import { listRecord, taskRecord } from '../../web/test/records';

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

async function signedIn(name: string): Promise<{ client: SupabaseClient; userId: string }> {
  const account = await createAccount(backend.url, PUBLISHABLE_KEY, name);
  const client = createClient(backend.url, PUBLISHABLE_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    // Node 20 has no global WebSocket.
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
  const { data, error } = await client.auth.signInWithPassword(account);
  if (error) throw error;
  return { client, userId: data.user!.id };
}

async function remind(who: { client: SupabaseClient; userId: string }, title: string, at: number) {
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
  backend = await startLocalBackend({
    gateway: testGateway(),
    settings: {
      QUILLET_PUBLISHABLE_KEY: PUBLISHABLE_KEY,
      QUILLET_EMAIL_CONFIRMATION: 'off',
      QUILLET_BCRYPT_COST: '4',
      QUILLET_PUSH_ALLOW_LOOPBACK_HTTP: 'on',
    },
    fast: true,
    prefix: 'qs-',
  });
  await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
}, 180_000);

afterAll(async () => {
  for (const s of sockets) s.destroy();
  await new Promise((r) => silent.close(r));
  await service?.stop();
  await backend?.stop();
});

test('a reminder among endpoints that never answer', async () => {
  const user = await signedIn('user');
  let key = '';
  for (const end = Date.now() + 30_000; !key && Date.now() < end;) {
    const r = await user.client.rpc('push_public_key');
    if (typeof r.data === 'string') key = r.data;
    else await new Promise((r) => setTimeout(r, 100));
  }
  service = new FakePushService(() => key);
  await service.start();
  const save = async (client: SupabaseClient, sub: { endpoint: string; p256dh: string; auth: string }) => {
    const args = { p_endpoint: sub.endpoint, p_p256dh: sub.p256dh, p_auth: sub.auth, p_platform: 'web' };
    expect((await client.rpc('save_push_subscription', args)).error).toBeNull();
  };
  await save(user.client, service.subscribe('user'));
  const stallPort = (silent.address() as { port: number }).port;
  const others = await Promise.all(Array.from({ length: ACCOUNTS }, (_, i) => signedIn(`stall${i}`)));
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
