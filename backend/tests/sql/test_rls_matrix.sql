-- Row-level security as a matrix: every kind of person x the eight tables x
-- select / insert / update / delete, on a personal list (P) and an
-- organisation list (G). Each case runs as that person and is undone.
--
-- People: O owns P and G and is a plain member of the organisation;
-- E edits P, V views P; OO, OA, OM are the organisation's owner, admin and a
-- plain member; S is a stranger; "anon" is a signed-out caller.
-- GV (not an actor) views G, so G has a member row to read and remove.
--
-- Tasks are also given to an assignee: someone who sees the list (V on P,
-- GV on G), the stranger S, or the signed-out device's nil user id, which
-- tasks made before a first sign-in keep; a task keeps an assignee who has lost the list
-- (X, no longer a member of either) when it is edited.
--
-- Outcomes: a number (rows read or changed), "rls" (refused by a policy),
-- or E and the SQLSTATE (E42501 = no privilege at all).
set client_min_messages = warning;
begin;

select tests.new_user('o@example.com') as o, tests.new_user('e@example.com') as e,
       tests.new_user('v@example.com') as v, tests.new_user('oo@example.com') as oo,
       tests.new_user('oa@example.com') as oa, tests.new_user('om@example.com') as om,
       tests.new_user('s@example.com') as s, tests.new_user('gv@example.com') as gv,
       tests.new_user('x@example.com') as x,
       gen_random_uuid() as org, gen_random_uuid() as p, gen_random_uuid() as g,
       gen_random_uuid() as tp, gen_random_uuid() as tg, gen_random_uuid() as sp, gen_random_uuid() as sg
\gset

insert into organizations (id, name, created_by) values (:'org', 'Acme', :'oo');
insert into org_members (org_id, user_id, role)
values (:'org', :'oa', 'admin'), (:'org', :'om', 'member'), (:'org', :'o', 'member');
\set at '2024-06-10T08:00:00.000Z'
select tests.add_list(id => :'p', owner_id => :'o', name => 'Home', "position" => 1, updated_at => :'at'),
       tests.add_list(id => :'g', owner_id => :'o', org_id => :'org', name => 'Work', "position" => 2, updated_at => :'at');
insert into list_members (list_id, user_id, role)
values (:'p', :'e', 'editor'), (:'p', :'v', 'viewer'), (:'g', :'gv', 'viewer');
select tests.add_task(id => :'tp', list_id => :'p', title => 'Milk', created_by => :'o', updated_at => :'at',
                      assignee_id => :'x'),
       tests.add_task(id => :'tg', list_id => :'g', title => 'Report', created_by => :'o', updated_at => :'at',
                      assignee_id => :'x');
select tests.add_step(id => :'sp', task_id => :'tp', updated_at => :'at'), tests.add_step(id => :'sg', task_id => :'tg', updated_at => :'at');
insert into audit_log (org_id, list_id, actor_id, action, details)
values (:'org', :'g', :'o', 'list.deleted', '{"name":"Work"}');

create temp table actors (pos int, name text, id uuid);
insert into actors values (1, 'O', :'o'), (2, 'E', :'e'), (3, 'V', :'v'), (4, 'OO', :'oo'),
  (5, 'OA', :'oa'), (6, 'OM', :'om'), (7, 'S', :'s'), (8, 'anon', null);

-- Targets: the ids each statement below is about.
create temp table targets (name text, list uuid, task uuid, step uuid, profile uuid, victim uuid, org uuid,
                           seer uuid, stranger uuid);
insert into targets values ('P', :'p', :'tp', :'sp', :'v', :'v', null, :'v', :'s'),
                           ('G', :'g', :'tg', :'sg', :'gv', :'gv', :'org', :'gv', :'s');

-- Statement templates: {me} is the actor, the rest come from the target.
create temp table statements (tbl text, op text, sql text);
insert into statements values
  ('lists', 'select', 'select count(*) from lists where id = {list}'),
  ('lists', 'insert', 'select tests.add_list(owner_id => {me}, org_id => {org})'),
  ('lists', 'update', 'update lists set name = name || ''!'' where id = {list}'),
  ('lists', 'delete', 'delete from lists where id = {list}'),
  ('tasks', 'select', 'select count(*) from tasks where id = {task}'),
  ('tasks', 'insert', 'select tests.add_task(list_id => {list}, created_by => {me})'),
  ('tasks', 'update', 'update tasks set title = title || ''!'' where id = {task}'),
  ('tasks', 'delete', 'delete from tasks where id = {task}'),
  ('tasks', 'assign seer', 'update tasks set assignee_id = {seer} where id = {task}'),
  ('tasks', 'assign stranger', 'update tasks set assignee_id = {stranger} where id = {task}'),
  ('tasks', 'assign signed-out user', 'update tasks set assignee_id = ''00000000-0000-0000-0000-000000000000'' where id = {task}'),
  ('tasks', 'insert for seer', 'select tests.add_task(list_id => {list}, created_by => {me}, assignee_id => {seer})'),
  ('tasks', 'insert for stranger', 'select tests.add_task(list_id => {list}, created_by => {me}, assignee_id => {stranger})'),
  ('subtasks', 'select', 'select count(*) from subtasks where id = {step}'),
  ('subtasks', 'insert', 'select tests.add_step(task_id => {task}, "position" => 2)'),
  ('subtasks', 'update', 'update subtasks set title = title || ''!'' where id = {step}'),
  ('subtasks', 'delete', 'delete from subtasks where id = {step}'),
  ('list_members', 'select', 'select count(*) from list_members where list_id = {list}'),
  ('list_members', 'insert', 'insert into list_members (list_id, user_id, role) values ({list}, {me}, ''editor'')'),
  ('list_members', 'update', 'update list_members set role = ''editor'' where list_id = {list}'),
  ('list_members', 'delete', 'delete from list_members where list_id = {list} and user_id = {victim}'),
  ('profiles', 'select', 'select count(*) from profiles where id = {profile}'),
  ('profiles', 'insert', 'insert into profiles (id, email) values (gen_random_uuid(), ''x@example.com'')'),
  ('profiles', 'update', 'update profiles set display_name = ''X'' where id = {profile}'),
  ('profiles', 'delete', 'delete from profiles where id = {profile}'),
  ('organizations', 'select', 'select count(*) from organizations where id = {org}'),
  ('organizations', 'insert', 'insert into organizations (id, name, created_by) values (gen_random_uuid(), ''New'', {me})'),
  ('organizations', 'update', 'update organizations set name = ''Renamed'' where id = {org}'),
  ('organizations', 'delete', 'delete from organizations where id = {org}'),
  ('org_members', 'select', 'select count(*) from org_members where org_id = {org}'),
  ('org_members', 'insert', 'insert into org_members (org_id, user_id, role) values ({org}, {me}, ''owner'')'),
  ('org_members', 'update', 'update org_members set role = ''owner'' where org_id = {org}'),
  ('org_members', 'delete', 'delete from org_members where org_id = {org}'),
  ('audit_log', 'select', 'select count(*) from audit_log where org_id = {org}'),
  ('audit_log', 'insert', 'insert into audit_log (org_id, action) values ({org}, ''x'')'),
  ('audit_log', 'update', 'update audit_log set action = ''x'' where org_id = {org}'),
  ('audit_log', 'delete', 'delete from audit_log where org_id = {org}');

-- Expected outcomes for O E V OO OA OM S anon.
create temp table expected (tbl text, op text, target text, outcomes text);
insert into expected values
  ('lists',         'select', 'P', '1 1 1 0 0 0 0 E42501'),
  ('lists',         'select', 'G', '1 0 0 1 1 0 0 E42501'),
  ('lists',         'insert', 'P', '1 1 1 1 1 1 1 E42501'),
  ('lists',         'insert', 'G', '1 rls rls 1 1 1 rls E42501'),
  ('lists',         'update', 'P', '1 1 0 0 0 0 0 E42501'),
  ('lists',         'update', 'G', '1 0 0 1 1 0 0 E42501'),
  ('lists',         'delete', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('tasks',         'select', 'P', '1 1 1 0 0 0 0 E42501'),
  ('tasks',         'select', 'G', '1 0 0 1 1 0 0 E42501'),
  ('tasks',         'insert', 'P', '1 1 rls rls rls rls rls E42501'),
  ('tasks',         'insert', 'G', '1 rls rls 1 1 rls rls E42501'),
  ('tasks',         'update', 'P', '1 1 0 0 0 0 0 E42501'),
  ('tasks',         'update', 'G', '1 0 0 1 1 0 0 E42501'),
  ('tasks',         'delete', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('tasks',         'assign seer', 'P', '1 1 0 0 0 0 0 E42501'),
  ('tasks',         'assign seer', 'G', '1 0 0 1 1 0 0 E42501'),
  ('tasks',         'assign stranger', 'P', 'rls rls 0 0 0 0 0 E42501'),
  ('tasks',         'assign stranger', 'G', 'rls 0 0 rls rls 0 0 E42501'),
  ('tasks',         'assign signed-out user', 'P', '1 1 0 0 0 0 0 E42501'),
  ('tasks',         'assign signed-out user', 'G', '1 0 0 1 1 0 0 E42501'),
  ('tasks',         'insert for seer', 'P', '1 1 rls rls rls rls rls E42501'),
  ('tasks',         'insert for seer', 'G', '1 rls rls 1 1 rls rls E42501'),
  ('tasks',         'insert for stranger', 'P', 'rls rls rls rls rls rls rls E42501'),
  ('tasks',         'insert for stranger', 'G', 'rls rls rls rls rls rls rls E42501'),
  ('subtasks',      'select', 'P', '1 1 1 0 0 0 0 E42501'),
  ('subtasks',      'select', 'G', '1 0 0 1 1 0 0 E42501'),
  ('subtasks',      'insert', 'P', '1 1 rls rls rls rls rls E42501'),
  ('subtasks',      'insert', 'G', '1 rls rls 1 1 rls rls E42501'),
  ('subtasks',      'update', 'P', '1 1 0 0 0 0 0 E42501'),
  ('subtasks',      'update', 'G', '1 0 0 1 1 0 0 E42501'),
  ('subtasks',      'delete', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('list_members',  'select', 'P', '2 2 2 0 0 0 0 E42501'),
  ('list_members',  'select', 'G', '1 0 0 1 1 0 0 E42501'),
  ('list_members',  'insert', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('list_members',  'update', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('list_members',  'delete', 'P', '1 0 1 0 0 0 0 E42501'),
  ('list_members',  'delete', 'G', '1 0 0 1 1 0 0 E42501'),
  ('profiles',      'select', 'P', '1 1 1 0 0 0 0 E42501'),
  ('profiles',      'select', 'G', '1 0 0 1 1 0 0 E42501'),
  ('profiles',      'insert', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('profiles',      'update', 'P', '0 0 1 0 0 0 0 E42501'),
  ('profiles',      'delete', 'P', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('organizations', 'select', 'G', '1 0 0 1 1 1 0 E42501'),
  ('organizations', 'insert', 'G', '1 1 1 1 1 1 1 E42501'),
  ('organizations', 'update', 'G', '0 0 0 1 1 0 0 E42501'),
  ('organizations', 'delete', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('org_members',   'select', 'G', '4 0 0 4 4 4 0 E42501'),
  ('org_members',   'insert', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('org_members',   'update', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('org_members',   'delete', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('audit_log',     'select', 'G', '0 0 0 1 1 0 0 E42501'),
  ('audit_log',     'insert', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('audit_log',     'update', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501'),
  ('audit_log',     'delete', 'G', 'E42501 E42501 E42501 E42501 E42501 E42501 E42501 E42501');

create temp table cases as
select format('%s %s on %s as %s', x.tbl, x.op, x.target, a.name) as label,
       (string_to_array(x.outcomes, ' '))[a.pos] as want,
       replace(replace(replace(replace(replace(replace(replace(replace(replace(st.sql,
         '{me}',      coalesce(quote_literal(a.id), 'null')),
         '{list}',    quote_literal(t.list)),
         '{task}',    quote_literal(t.task)),
         '{step}',    quote_literal(t.step)),
         '{profile}', quote_literal(t.profile)),
         '{victim}',  quote_literal(t.victim)),
         '{seer}',    quote_literal(t.seer)),
         '{stranger}', quote_literal(t.stranger)),
         '{org}',     coalesce(quote_literal(t.org), 'null')) as sql,
       a.id as actor
  from expected x
  join statements st on st.tbl = x.tbl and st.op = x.op
  join targets t on t.name = x.target
  cross join actors a;

select plan((select count(*)::int + 1 from cases));

-- Every table of the matrix was covered with all four operations.
select is((select count(distinct tbl || op) from expected
            where op in ('select', 'insert', 'update', 'delete'))::int, 32, 'eight tables x four operations');

select is(tests.try(actor, sql), want, label) from cases order by label;

select * from finish();
rollback;
