// A session that ends takes its access token with it, on every gateway: REST
// reads and writes, procedures and realtime joins answer as to a lost session,
// and its open realtime channels close.
import { randomUUID } from 'node:crypto';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PASSWORD, newClient, raw, signedInUser, startExtraGateway, type SignedIn } from './backend';

// The channel the front end joins, with every status it reports.
async function join(client: SupabaseClient) {
  const statuses: string[] = [];
  let heard: (s: string) => void = () => undefined;
  const until = (want: string) =>
    new Promise<void>((ok, fail) => {
      if (statuses.includes(want)) return ok();
      const t = setTimeout(() => fail(new Error(`no ${want} in ${statuses.join(',')}`)), 5000);
      heard = (s) => s === want && (clearTimeout(t), ok());
    });
  const subscribed = until('SUBSCRIBED');
  client
    .channel(`quillet-${randomUUID()}`)
    .on('postgres_changes', { event: '*', schema: 'public' }, () => undefined)
    .subscribe((s) => {
      statuses.push(s);
      heard(s);
    });
  return { statuses, until, subscribed };
}

let other: Awaited<ReturnType<typeof startExtraGateway>>;
beforeAll(async () => {
  other = await startExtraGateway({});
});
afterAll(() => other?.stop());

// Ways a session ends, each made through the main gateway by `by`, another
// session of the same account.
const endings: { name: string; end: (by: SignedIn) => PromiseLike<unknown> }[] = [
  { name: 'a new password', end: (by) => by.client.auth.updateUser({ password: 'a-new-password' }) },
  { name: 'signing out the other sessions', end: (by) => by.client.auth.signOut({ scope: 'others' }) },
  { name: 'deleting the account', end: (by) => by.client.rpc('delete_my_account') },
];

describe('an ended session', () => {
  for (const ending of endings) {
    it(`is refused everywhere after ${ending.name}`, async () => {
      const by = await signedInUser('ended');
      // The session that ends, on another gateway.
      const ended = newClient(other.url);
      const signIn = await ended.auth.signInWithPassword({ email: by.email, password: PASSWORD });
      expect(signIn.error).toBeNull();
      const token = signIn.data.session!.access_token;
      const channel = await join(ended);
      await channel.subscribed;
      expect((await ended.from('lists').select('id')).status).toBe(200);

      const done = (await ending.end(by)) as { error: unknown };
      expect(done.error).toBeNull();

      await channel.until('CLOSED');
      const read = await ended.from('lists').select('id');
      expect(read.status).toBe(401);
      const write = await ended.from('lists').insert({
        id: randomUUID(),
        owner_id: by.userId,
        name: 'after the end',
        position: 1,
        updated_at: new Date().toISOString(),
      });
      expect(write.status).toBe(401);
      expect((await ended.rpc('is_platform_admin')).status).toBe(401);
      // Through the main gateway too, whoever heard the end first.
      expect((await raw('/rest/v1/lists?select=id', { bearer: token })).status).toBe(401);
      const rejoin = await join(ended);
      await rejoin.until('CHANNEL_ERROR');
    });
  }

  it('leaves the account’s other sessions alone', async () => {
    const by = await signedInUser('kept');
    const kept = newClient(other.url);
    expect((await kept.auth.signInWithPassword({ email: by.email, password: PASSWORD })).error).toBeNull();
    const channel = await join(kept);
    await channel.subscribed;
    expect((await by.client.auth.signOut({ scope: 'local' })).error).toBeNull();
    expect((await kept.from('lists').select('id')).status).toBe(200);
    expect(channel.statuses).toEqual(['SUBSCRIBED']);
    await (
      await join(kept)
    ).subscribed;
  });
});
