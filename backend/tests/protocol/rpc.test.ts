// Every procedure of this service through the client's rpc(), answered in
// the shapes the front end reads (null, a value, rows, or an error message).
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  PASSWORD,
  linkToken,
  lockWaiters,
  newClient,
  psqlCommand,
  publishableKey,
  raw,
  signedInUser,
  startExtraGateway,
  uniqueEmail,
  type SignedIn,
} from './backend';

const now = () => new Date().toISOString();

async function newList(who: SignedIn, orgId: string | null = null) {
  const row = {
    id: randomUUID(),
    owner_id: who.userId,
    org_id: orgId,
    name: `List ${randomUUID().slice(0, 4)}`,
    color: null,
    icon: null,
    position: 1,
    updated_at: now(),
    deleted_at: null,
  };
  const { error } = await who.client.from('lists').insert(row);
  expect(error).toBeNull();
  return row;
}

let ann: SignedIn, ben: SignedIn;
beforeAll(async () => {
  [ann, ben] = await Promise.all([signedInUser('ann'), signedInUser('ben')]);
});

describe('reports and the admin flag', () => {
  it('takes error reports signed out and signed in, and device reports', async () => {
    const args = { p_message: 'boom', p_stack: null, p_platform: 'web', p_version: '0.4.0', p_url: '/?x=1' };
    const anon = await newClient().rpc('report_error', args);
    expect(anon).toMatchObject({ data: null, error: null });
    expect((await ann.client.rpc('report_error', args)).error).toBeNull();
    expect(await ann.client.rpc('report_device', { p_platform: 'linux', p_version: '0.4.0' })).toMatchObject({
      data: null,
      error: null,
    });
  });

  it('limits anonymous error reports per address, not signed-in ones', async () => {
    const gw = await startExtraGateway({ QUILLET_ANON_REPORTS_PER_MIN: '2' });
    try {
      const args = { p_message: 'flood', p_stack: null, p_platform: 'web', p_version: '0.4.0', p_url: '/' };
      const statuses: number[] = [];
      for (let i = 0; i < 3; i++) statuses.push((await newClient(gw.url).rpc('report_error', args)).status);
      expect(statuses).toEqual([204, 204, 429]);
      const signedIn = await fetch(`${gw.url}/rest/v1/rpc/report_error`, {
        method: 'POST',
        headers: {
          apikey: publishableKey(),
          authorization: `Bearer ${ann.session.access_token}`,
          'content-type': 'application/json',
        },
        body: JSON.stringify(args),
      });
      expect(signedIn.status).toBe(204);
    } finally {
      await gw.stop();
    }
  });

  it('counts a report still being stored in another session before taking the next one', async () => {
    const sender = await signedInUser('reports');
    const args = { p_message: 'race', p_stack: null, p_platform: 'web', p_version: '0.4.0', p_url: '/' };
    for (let i = 0; i < 99; i++) expect((await sender.client.rpc('report_error', args)).error).toBeNull();
    // The 100th, made in a session of its own and not yet committed.
    const [cluster, psql] = psqlCommand();
    const held = spawn(cluster, psql, { stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      const storing = new Promise<void>((done) => held.stdout.on('data', (d) => String(d).includes('held') && done()));
      const claims = JSON.stringify({ sub: sender.userId, role: 'authenticated' });
      held.stdin.write(
        `begin; select set_config('request.jwt.claims', '${claims}', true); set local role authenticated;` +
          ` select 'held', public.report_error('held', null, 'web', '0.4.0', '/');\n`,
      );
      await storing;
      let settled = false;
      const next = Promise.resolve(sender.client.rpc('report_error', args)).finally(() => (settled = true));
      while (!settled && lockWaiters() < 1) await new Promise((r) => setTimeout(r, 20));
      held.stdin.end('commit;\n');
      expect((await next).error?.message).toBe('Too many error reports from this account; try again in an hour.');
    } finally {
      held.stdin.end();
    }
  });

  it('answers exactly false for an ordinary user', async () => {
    expect(await ann.client.rpc('is_platform_admin')).toMatchObject({ data: false, error: null });
  });
});

describe('sharing a list', () => {
  it('adds an account (non-null), invites an unknown address (null), lists and cancels invitations', async () => {
    const list = await newList(ann);
    const added = await ann.client.rpc('share_list', {
      p_list: list.id,
      p_email: ` ${ben.email.toUpperCase()} `,
      p_role: 'editor',
    });
    expect(added).toMatchObject({ data: ben.userId, error: null });

    const stranger = uniqueEmail('invitee');
    expect(await ann.client.rpc('share_list', { p_list: list.id, p_email: stranger, p_role: 'viewer' })).toMatchObject({
      data: null,
      error: null,
    });
    const invites = await ann.client.rpc('list_invites_for', { p_list: list.id, p_org: null });
    expect(invites.data).toEqual([{ email: stranger, role: 'viewer' }]);
    expect(
      (await ann.client.rpc('cancel_invite', { p_email: stranger, p_list: list.id, p_org: null })).error,
    ).toBeNull();
    expect((await ann.client.rpc('list_invites_for', { p_list: list.id, p_org: null })).data).toEqual([]);

    const self = await ann.client.rpc('share_list', { p_list: list.id, p_email: ann.email, p_role: 'editor' });
    expect(self.error).toMatchObject({ code: 'P0001', message: 'You cannot invite yourself.' });
    const notOwner = await ben.client.rpc('share_list', {
      p_list: list.id,
      p_email: uniqueEmail('x'),
      p_role: 'editor',
    });
    expect(notOwner.error?.message).toBeTruthy();
  });

  it('turns an invitation into a membership when the address confirms its account', async () => {
    const list = await newList(ann);
    const email = uniqueEmail('later');
    await ann.client.rpc('share_list', { p_list: list.id, p_email: email, p_role: 'editor' });
    const client = newClient();
    await client.auth.signUp({ email, password: PASSWORD });
    expect((await client.auth.signInWithPassword({ email, password: PASSWORD })).error?.message).toBe(
      'Email not confirmed',
    );
    const { token } = await linkToken(email, 'signup');
    expect((await client.auth.verifyOtp({ token_hash: token, type: 'signup' })).error).toBeNull();
    const seen = await client.from('lists').select('id,name').eq('id', list.id);
    expect(seen.data).toEqual([{ id: list.id, name: list.name }]);
  });

  it('hands a list over to a member; the old owner stays as an editor', async () => {
    const list = await newList(ann);
    await ann.client.rpc('share_list', { p_list: list.id, p_email: ben.email, p_role: 'viewer' });
    const t = await ann.client.rpc('transfer_list_ownership', { p_list: list.id, p_new_owner: ben.userId });
    expect(t).toMatchObject({ data: null, error: null });
    const row = await ben.client.from('lists').select('owner_id').eq('id', list.id).single();
    expect(row.data).toEqual({ owner_id: ben.userId });
    const members = await ann.client.from('list_members').select('list_id,user_id,role').eq('list_id', list.id);
    expect(members.data).toEqual([{ list_id: list.id, user_id: ann.userId, role: 'editor' }]);
  });
});

describe('organisations', () => {
  it('creates one, adds and invites people, writes the activity log, removes people', async () => {
    const org = { id: randomUUID(), name: 'Team', created_by: ann.userId };
    const made = await ann.client.from('organizations').insert(org);
    expect(made).toMatchObject({ error: null, status: 201 });
    const mine = await ann.client.from('org_members').select('org_id,user_id,role').eq('org_id', org.id);
    expect(mine.data).toEqual([{ org_id: org.id, user_id: ann.userId, role: 'owner' }]);

    expect(
      await ann.client.rpc('add_org_member', { p_org: org.id, p_email: ben.email, p_role: 'member' }),
    ).toMatchObject({
      data: ben.userId,
      error: null,
    });
    const invited = uniqueEmail('orginvite');
    expect(
      (await ann.client.rpc('add_org_member', { p_org: org.id, p_email: invited, p_role: 'admin' })).data,
    ).toBeNull();
    expect((await ann.client.rpc('list_invites_for', { p_list: null, p_org: org.id })).data).toEqual([
      { email: invited, role: 'admin' },
    ]);
    const escalate = await ben.client.rpc('add_org_member', { p_org: org.id, p_email: ben.email, p_role: 'owner' });
    expect(escalate.error?.code).toBe('P0001');

    const renamed = await ann.client.from('organizations').update({ name: 'Team A' }).eq('id', org.id);
    expect(renamed).toMatchObject({ error: null, status: 204 });

    const log = await ann.client
      .from('audit_log')
      .select('*')
      .eq('org_id', org.id)
      .order('id', { ascending: false })
      .limit(200);
    expect(log.error).toBeNull();
    const actions = log.data!.map((r) => r.action);
    expect(actions).toEqual(expect.arrayContaining(['org.member_set', 'org.invite']));
    const ids = log.data!.map((r) => r.id as number);
    expect(ids).toEqual([...ids].sort((a, b) => b - a));

    expect(await ann.client.rpc('remove_org_member', { p_org: org.id, p_user: ben.userId })).toMatchObject({
      data: null,
      error: null,
    });
    const lastOwner = await ann.client.rpc('remove_org_member', { p_org: org.id, p_user: ann.userId });
    expect(lastOwner.error?.code).toBe('P0001');
  });
});

describe('calls through GET and HEAD', () => {
  it('run read-only: a writing procedure is refused and changes nothing, a reading one answers', async () => {
    const caller = await signedInUser('getter');
    const list = await newList(caller);
    const head = await caller.client.rpc('delete_my_account', undefined, { head: true });
    expect(head.status).toBe(405);
    const share = await caller.client.rpc(
      'share_list',
      { p_list: list.id, p_email: ben.email, p_role: 'editor' },
      { get: true },
    );
    expect(share).toMatchObject({ status: 405, error: { code: '25006' } });
    expect((await caller.client.from('list_members').select('user_id').eq('list_id', list.id)).data).toEqual([]);
    expect((await caller.client.auth.refreshSession()).error).toBeNull();
    expect(await caller.client.rpc('is_platform_admin', undefined, { get: true })).toMatchObject({
      data: false,
      error: null,
    });
  });
});

describe('account deletion', () => {
  it('deletes the account; its sign-in and its lists are gone', async () => {
    const gone = await signedInUser('leaving');
    const list = await newList(gone);
    expect(await gone.client.rpc('delete_my_account')).toMatchObject({ data: null, error: null });
    expect((await newClient().auth.signInWithPassword({ email: gone.email, password: PASSWORD })).error?.message).toBe(
      'Invalid login credentials',
    );
    const user = await raw('/auth/v1/user', { bearer: gone.session.access_token });
    expect(user.status).toBe(403);
    const share = await ann.client.rpc('share_list', { p_list: list.id, p_email: ben.email, p_role: 'editor' });
    expect(share.error).not.toBeNull();
  });
});
