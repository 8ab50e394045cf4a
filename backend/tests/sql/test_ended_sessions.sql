-- Ended sessions are recorded and announced, however they end.
set client_min_messages = warning;
begin;
select plan(6);

select tests.new_user('s1@example.com') as u1, tests.new_user('s2@example.com') as u2,
       gen_random_uuid() as a, gen_random_uuid() as b, gen_random_uuid() as c
\gset

insert into auth.sessions (id, user_id, method) values (:'a', :'u1', 'password'), (:'b', :'u1', 'password'),
                                                      (:'c', :'u2', 'password');
select is_empty('select * from auth.ended_sessions', 'live sessions are not recorded as ended');

delete from auth.sessions where id = :'a';
select results_eq('select session_id, user_id from auth.ended_sessions',
                  format('values (%L::uuid, %L::uuid)', :'a', :'u1'), 'a signed-out session is recorded');

select is(tests.exec(:'u2', 'select delete_my_account()'), '', 'an account is deleted');
select set_eq('select session_id from auth.ended_sessions',
                  format('values (%L::uuid), (%L::uuid)', :'a', :'c'),
                  'the sessions of a deleted account are recorded with it');

select is((select count(*)::int from auth.ended_sessions where ended_at > now() - interval '1 minute'), 2,
          '... as ended now');

insert into auth.ended_sessions (session_id, user_id, ended_at)
values (gen_random_uuid(), :'u1', now() - interval '9 days');
delete from auth.sessions where id = :'b';
select is((select count(*)::int from auth.ended_sessions), 3,
          'entries older than any access token are dropped when another session ends');

select * from finish();
rollback;
