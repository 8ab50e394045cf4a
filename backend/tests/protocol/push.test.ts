// The push sender end to end: subscriptions saved through the client, tasks
// whose reminders come due, and a fake push service on loopback that checks
// each push's token and decrypts it as the browser would.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { FakePushService, type TestSubscription } from '../../../web/test/fake-push-service';
import { listRecord, taskRecord } from '../../../web/test/records';
import type { Task } from '../../../web/store';
import { signedInUser, type SignedIn } from './backend';

const iso = (ms: number) => new Date(ms).toISOString();
const cluster = resolve(__dirname, '../../scripts/cluster.sh');
const psql = (sql: string) =>
  execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-qAt', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    encoding: 'utf8',
  }).trim();

let ann: SignedIn, ben: SignedIn;
let service: FakePushService;
let publicKey = '';
let listId = '';

async function save(who: SignedIn, sub: TestSubscription) {
  const { error } = await who.client.rpc('save_push_subscription', {
    p_endpoint: sub.endpoint,
    p_p256dh: sub.p256dh,
    p_auth: sub.auth,
    p_platform: 'web',
  });
  expect(error).toBeNull();
}

async function task(title: string, remindAt: number, extra: Partial<Task> = {}) {
  const row = taskRecord(randomUUID(), {
    list_id: listId,
    title,
    remind_at: iso(remindAt),
    created_by: ann.userId,
    updated_at: iso(Date.now()),
    ...extra,
  });
  const { error } = await ann.client.from('tasks').insert(row);
  expect(error).toBeNull();
  return row;
}

const pushesOf = (title: string) => service.received.filter((p) => JSON.parse(p.text).title === title);

beforeAll(async () => {
  [ann, ben] = await Promise.all([signedInUser('push-ann'), signedInUser('push-ben')]);
  // The sender publishes its key when it starts.
  for (const end = Date.now() + 30_000; !publicKey && Date.now() < end;) {
    const { data } = await ann.client.rpc('push_public_key');
    if (typeof data === 'string') publicKey = data;
    else await new Promise((r) => setTimeout(r, 100));
  }
  expect(publicKey).toMatch(/^[A-Za-z0-9_-]{87}$/);
  service = new FakePushService(() => publicKey);
  await service.start();
  listId = randomUUID();
  const { error } = await ann.client
    .from('lists')
    .insert(listRecord(listId, { owner_id: ann.userId, name: 'Home', updated_at: iso(Date.now()) }));
  expect(error).toBeNull();
  // Ben is given tasks of the list, so he can see it.
  const shared = await ann.client.rpc('share_list', { p_list: listId, p_email: ben.email, p_role: 'viewer' });
  expect(shared.error).toBeNull();
});
afterAll(async () => {
  await service?.stop();
});

describe('the push sender', () => {
  it('pushes a due reminder once to the creator and the assignee, signed and encrypted', async () => {
    await save(ann, service.subscribe('ann'));
    await save(ben, service.subscribe('ben'));
    const t = await task('Pay rent', Date.now() + 1_000, { assignee_id: ben.userId });
    await expect.poll(() => pushesOf('Pay rent').length, { timeout: 15_000 }).toBe(2);
    expect(service.errors).toEqual([]);
    expect(
      pushesOf('Pay rent')
        .map((p) => p.name)
        .sort(),
    ).toEqual(['ann', 'ben']);
    expect(JSON.parse(pushesOf('Pay rent')[0].text)).toEqual({
      title: 'Pay rent',
      body: 'Reminder · Home',
      tag: 'Pay rent',
    });
    expect(pushesOf('Pay rent')[0].ttl).toBe('43200');

    // Several more rounds go by: nothing is sent twice.
    await new Promise((r) => setTimeout(r, 1_000));
    expect(pushesOf('Pay rent')).toHaveLength(2);

    // A new reminder time is a new reminder.
    const { error } = await ann.client
      .from('tasks')
      .update({ remind_at: iso(Date.now() + 500), updated_at: iso(Date.now()) })
      .eq('id', t.id);
    expect(error).toBeNull();
    await expect.poll(() => pushesOf('Pay rent').length, { timeout: 15_000 }).toBe(4);
  });

  it('skips completed tasks and reminders more than 12 hours late', async () => {
    await task('Done already', Date.now() + 300, { completed_at: iso(Date.now()) });
    // Late reminders are never sent, whatever the subscription's age.
    psql(`update private.push_subscriptions set subscribed_at = now() - interval '2 days'`);
    await task('Thirteen hours late', Date.now() - 13 * 3_600_000);
    await task('Marker', Date.now() + 300);
    await expect.poll(() => pushesOf('Marker').length, { timeout: 15_000 }).toBe(1);
    expect(pushesOf('Done already')).toEqual([]);
    expect(pushesOf('Thirteen hours late')).toEqual([]);
  });

  it('drops a subscription the push service says is gone', async () => {
    const gone = service.subscribe('gone');
    await save(ann, gone);
    service.statuses.set('gone', 410);
    const count = () =>
      Number(psql(`select count(*) from private.push_subscriptions where endpoint = '${gone.endpoint}'`));
    expect(count()).toBe(1);
    await task('To a gone browser', Date.now() + 300);
    await expect.poll(count, { timeout: 15_000 }).toBe(0);
    // The others still got it.
    expect(pushesOf('To a gone browser').map((p) => p.name)).toEqual(['ann']);
  });

  it('pushes only to people who can read the task: no assignee outside the list, none after leaving it', async () => {
    const cara = await signedInUser('push-cara');
    await save(cara, service.subscribe('cara'));
    const row = taskRecord(randomUUID(), {
      list_id: listId,
      title: 'Your account is locked',
      remind_at: iso(Date.now() + 300),
      assignee_id: cara.userId,
      created_by: ann.userId,
      updated_at: iso(Date.now()),
    });
    const refused = await ann.client.from('tasks').insert(row);
    expect(refused.error?.message).toMatch(/row-level security/);

    await task('After Ben left', Date.now() + 1_500, { assignee_id: ben.userId });
    const left = await ben.client.from('list_members').delete().eq('list_id', listId).eq('user_id', ben.userId);
    expect(left.error).toBeNull();
    await expect.poll(() => pushesOf('After Ben left').length, { timeout: 15_000 }).toBe(1);
    await task('Marker after leaving', Date.now() + 300);
    await expect.poll(() => pushesOf('Marker after leaving').length, { timeout: 15_000 }).toBe(1);
    expect(pushesOf('After Ben left').map((p) => p.name)).toEqual(['ann']);
    expect(service.received.filter((p) => p.name === 'cara')).toEqual([]);
  });
});
