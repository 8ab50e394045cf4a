-- The counters behind the sign-in, sign-up and mail limits. Time stands
-- still inside the transaction: a block "ends" by moving it into the past.
set client_min_messages = warning;
begin;
select plan(15);

create temporary table attempts (n int generated always as identity, waited int);
create function pg_temp.attempt() returns int language sql as $$
  insert into attempts (waited) values (auth.sign_in_attempt('x@example.com', 3, 10)) returning waited $$;
create function pg_temp.block_ends() returns void language sql as $$
  update auth.sign_in_failures set blocked_until = now() - interval '1 ms' where email = 'x@example.com' $$;
create function pg_temp.block_s() returns int language sql as $$
  select extract(epoch from blocked_until - now())::int from auth.sign_in_failures where email = 'x@example.com' $$;

select is(array[pg_temp.attempt(), pg_temp.attempt()], array[0, 0], 'attempts below the free count go ahead');
select is(pg_temp.block_s(), 0, '... and block nothing');
select is(pg_temp.attempt(), 0, 'the last free attempt goes ahead');
select is(pg_temp.block_s(), 1, '... and blocks the address for a second');
select is(pg_temp.attempt(), 1, 'an attempt while blocked waits, and is not counted');
select is((select failures from auth.sign_in_failures where email = 'x@example.com'), 3, '... (still three)');
select is(array(select b from (select pg_temp.block_ends(), pg_temp.attempt(), pg_temp.block_s() as b
                                 from generate_series(1, 5)) s),
          array[2, 4, 8, 10, 10], 'each later failure doubles the block, up to its limit');
select is(auth.sign_in_attempt('y@example.com', 3, 10), 0, 'another address has its own count');

select lives_ok($$select auth.sign_in_succeeded('x@example.com')$$, 'a right password');
select is((select count(*)::int from auth.sign_in_failures where email = 'x@example.com'), 0, '... clears the count');

insert into auth.sign_in_failures (email, failures, last_at, blocked_until)
values ('old@example.com', 9, now() - interval '2 hours', now() - interval '2 hours');
select is(auth.sign_in_attempt('old@example.com', 3, 10), 0, 'failures an hour old');
select is((select failures from auth.sign_in_failures where email = 'old@example.com'), 1, '... are forgotten');

select is(array(select auth.rate_limit_hit('k', 2, 60) from generate_series(1, 3)), array[true, true, false],
          'a counter allows its limit per window');
update auth.rate_limits set window_start = now() - interval '61 seconds' where key = 'k';
select is(auth.rate_limit_hit('k', 2, 60), true, '... and starts again in the next window');

select is_empty($$select p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace
                   where n.nspname = 'auth'
                     and p.proname in ('rate_limit_hit', 'sign_in_attempt', 'sign_in_succeeded')
                     and (has_function_privilege('anon', p.oid, 'execute')
                          or has_function_privilege('authenticated', p.oid, 'execute')
                          or not has_function_privilege('auth_admin', p.oid, 'execute'))$$,
                'only the auth server runs the counters');

select * from finish();
rollback;
