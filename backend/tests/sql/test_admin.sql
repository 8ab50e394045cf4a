-- admin_overview, admin_users and admin_errors.
set client_min_messages = warning;
begin;
select plan(16);

select tests.new_user('root@example.com') as root, tests.new_user('Anna@Example.com') as anna,
       tests.new_user('bob@example.com', false) as bob, gen_random_uuid() as l1
\gset

insert into private.platform_admins (user_id) values (:'root');
update public.profiles set display_name = 'Bob Anderson' where id = :'bob';
update auth.users set created_at = now() - interval '40 days' where id = :'bob';
-- Distinct times: the three were made in one transaction, at one now().
update auth.users set created_at = now() - interval '1 minute' where id = :'root';
insert into private.device_reports (user_id, platform, app_version, last_seen)
values (:'anna', 'web', '1.0.0', now() - interval '2 days'),
       (:'anna', 'linux', '1.0.0', now() - interval '1 hour'),
       (:'root', 'linux', '1.0.0', now() - interval '20 days');
insert into lists (id, owner_id, org_id, name, color, icon, position, updated_at, deleted_at)
values (:'l1', :'anna', null, 'Anna''s', null, null, 1, '2024-01-01T00:00:00.000Z', null),
       (gen_random_uuid(), :'anna', null, 'Gone', null, null, 2, '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z');
insert into tasks (id, list_id, title, important, created_by, position, updated_at)
values (gen_random_uuid(), :'l1', 'One', false, :'anna', 1, '2024-01-01T00:00:00.000Z');
insert into private.error_reports (user_id, message, platform, app_version, created_at)
values (null, 'old', 'web', '1.0.0', now() - interval '3 days'),
       (:'anna', 'new', 'linux', '1.0.0', now() - interval '1 hour');

-- Who may call.
select is(tests.error_of(:'anna', 'select admin_overview()'),
          '42501: Only platform administrators can see this.', 'a user who is not an administrator is refused');
select is(tests.try(:'anna', 'select count(*) from admin_users()'), 'E42501', '... for the user list too');
select is(tests.try(:'anna', 'select count(*) from admin_errors()'), 'E42501', '... and the errors');
select is(tests.try(null, 'select admin_overview()'), 'E42501', 'a signed-out caller is refused');

-- The overview: one object with the figures.
create temp table o as select tests.exec(:'root', 'select admin_overview()')::json as v;
select is((select v->>'users' from o), '3', 'counts every account');
select is((select v->>'confirmed' from o), '2', '... and the confirmed ones');
select is((select (v->>'new_7d') || '/' || (v->>'new_30d') from o), '2/2', 'sign-ups of 7 and 30 days');
select is((select (v->>'active_1d') || '/' || (v->>'active_7d') || '/' || (v->>'active_30d') from o), '1/1/2',
          'users active in the last day, 7 and 30 days');
select is((select v->>'errors_24h' from o), '1', 'error reports of the last 24 hours');
select is((select min(r->>'day') >= to_char((now() - interval '29 days') at time zone 'UTC', 'YYYY-MM-DD')
             from o, json_array_elements(v->'signups') r), true, 'sign-ups by UTC day, none older than 30 days');
select is((select sum((r->>'n')::int)::int from o, json_array_elements(v->'signups') r), 2,
          '... counted per day');
select is((select v->>'platforms' from o), '{ "linux" : 2, "web" : 1 }', 'users per platform, most first');
select is((select (v->>'lists') || '/' || (v->>'tasks') || '/' || (v->>'orgs') from o), '1/1/0',
          'live lists, tasks and organisations');

-- Users: newest first, with their figures; a search is plain text.
select results_eq(
  format($$select tests.exec(%L, 'select json_agg(json_build_object(''e'', email, ''p'', platforms, ''l'', lists, ''c'', confirmed)) from admin_users()')$$, :'root'),
  $$values ('[{"e" : "Anna@Example.com", "p" : ["linux","web"], "l" : 1, "c" : true}, {"e" : "root@example.com", "p" : ["linux"], "l" : 0, "c" : true}, {"e" : "bob@example.com", "p" : [], "l" : 0, "c" : false}]')$$,
  'every user, newest first, with platforms by last use and live lists');
select is(tests.exec(:'root', $$select string_agg(email, ',') from admin_users('  ANDERSON ')$$), 'bob@example.com',
          'a search finds by display name, trimmed and in any letter case');
select is(tests.exec(:'root', $$select string_agg(message || ':' || coalesce(email, '-'), ',') from admin_errors(5)$$),
          'new:Anna@Example.com,old:-', 'errors newest first with the reporter''s address');

select * from finish();
rollback;
