-- report_error, report_device, is_platform_admin and delete_my_account.
set client_min_messages = warning;
begin;
select plan(37);

select tests.new_user('d@example.com') as d, tests.new_user('a1@example.com') as a1,
       tests.new_user('m1@example.com') as m1, tests.new_user('z@example.com') as z,
       gen_random_uuid() as x1, gen_random_uuid() as x2,
       gen_random_uuid() as pl, gen_random_uuid() as gl1, gen_random_uuid() as gl2, gen_random_uuid() as ol2,
       gen_random_uuid() as zl, gen_random_uuid() as tp, gen_random_uuid() as tz
\gset

-- Reports.
select is(tests.exec(null, $$select report_error('boom', null, 'web', '0.4.0', '/?x=1')$$), '',
          'a signed-out visitor reports an error');
select is(tests.exec(:'d', format($$select report_error(%L, 'at f', 'windows', '0.4.0', '/')$$, repeat('x', 5000))), '',
          'a signed-in user reports an over-long error');
select results_eq($$select user_id, length(message), platform from private.error_reports order by id$$,
                  format($$values (null::uuid, 4, 'web'), (%L::uuid, 4000, 'windows')$$, :'d'),
                  '... both are kept, with the reporter, cut to size');
select is(tests.exec(:'d', $$select report_device('windows', '0.3.0')$$), '', 'a device report');
select is(tests.exec(:'d', $$select report_device('windows', '0.4.0')$$), '', 'a second one from the same platform');
select results_eq($$select user_id, platform, app_version from private.device_reports$$,
                  format($$values (%L::uuid, 'windows', '0.4.0')$$, :'d'), '... updates the one row');
select is(tests.try(null, $$select report_device('web', '0.4.0')$$), 'E42501', 'signed out, no device report');
select is(tests.try(:'d', $$select report_device('beos', '0.4.0')$$), 'EP0001',
          'a device report names one of the app''s platforms');

-- Per account and hour: at most 100 error reports and 1 MiB of their text.
select is(tests.exec(:'z', $$select count(report_error('e' || i, null, 'web', '0.4.0', '/'))
                             from generate_series(1, 100) i$$), '100', '100 error reports in an hour are kept');
select is(tests.try(:'z', $$select report_error('one more', null, 'web', '0.4.0', '/')$$), 'EP0001',
          '... the next one is refused');
select is(tests.exec(:'m1', $$select count(report_error(repeat('m', 4000), repeat('s', 20000), 'web', '0.4.0',
                                                         repeat('u', 2000)))
                              from generate_series(1, 41) i$$), '41', 'large reports are kept up to a MiB');
select is(tests.try(:'m1', $$select report_error('small', null, 'web', '0.4.0', '/')$$), 'EP0001',
          '... then refused');

select is(tests.try(:'d', 'select is_platform_admin()'), 'false', 'nobody is a platform administrator by default');
insert into private.platform_admins (user_id) values (:'a1');
select is(tests.try(:'a1', 'select is_platform_admin()'), 'true', 'a marked user is');
select is(tests.try(null, 'select is_platform_admin()'), 'false', 'a signed-out caller is not');

-- A user with a bit of everything, then deleted.
-- X1: D owns it, A1 is admin, M1 member; D owns list GL1 there.
-- X2: D alone; D owns GL2 there, and Z (not a member) owns OL2 there.
-- D has a personal list PL with a task and step, edits Z's list ZL and wrote a task in it.
insert into organizations (id, name, created_by) values (:'x1', 'One', :'d'), (:'x2', 'Two', :'d');
insert into org_members (org_id, user_id, role, created_at)
values (:'x1', :'m1', 'member', now() - interval '2 days'), (:'x1', :'a1', 'admin', now() - interval '1 day');
\set at '2024-01-01T00:00:00.000Z'
select tests.add_list(id => :'pl', owner_id => :'d', name => 'Mine', "position" => 1, updated_at => :'at'),
       tests.add_list(id => :'gl1', owner_id => :'d', org_id => :'x1', name => 'Team', "position" => 2, updated_at => :'at'),
       tests.add_list(id => :'gl2', owner_id => :'d', org_id => :'x2', name => 'Solo', "position" => 3, updated_at => :'at'),
       tests.add_list(id => :'ol2', owner_id => :'z', org_id => :'x2', name => 'Theirs', "position" => 4, updated_at => :'at'),
       tests.add_list(id => :'zl', owner_id => :'z', name => 'Zs', "position" => 5, updated_at => :'at');
insert into list_members (list_id, user_id, role) values (:'zl', :'d', 'editor'), (:'gl1', :'m1', 'viewer');
select tests.add_task(id => :'tp', list_id => :'pl', title => 'Mine', created_by => :'d', updated_at => :'at'),
       tests.add_task(id => :'tz', list_id => :'zl', title => 'For Z', created_by => :'d', updated_at => :'at');
select tests.add_step(task_id => :'tp', updated_at => :'at');
select is(tests.exec(:'d', format($$select share_list(%L, 'friend@example.com', 'viewer')$$, :'pl')), '<null>',
          'D invites someone to a personal list');
select is(tests.exec(:'d', format($$select share_list(%L, 'pal@example.com', 'viewer')$$, :'gl1')), '<null>',
          '... and to an organisation list');

select is(tests.try(null, 'select delete_my_account()'), 'E42501', 'signed out, nothing is deleted');
select is(tests.exec(:'d', 'select delete_my_account()'), '', 'the user deletes the account');

select is((select count(*)::int from auth.users where id = :'d'), 0, 'the account is gone');
select is((select count(*)::int from profiles where id = :'d'), 0, '... with its profile');
select is((select count(*)::int from lists where id in (:'pl', :'gl2')), 0,
          'personal lists and lists of an organisation nobody is left in are deleted');
select is((select count(*)::int from tasks where id = :'tp'), 0, '... with their tasks');
select is((select count(*)::int from subtasks s left join tasks t on t.id = s.task_id where t.id is null), 0,
          '... and steps');
select is((select owner_id from lists where id = :'gl1'), :'a1'::uuid,
          'an organisation list moves to the organisation''s admin (no other owner)');
select is((select count(*)::int from list_members where list_id = :'gl1' and user_id = :'a1'), 0,
          '... who needs no member row for it');
select ok((select updated_at > '2024-01-02' from lists where id = :'gl1'), '... and it is bumped so it arrives');
select is((select role from org_members where org_id = :'x1' and user_id = :'a1'), 'owner',
          'the organisation keeps an owner: the admin');
select is((select count(*)::int from organizations where id = :'x2'), 0, 'an organisation left with nobody is deleted');
select results_eq(format($$select owner_id, org_id, updated_at > '2024-01-02' from lists where id = %L$$, :'ol2'),
                  format($$values (%L::uuid, null::uuid, true)$$, :'z'),
                  '... and what others owned in it becomes their personal list, bumped');
select is((select count(*)::int from list_members where user_id = :'d'), 0, 'memberships are gone');
select is((select count(*)::int from tasks where id = :'tz'), 1, 'tasks written in other people''s lists stay');
select is((select count(*)::int from private.invitations), 0, 'invitations the user sent are gone');
select is((select count(*)::int from private.device_reports), 0, '... and the device reports');
select is((select count(*)::int from private.error_reports where user_id is null), 2,
          'error reports stay, no longer linked to anyone');
select results_eq(format($$select list_id, actor_id, action, details from audit_log where org_id = %L
                             and action <> 'list.invite' order by id$$, :'x1'),
  format($$values
    (%1$L::uuid, null::uuid, 'list.transfer_owner', '{"to": "%2$s", "name": "Team"}'::jsonb),
    (null::uuid, null::uuid, 'org.member_set', '{"user": "%2$s", "role": "owner"}'::jsonb),
    (null::uuid, null::uuid, 'org.member_removed', '{"user": "%3$s"}'::jsonb)$$, :'gl1', :'a1', :'d'),
  'the organisation''s log tells what the system did');
select is(tests.exec(:'m1', 'select delete_my_account()'), '', 'a member with nothing of their own deletes the account');

select * from finish();
rollback;
