// Two gateways on one cluster, as behind a load balancer: the gateway keeps
// nothing another gateway needs, so changes, sessions and acknowledged writes
// cross from one to the other.
import { randomUUID } from 'node:crypto';
import type { SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PASSWORD, backendUrl, newClient, signedInUser, startExtraGateway, type SignedIn } from './backend';

type Gateway = Awaited<ReturnType<typeof startExtraGateway>>;

const iso = () => new Date().toISOString();
const listRow = (owner: string, name: string) => ({
  id: randomUUID(),
  owner_id: owner,
  org_id: null,
  name,
  color: null,
  icon: null,
  position: 1,
  updated_at: iso(),
  deleted_at: null,
});

// A client of `url` carrying the session `who` got elsewhere.
async function sameSessionOn(url: string, who: SignedIn): Promise<SupabaseClient> {
  const client = newClient(url);
  const { error } = await client.auth.setSession({
    access_token: who.session.access_token,
    refresh_token: who.session.refresh_token,
  });
  if (error) throw error;
  return client;
}

let other: Gateway;

beforeAll(async () => {
  other = await startExtraGateway({});
});

afterAll(async () => {
  await other?.stop();
});

describe('several gateways on one database', () => {
  it('delivers a change written through one gateway to a subscriber of the other', async () => {
    const ann = await signedInUser('mg-rt');
    const onOther = await sameSessionOn(other.url, ann);
    const heard: Record<string, unknown>[] = [];
    let arrived: (() => void) | undefined;
    const arrival = new Promise<void>((ok) => (arrived = ok));
    const row = listRow(ann.userId, 'Written on the first');
    await new Promise<void>((subscribed, failed) => {
      onOther
        .channel('quillet')
        .on('postgres_changes', { event: '*', schema: 'public' }, (p) => {
          heard.push(p.new as Record<string, unknown>);
          if ((p.new as { id?: string }).id === row.id) arrived!();
        })
        .subscribe((status) => {
          if (status === 'SUBSCRIBED') subscribed();
          else if (status !== 'CLOSED') failed(new Error(status));
        });
    });
    const { error } = await ann.client.from('lists').insert(row);
    expect(error).toBeNull();
    await arrival;
    expect(heard.find((r) => r.id === row.id)).toMatchObject({ name: 'Written on the first', owner_id: ann.userId });
    await onOther.removeAllChannels();
  });

  it('accepts a session signed in on one gateway on the other, and refreshes it there', async () => {
    const ann = await signedInUser('mg-session');
    const signIn = await newClient(other.url).auth.signInWithPassword({ email: ann.email, password: PASSWORD });
    expect(signIn.error).toBeNull();
    const session = signIn.data.session!;
    const row = listRow(ann.userId, 'Across gateways');

    const onFirst = await sameSessionOn(backendUrl(), { ...ann, session });
    expect((await onFirst.from('lists').insert(row)).error).toBeNull();
    const read = await onFirst.from('lists').select('id,name').eq('id', row.id);
    expect(read.error).toBeNull();
    expect(read.data).toEqual([{ id: row.id, name: 'Across gateways' }]);

    // Its refresh token refreshes here, and the new session reads there.
    const refreshed = await onFirst.auth.refreshSession();
    expect(refreshed.error).toBeNull();
    expect(refreshed.data.session?.user.id).toBe(ann.userId);
    const back = await sameSessionOn(other.url, { ...ann, session: refreshed.data.session! });
    const reread = await back.from('lists').select('name').eq('id', row.id);
    expect(reread.data).toEqual([{ name: 'Across gateways' }]);
  });

  it('loses no write the killed gateway acknowledged', async () => {
    const doomed = await startExtraGateway({});
    const ann = await signedInUser('mg-kill');
    const onDoomed = await sameSessionOn(doomed.url, ann);
    const rows = Array.from({ length: 60 }, (_, i) => listRow(ann.userId, `write ${i}`));
    const acknowledged: string[] = [];
    let enough: (() => void) | undefined;
    const halfway = new Promise<void>((ok) => (enough = ok));
    const writes = rows.map(async (row) => {
      try {
        const { error } = await onDoomed.from('lists').insert(row);
        if (!error) {
          acknowledged.push(row.id);
          if (acknowledged.length === 20) enough!();
        }
      } catch {
        // cut off by the kill: not acknowledged
      }
    });
    // Killed while the rest of the writes are in flight.
    await halfway;
    await doomed.kill();
    await Promise.all(writes);
    const ackedBeforeRead = [...acknowledged];
    expect(ackedBeforeRead.length).toBeGreaterThanOrEqual(20);

    const read = await ann.client.from('lists').select('id').in('id', ackedBeforeRead);
    expect(read.error).toBeNull();
    expect(new Set((read.data ?? []).map((r) => r.id))).toEqual(new Set(ackedBeforeRead));
  });
});
