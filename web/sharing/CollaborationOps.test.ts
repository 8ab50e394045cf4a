import { describe, expect, it } from 'vitest';
import { defaultState, LocalUserId, type AppState } from '../store';
import { USER } from '../test/records';
import { CollaborationOps, SignInToShare, type CollaborationClient } from './CollaborationOps';

type Answer = { data: unknown; error: { message: string } | null };

/** A backend double that writes every step, its own and the refreshes', into one log. */
function harness(opts: { userId?: string; answer?: Answer; pullFails?: boolean } = {}) {
  const log: string[] = [];
  const answer = opts.answer ?? { data: { ok: true }, error: null };
  const reply = (what: string) => {
    log.push(what);
    return Promise.resolve(answer);
  };
  const client: CollaborationClient = {
    rpc: (fn, args) => reply(`rpc ${fn} ${JSON.stringify(args)}`),
    from: (table) => ({
      insert: (row) => reply(`insert ${table} ${JSON.stringify(row)}`),
      update: (values) => ({ eq: (c, v) => reply(`update ${table} ${JSON.stringify(values)} ${c}=${v}`) }),
      delete: () => ({ match: (m) => reply(`delete ${table} ${JSON.stringify(m)}`) }),
      select: (cols) => ({
        eq: (c, v) => ({
          order: (o, { ascending }) => ({
            limit: (n) => reply(`select ${cols} ${table} ${c}=${v} order ${o} ${ascending ? 'asc' : 'desc'} ${n}`),
          }),
        }),
      }),
    }),
  };
  const state: AppState = { ...defaultState(), userId: opts.userId ?? USER };
  const ops = new CollaborationOps({
    client,
    getState: () => state,
    newId: () => 'new-id',
    requestSync: async () => void log.push('sync'),
    pullMemberships: async () => void log.push('memberships'),
    pullChanges: async (full) => {
      log.push(full ? 'complete pull' : 'pull');
      if (opts.pullFails) throw new Error('pull failed');
    },
  });
  return { ops, log };
}

type Case = [string, (ops: CollaborationOps) => Promise<unknown>, string[], unknown];

const cases: Case[] = [
  [
    'shareList',
    (o) => o.shareList('L', 'a@b.c', 'editor'),
    ['sync', 'rpc share_list {"p_list":"L","p_email":"a@b.c","p_role":"editor"}', 'memberships'],
    'added',
  ],
  ['listInvites', (o) => o.listInvites('L', null), ['rpc list_invites_for {"p_list":"L","p_org":null}'], []],
  [
    'cancelInvite',
    (o) => o.cancelInvite('a@b.c', null, 'O'),
    ['rpc cancel_invite {"p_email":"a@b.c","p_list":null,"p_org":"O"}'],
    undefined,
  ],
  [
    'removeListMember',
    (o) => o.removeListMember('L', 'U'),
    ['delete list_members {"list_id":"L","user_id":"U"}', 'memberships'],
    undefined,
  ],
  [
    'transferListOwnership',
    (o) => o.transferListOwnership('L', 'U'),
    ['sync', 'rpc transfer_list_ownership {"p_list":"L","p_new_owner":"U"}', 'complete pull'],
    undefined,
  ],
  [
    'createOrg',
    (o) => o.createOrg('Team'),
    [`insert organizations {"id":"new-id","name":"Team","created_by":"${USER}"}`, 'memberships'],
    'new-id',
  ],
  ['renameOrg', (o) => o.renameOrg('O', 'New'), ['update organizations {"name":"New"} id=O', 'memberships'], undefined],
  [
    'addOrgMember',
    (o) => o.addOrgMember('O', 'a@b.c', 'admin'),
    ['rpc add_org_member {"p_org":"O","p_email":"a@b.c","p_role":"admin"}', 'memberships'],
    'added',
  ],
  [
    'removeOrgMember',
    (o) => o.removeOrgMember('O', 'U'),
    ['rpc remove_org_member {"p_org":"O","p_user":"U"}', 'complete pull'],
    undefined,
  ],
  ['loadAuditLog', (o) => o.loadAuditLog('O'), ['select * audit_log org_id=O order id desc 200'], []],
];

describe('collaboration operations', () => {
  it.each(cases)('%s: syncs first where needed, calls the service, then refreshes', async (_, run, steps, result) => {
    const { ops, log } = harness();
    expect(await run(ops)).toEqual(result);
    expect(log).toEqual(steps);
  });

  it.each(cases)('%s: signed out, fails before anything is sent', async (_, run) => {
    const { ops, log } = harness({ userId: LocalUserId });
    await expect(run(ops)).rejects.toThrow(SignInToShare);
    expect(log).toEqual([]);
  });

  it.each(cases)('%s: a refusal fails with its message and refreshes nothing', async (_, run, steps) => {
    const { ops, log } = harness({ answer: { data: null, error: { message: 'Only the owner can share.' } } });
    await expect(run(ops)).rejects.toThrow('Only the owner can share.');
    expect(log).toEqual(steps.filter((s) => s === 'sync' || !/^(memberships|complete pull)$/.test(s)));
  });

  it.each([
    ['shareList', (o: CollaborationOps) => o.shareList('L', 'a@b.c', 'viewer')],
    ['addOrgMember', (o: CollaborationOps) => o.addOrgMember('O', 'a@b.c', 'member')],
  ])('%s answers "invited" exactly when the service answers null', async (_, run) => {
    expect(await run(harness({ answer: { data: null, error: null } }).ops)).toBe('invited');
    expect(await run(harness({ answer: { data: false, error: null } }).ops)).toBe('added');
  });

  it('passes on the invitation and activity rows as answered', async () => {
    const rows = [{ email: 'x@y.z', role: 'viewer' }];
    const { ops } = harness({ answer: { data: rows, error: null } });
    expect(await ops.listInvites('L', null)).toEqual(rows);
    expect(await ops.loadAuditLog('O')).toEqual(rows);
  });

  it.each([
    ['transferListOwnership', (o: CollaborationOps) => o.transferListOwnership('L', 'U')],
    ['removeOrgMember', (o: CollaborationOps) => o.removeOrgMember('O', 'U')],
  ])('%s fails when the complete pull after the change fails', async (_, run) => {
    await expect(run(harness({ pullFails: true }).ops)).rejects.toThrow('pull failed');
  });
});
