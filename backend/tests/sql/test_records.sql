-- Pushed lists, tasks and steps: every refusal must carry one of the signals
-- the sync engine drops cleanly (a "row-level security" message, 23505,
-- P0001, 23503), times round-trip byte for byte, and the rules row-level
-- security cannot express hold.
set client_min_messages = warning;
begin;
select plan(69);

select tests.new_user('o@example.com') as o, tests.new_user('e@example.com') as e,
       tests.new_user('v@example.com') as v, tests.new_user('s@example.com') as s,
       tests.new_user('oo@example.com') as oo,
       gen_random_uuid() as org, gen_random_uuid() as p, gen_random_uuid() as g, gen_random_uuid() as sl,
       gen_random_uuid() as tp, gen_random_uuid() as sp
\gset

insert into organizations (id, name, created_by) values (:'org', 'Acme', :'oo');
insert into org_members (org_id, user_id, role) values (:'org', :'o', 'member');
\set at '2024-06-10T08:00:00.000Z'
select tests.add_list(id => :'p', owner_id => :'o', name => 'Home', "position" => 1, updated_at => :'at'),
       tests.add_list(id => :'g', owner_id => :'o', org_id => :'org', name => 'Work', "position" => 2, updated_at => :'at'),
       tests.add_list(id => :'sl', owner_id => :'s', name => 'Strangers', "position" => 1, updated_at => :'at');
insert into list_members (list_id, user_id, role) values (:'p', :'e', 'editor'), (:'p', :'v', 'viewer');
select tests.add_task(id => :'tp', list_id => :'p', title => 'Milk', created_by => :'o', updated_at => :'at');
select tests.add_step(id => :'sp', task_id => :'tp', title => 'Step', "position" => 1, updated_at => :'at');

-- The push as the sync engine makes it: update by id, insert when nothing came back.
select is(tests.try(:'v', format($$update lists set name = 'Mine', position = 1, updated_at = '2024-06-11T08:00:00.000Z'
                                     where id = %L$$, :'p')), '0', 'a viewer''s list update finds no row');
select is(tests.try(:'v', format($$select tests.add_list(id => %L, owner_id => %L, name => 'Mine',
                                                        updated_at => '2024-06-11T08:00:00.000Z')$$, :'p', :'o')), 'rls', '... and the follow-up insert is refused by a policy');
select is(tests.try(:'v', format($$update tasks set title = 'x' where id = %L$$, :'tp')), '0',
          'a viewer''s task update finds no row');
select is(tests.try(:'v', format($$select tests.add_task(id => %L, list_id => %L, title => 'x', created_by => %L)$$,
                                 :'tp', :'p', :'v')),
          'rls', '... and the follow-up task insert is refused by a policy');
select is(tests.try(:'s', format($$select tests.add_task(id => %L, list_id => %L, title => 'x', created_by => %L)$$,
                                 :'tp', :'sl', :'s')),
          'E23505', 'an insert whose id exists elsewhere fails with 23505');
select is(tests.try(:'v', format($$update subtasks set title = 'x' where id = %L$$, :'sp')), '0',
          'a viewer''s step update finds no row');

-- Missing parents are foreign-key violations.
select is(tests.try(:'o', format($$select tests.add_task(list_id => gen_random_uuid(), created_by => %L)$$, :'o')),
          'E23503', 'a task of a list the server does not have: 23503');
select is(tests.try(:'o', $$select tests.add_step(task_id => gen_random_uuid())$$),
          'E23503', 'a step of a task the server does not have: 23503');
select is(tests.try(:'o', format($$update tasks set list_id = gen_random_uuid() where id = %L$$, :'tp')),
          'E23503', 'moving a task to a missing list: 23503');

-- Time texts: exactly the client's form, validated, stored as sent.
create temp table bad_times (value text);
insert into bad_times values ('2024-06-10'), ('2024-06-10T08:00:00Z'), ('2024-06-10T08:00:00.000+00:00'),
  ('2024-06-10 08:00:00.000Z'), ('2024-02-30T08:00:00.000Z'), ('2023-02-29T08:00:00.000Z'),
  ('2024-13-01T08:00:00.000Z'), ('2024-06-10T24:00:00.000Z'), ('0000-01-01T00:00:00.000Z'),
  ('2024-06-10T08:00:00.000z'), ('yesterday'), ('');
select is(tests.try(:'o', format($$update lists set updated_at = %L where id = %L$$, value, :'p')), 'EP0001',
          format('updated_at %L is refused with P0001', value)) from bad_times order by value;
select is(tests.try(:'o', format($$update tasks set due_at = %L where id = %L$$, value, :'tp')), 'EP0001',
          format('due_at %L is refused with P0001', value)) from bad_times where value <> '' order by value;
select matches(tests.error_of(:'o', format($$update tasks set remind_at = 'soon' where id = %L$$, :'tp')),
               '^P0001: remind_at must be a UTC time written like 2024-06-10T08:00:00.000Z',
               'the refusal names the field and the expected form');

select is(tests.exec(:'o', format($$update tasks set due_at = '2024-02-29T11:00:00.000Z', remind_at = '2024-02-29T09:30:00.123Z',
                                   completed_at = '2024-02-28T23:59:59.999Z', updated_at = '2099-06-11T08:00:00.000Z',
                                   my_day_on = '2024-02-29' where id = %L$$, :'tp')), '1', 'good times are stored');
select is((select due_at || ' ' || remind_at || ' ' || completed_at || ' ' || updated_at || ' ' || my_day_on
             from tasks where id = :'tp'),
          '2024-02-29T11:00:00.000Z 2024-02-29T09:30:00.123Z 2024-02-28T23:59:59.999Z 2099-06-11T08:00:00.000Z 2024-02-29',
          '... and read back byte for byte');
select is(tests.try(:'o', format($$update tasks set due_at = '', remind_at = '', completed_at = '' where id = %L$$, :'tp')),
          '1', 'the empty text a restored backup may carry is accepted where a time is optional');
select is(tests.try(:'o', format($$update tasks set my_day_on = '10/06/2024' where id = %L$$, :'tp')), 'EP0001',
          'a day key that is not YYYY-MM-DD is refused with P0001');

-- Incremental pulls compare updated_at as times.
select is(tests.try(:'o', $$select string_agg(name, ',' order by name) from lists
                            where updated_at > '2024-06-10T07:59:59.999Z'$$), 'Home,Work',
          'updated_at later than the bound is returned');
select is(tests.try(:'o', $$select count(*) from lists where updated_at > '2024-06-10T08:00:00.000Z'$$), '0',
          'updated_at equal to the bound is not');

-- Missing values: P0001 with a message, never 23502.
create temp table missing (what text, sql text);
insert into missing values
  ('list without name', 'select tests.add_list(owner_id => {me}, name => null)'),
  ('list without position', 'select tests.add_list(owner_id => {me}, "position" => null)'),
  ('list without updated_at', 'select tests.add_list(owner_id => {me}, updated_at => null)'),
  ('list without id', 'select tests.add_list(id => null, owner_id => {me})'),
  ('task without title', 'select tests.add_task(list_id => {p}, created_by => {me}, title => null)'),
  ('task without star', 'select tests.add_task(list_id => {p}, created_by => {me}, important => null)'),
  ('task without position', 'select tests.add_task(list_id => {p}, created_by => {me}, "position" => null)'),
  ('task without list', 'select tests.add_task(list_id => null, created_by => {me})'),
  ('step without title', 'select tests.add_step(task_id => {t}, title => null)'),
  ('step at position NaN', 'select tests.add_step(task_id => {t}, "position" => ''NaN'')');
select is(tests.try(:'o', replace(replace(replace(sql, '{me}', quote_literal(:'o')), '{p}', quote_literal(:'p')),
                                  '{t}', quote_literal(:'tp'))),
          'EP0001', what || ': refused with P0001, not a constraint error') from missing order by what;

-- What editors may not do to a list, and what nobody does outside the procedures.
select is(tests.try(:'e', format($$update lists set name = 'Our home', position = 5, color = 'red' where id = %L$$, :'p')),
          '1', 'an editor renames and moves the list');
select is(tests.try(:'e', format($$update lists set deleted_at = '2024-06-11T08:00:00.000Z' where id = %L$$, :'p')),
          'EP0001', 'an editor cannot delete the list');
select is(tests.try(:'e', format($$update lists set owner_id = %L where id = %L$$, :'e', :'p')),
          'EP0001', 'an editor cannot take the list over');
select is(tests.try(:'o', format($$update lists set owner_id = %L where id = %L$$, :'e', :'p')),
          'EP0001', 'an owner hands a list over only through the procedure');
select is(tests.try(:'o', format($$update lists set org_id = %L where id = %L$$, :'org', :'p')),
          'EP0001', 'a list does not move into an organisation by a push');
select is(tests.try(:'o', format($$update lists set deleted_at = '2024-06-11T08:00:00.000Z' where id = %L$$, :'p')),
          '1', 'the owner deletes the list');
select is(tests.try(:'e', format($$update tasks set deleted_at = '2024-06-11T08:00:00.000Z', title = 'Oat milk',
                                   assignee_id = '00000000-0000-0000-0000-000000000000' where id = %L$$, :'tp')),
          '1', 'an editor changes and deletes tasks, and may leave the nil uuid as assignee');
select is(tests.try(:'e', format($$update tasks set created_by = %L where id = %L$$, :'e', :'tp')),
          'EP0001', 'the creator of a task cannot be changed');
select is(tests.try(:'e', format($$update tasks set list_id = %L where id = %L$$, :'sl', :'tp')),
          'rls', 'a task cannot move to a list the caller cannot write');
select is(tests.try(:'o', format($$update tasks set list_id = %L where id = %L$$, :'g', :'tp')),
          '1', 'a task moves between two lists the caller writes');
select is(tests.try(:'e', format($$select tests.add_task(list_id => %L, created_by => %L)$$, :'p', :'o')),
          'rls', 'a task is created in the caller''s own name only');

-- Deleting an organisation list shows in the organisation's activity log.
select is(tests.exec(:'oo', format($$update lists set deleted_at = '2024-06-12T08:00:00.000Z' where id = %L$$, :'g')),
          '1', 'an organisation owner deletes an organisation list');
select results_eq(format($$select actor_id, action, details from audit_log where list_id = %L$$, :'g'),
                  format($$values (%L::uuid, 'list.deleted', '{"name":"Work"}'::jsonb)$$, :'oo'),
                  '... and the log names who deleted which list');

-- Organisations and profiles.
select is(tests.try(:'s', $$with o as (insert into organizations (id, name, created_by)
                                       values (gen_random_uuid(), 'Mine', auth.uid()) returning id)
                            select count(*) from o$$),
          '1', 'the creator sees a new organisation at once');
select is(tests.exec(:'s', format($$insert into organizations (id, name, created_by) values (%L, 'Club', auth.uid())$$,
                                  :'org'::uuid::text || '')), 'E23505', 'an organisation id cannot be reused');
select gen_random_uuid() as club \gset
select is(tests.exec(:'s', format($$insert into organizations (id, name, created_by) values (%L, 'Club', auth.uid())$$, :'club')),
          '1', 'anyone signed in creates an organisation');
select is((select role from org_members where org_id = :'club' and user_id = :'s'), 'owner',
          '... and becomes its owner');
select is(tests.try(:'s', format($$update organizations set name = '  ' where id = %L$$, :'club')), 'EP0001',
          'an organisation needs a name');
select is((select email || '|' || coalesce(display_name, 'null') from profiles where id = :'o'), 'o@example.com|null',
          'every account has a profile with its address and no name yet');
select is(tests.try(:'o', format($$update profiles set email = 'x@example.com' where id = %L$$, :'o')), 'E42501',
          'the profile''s address is not the user''s to change');

select * from finish();
rollback;
