-- What one account may store: error reports (also from a deleted account's
-- token and from signed-out callers), pending invitations and push
-- subscriptions, each refused with a message once the limit is reached.
set client_min_messages = warning;
begin;
select plan(19);

select tests.new_user('a@example.com') as a, tests.new_user('gone@example.com') as gone,
       gen_random_uuid() as l1, gen_random_uuid() as l2, gen_random_uuid() as org
\gset
\set p256dh '''BEl62iUYgUivxIkv69yViEuiBIa-Ib9-SkvMeAtA3LFgDzkrxZJjSgSnfckjBJuBkr3qBUYIHBQFLXYp5Nksh8U'''
\set auth '''tBHItJI5svbpez7KI4CCXg'''

-- Error reports. A deleted account's token still counts as that account.
delete from auth.users where id = :'gone';
select is(tests.exec(:'gone', $$select count(report_error('e' || i, null, 'web', '0.4.0', '/'))
                                 from generate_series(1, 100) i$$), '100', 'a deleted account''s token reports 100');
select is(tests.error_of(:'gone', $$select report_error('one more', null, 'web', '0.4.0', '/')$$),
          'P0001: Too many error reports from this account; try again in an hour.', '... and no more');
select is((select count(*)::int from private.error_reports where user_id is null), 100,
          '... kept without an account');

-- Every signed-out caller shares one budget, whichever gateway or address.
update private.limits set value = 3 where name = 'anonymous_error_reports_per_hour';
select is(tests.exec(null, $$select count(report_error('anon', null, 'web', '0.4.0', '/'))
                               from generate_series(1, 3)$$), '3', 'three signed-out reports');
select is(tests.error_of(null, $$select report_error('anon', null, 'web', '0.4.0', '/')$$),
          'P0001: Too many error reports from signed-out callers; try again in an hour.', '... then refused');
select is(tests.exec(:'a', $$select report_error('mine', null, 'web', '0.4.0', '/')$$), '',
          'a signed-in user still reports');
update private.report_budgets set hour = hour - interval '2 hours';
select is(tests.exec(null, $$select report_error('anon', null, 'web', '0.4.0', '/')$$), '',
          'a later hour starts afresh');
select is((select count(*)::int from private.report_budgets where hour < date_trunc('hour', now())), 0,
          '... and forgets hours before the last');

-- Pending invitations, of lists and organisations together.
update private.limits set value = 3 where name = 'pending_invitations_per_account';
select tests.add_list(id => :'l1', owner_id => :'a'), tests.add_list(id => :'l2', owner_id => :'a');
insert into organizations (id, name, created_by) values (:'org', 'Acme', :'a');
select is(tests.exec(:'a', format($$select count(share_list(%L, 'p' || i || '@example.com', 'editor'))
                                     from generate_series(1, 2) i$$, :'l1')), '0', 'two invitations to a list');
select is(tests.exec(:'a', format($$select add_org_member(%L, 'q@example.com', 'member')$$, :'org')), '<null>',
          'one to an organisation');
select is(tests.error_of(:'a', format($$select share_list(%L, 'r@example.com', 'viewer')$$, :'l2')),
          'P0001: You have 3 pending invitations; cancel some before inviting more people.', 'a fourth is refused');
select is(tests.exec(:'a', format($$select share_list(%L, 'p1@example.com', 'viewer')$$, :'l1')), '<null>',
          'inviting a pending address again changes its role');
select is(tests.exec(:'a', format($$select cancel_invite('p2@example.com', %L, null)$$, :'l1')), '',
          'cancelling one');
select is(tests.exec(:'a', format($$select share_list(%L, 'r@example.com', 'viewer')$$, :'l2')), '<null>',
          '... makes room for another');

-- Push subscriptions: the newest few stay.
update private.limits set value = 2 where name = 'push_subscriptions_per_account';
select is(tests.exec(:'a', format($$select save_push_subscription('https://push.example/%s', %L, %L, 'web')$$,
                                  i, :p256dh, :auth)), '', format('subscription %s', i))
  from generate_series(1, 3) i;
update private.push_subscriptions set saved_at = saved_at - interval '1 minute' where endpoint like '%/2';
select is(tests.exec(:'a', format($$select save_push_subscription('https://push.example/4', %L, %L, 'web')$$,
                                  :p256dh, :auth)), '', 'a fourth');
select results_eq($$select endpoint from private.push_subscriptions order by endpoint$$,
                  $$values ('https://push.example/3'), ('https://push.example/4')$$, '... the oldest went first');

select * from finish();
rollback;
