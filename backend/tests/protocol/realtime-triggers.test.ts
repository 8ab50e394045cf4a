// The database side of the change feed: what the triggers announce for each
// kind of change, and who a delete is announced to. Runs SQL as the cluster's
// superuser and reads the notifications psql prints.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, inject, it } from 'vitest';
import { insertSql } from './sql';

interface Note {
  t: string;
  op: string;
  k: Record<string, string | number>[];
  a?: string[];
  size: number;
}

const cluster = resolve(__dirname, '../../scripts/cluster.sh');

// Runs `sql` on one connection that listens to the feed; answers the
// notifications it received (other suites' changes included).
function listen(sql: string): Note[] {
  const out = execFileSync(cluster, ['psql', join(inject('backendData'), 'pg'), '-q', '-v', 'ON_ERROR_STOP=1'], {
    input: `listen quillet_realtime;\n${sql}\nselect 1;\n`,
  }).toString();
  return [...out.matchAll(/Asynchronous notification "quillet_realtime" with payload "(.*)" received/g)].map((m) => ({
    ...JSON.parse(m[1]),
    size: Buffer.byteLength(m[1]),
  }));
}

const u = () => randomUUID();
const now = '2026-12-12T10:00:00.000Z';
const users = (ids: string[]) =>
  insertSql(
    'auth.users',
    ids.map((id) => ({ id, email: `${id}@example.com`, email_confirmed_at: now })),
  );
const listSql = (id: string, owner: string, org: string | null) =>
  insertSql('public.lists', [{ id, owner_id: owner, org_id: org, name: 'L', position: 1, updated_at: now }]);
const taskSql = (id: string, list: string, by: string) =>
  insertSql('public.tasks', [
    { id, list_id: list, title: 't', important: false, created_by: by, position: 1, updated_at: now },
  ]);

// An organisation with an owner, an admin and a plain member; an organisation
// list with a viewer; a personal list of the owner; a task and a step.
const f = {
  owner: u(),
  admin: u(),
  member: u(),
  viewer: u(),
  org: u(),
  list: u(),
  personal: u(),
  task: u(),
  step: u(),
};
const sorted = (xs: string[] = []) => [...xs].sort();

beforeAll(() => {
  listen(`
    ${users([f.owner, f.admin, f.member, f.viewer])}
    insert into public.organizations (id, name, created_by) values ('${f.org}', 'Org', '${f.owner}');
    insert into public.org_members (org_id, user_id, role) values
      ('${f.org}', '${f.admin}', 'admin'), ('${f.org}', '${f.member}', 'member')
      on conflict (org_id, user_id) do nothing;
    ${listSql(f.list, f.owner, f.org)}
    ${listSql(f.personal, f.owner, null)}
    insert into public.list_members (list_id, user_id, role) values ('${f.list}', '${f.viewer}', 'viewer');
    ${taskSql(f.task, f.list, f.owner)}
    ${insertSql('public.subtasks', [{ id: f.step, task_id: f.task, title: 's', position: 1, updated_at: now }])}
  `);
});

describe('change notifications', () => {
  it('announces inserts and updates by key, once per statement, in chunks that fit', () => {
    const list = u();
    const ids = new Set<string>(Array.from({ length: 230 }, u));
    const notes = listen(`
      ${listSql(list, f.owner, null)}
      insert into public.tasks (id, list_id, title, important, created_by, position, updated_at)
        select x::uuid, '${list}', 't', false, '${f.owner}', 1, '${now}' from unnest(array['${[...ids].join("','")}']) x;
      update public.tasks set title = 'x' where list_id = '${list}';
      update public.lists set name = 'M' where id = '${list}';
    `);
    const ofList = notes.filter((n) => n.t === 'lists' && n.k.some((k) => k.id === list));
    expect(ofList.map((n) => [n.op, n.k])).toEqual([
      ['INSERT', [{ id: list }]],
      ['UPDATE', [{ id: list }]],
    ]);
    for (const op of ['INSERT', 'UPDATE']) {
      const mine = notes.filter((n) => n.t === 'tasks' && n.op === op && n.k.some((k) => ids.has(k.id as string)));
      expect(mine.length, op).toBeGreaterThan(1); // 230 keys do not fit one notification
      const keys = mine.flatMap((n) => n.k.map((k) => k.id as string));
      expect(keys.length, op).toBe(230); // each row once
      expect(new Set(keys), op).toEqual(ids);
    }
    for (const n of notes) expect(n.size).toBeLessThan(8000);
  });
});

describe('delete audiences: who could see the row before', () => {
  const cases: [string, string, (n: Note) => boolean, string[]][] = [
    [
      'a step of an organisation list',
      `delete from public.subtasks where id = '${f.step}'`,
      (n) => n.t === 'subtasks' && n.k[0].id === f.step,
      [f.owner, f.admin, f.viewer],
    ],
    [
      'a list membership',
      `delete from public.list_members where list_id = '${f.list}' and user_id = '${f.viewer}'`,
      (n) => n.t === 'list_members' && n.k[0].list_id === f.list,
      [f.owner, f.admin, f.viewer],
    ],
    [
      'an organisation membership',
      `delete from public.org_members where org_id = '${f.org}' and user_id = '${f.member}'`,
      (n) => n.t === 'org_members' && n.k[0].user_id === f.member,
      [f.owner, f.admin, f.member],
    ],
    [
      'a personal list',
      `delete from public.lists where id = '${f.personal}'`,
      (n) => n.t === 'lists' && n.k[0].id === f.personal,
      [f.owner],
    ],
    [
      'an organisation list',
      `delete from public.lists where id = '${f.list}'`,
      (n) => n.t === 'lists' && n.k[0].id === f.list,
      [f.owner, f.admin],
    ],
  ];
  // In order: each case runs on what the ones before it left.
  it.each(cases)('%s', (_what, sql, pick, audience) => {
    const mine = listen(`${sql};`).filter((n) => n.op === 'DELETE' && pick(n));
    expect(mine).toHaveLength(1);
    expect(sorted(mine[0].a)).toEqual(sorted(audience));
  });

  it('splits a large audience so that everyone is named exactly once', () => {
    const org = u();
    const people = Array.from({ length: 170 }, u);
    listen(`
      ${users(people)}
      insert into public.organizations (id, name, created_by) values ('${org}', 'Big', '${people[0]}');
      insert into public.org_members (org_id, user_id, role)
        select '${org}', x::uuid, 'member' from unnest(array['${people.slice(1).join("','")}']) x;
    `);
    const joined = listen(`update public.org_members set role = 'member' where org_id = '${org}';`).filter(
      (n) => n.t === 'org_members' && n.k[0].org_id === org,
    );
    expect(joined.length).toBeGreaterThan(1); // 170 two-column keys do not fit one notification
    expect(new Set(joined.flatMap((n) => n.k.map((k) => k.user_id))).size).toBe(170);
    for (const n of joined) expect(n.size).toBeLessThan(8000);

    const notes = listen(`delete from public.organizations where id = '${org}';`).filter(
      (n) => n.t === 'organizations' && n.k[0].id === org,
    );
    expect(notes.length).toBe(2);
    expect(sorted(notes.flatMap((n) => n.a ?? []))).toEqual(sorted(people));
    for (const n of notes) expect(n.size).toBeLessThan(8000);
  });
});
