-- Push subscriptions, the public key and the sender's claims of due reminders.
set client_min_messages = warning;
begin;
select plan(34);

select tests.new_user('a@example.com') as a, tests.new_user('b@example.com') as b,
       gen_random_uuid() as la, gen_random_uuid() as lgone
\gset
\set p256dh '''BEl62iUYgUivxIkv69yViEuiBIa-Ib9-SkvMeAtA3LFgDzkrxZJjSgSnfckjBJuBkr3qBUYIHBQFLXYp5Nksh8U'''
\set auth '''tBHItJI5svbpez7KI4CCXg'''

-- The public key.
select is(tests.exec(:'a', 'select push_public_key()'), '<null>', 'no key until the sender publishes one');
select lives_ok($$select private.set_push_public_key('KEY1')$$, 'the sender publishes its key');
select lives_ok($$select private.set_push_public_key('KEY2')$$, '... and replaces it');
select is(tests.exec(:'a', 'select push_public_key()'), 'KEY2', 'a signed-in user reads it');
select is(tests.try(null, 'select push_public_key()'), 'E42501', 'a signed-out caller cannot');

-- Saving and moving a subscription.
select is(tests.exec(:'a', format($$select save_push_subscription('https://push.example/1', %L, %L, 'web')$$,
                                  :p256dh, :auth)), '', 'A saves a subscription');
select is(tests.exec(:'a', format($$select save_push_subscription('https://push.example/1', %L, %L, 'android')$$,
                                  :p256dh, :auth)), '', '... and saves it again');
select results_eq($$select user_id, platform from private.push_subscriptions$$,
                  format($$values (%L::uuid, 'android')$$, :'a'), '... one row, updated');
select is(tests.error_of(:'b', format($$select save_push_subscription('https://push.example/1', %L, %L, 'web')$$,
                                      :p256dh, :auth)),
          'P0001: This push subscription belongs to another account.', 'B cannot take A''s endpoint');
select results_eq($$select user_id from private.push_subscriptions$$, format($$values (%L::uuid)$$, :'a'),
                  '... which stays A''s');
select is(tests.try(null, format($$select save_push_subscription('https://push.example/2', %L, %L, 'web')$$,
                                 :p256dh, :auth)), 'E42501', 'signed out, nothing is saved');

select is(tests.error_of(:'a', format($$select save_push_subscription(%L, %L, %L, %L)$$, e, k, s, p)), m, d)
  from (values
    ('file:///etc/passwd', :p256dh, :auth, 'web', 'P0001: The push endpoint must be a web address.', 'not a web address'),
    ('https://push.example/3', 'short', :auth, 'web', 'P0001: The push subscription''s public key is not valid.', 'a bad key'),
    ('https://push.example/3', :p256dh, 'x y', 'web', 'P0001: The push subscription''s secret is not valid.', 'a bad secret'),
    ('https://push.example/3', :p256dh, :auth, 'windows', 'P0001: The platform must be ios, android or web.', 'an unknown platform')
  ) as c(e, k, s, p, m, d);

select is(tests.exec(:'b', $$select remove_push_subscription('https://push.example/1')$$), '<null>',
          'B cannot remove A''s subscription (silently)');
select is((select count(*)::int from private.push_subscriptions), 1, '... it stays');
select is(tests.exec(:'a', $$select remove_push_subscription('https://push.example/1')$$), '<null>',
          'A removes it');
select is(tests.exec(:'b', format($$select save_push_subscription('https://push.example/1', %L, %L, 'web')$$,
                                  :p256dh, :auth)), '', '... and then B may save it');

-- Due reminders. B's subscription dates from an hour before "now"; A gets one too.
update private.push_subscriptions set subscribed_at = '2026-12-05T09:00:00Z';
select is(tests.exec(:'a', format($$select save_push_subscription('https://push.example/a', %L, %L, 'web')$$,
                                  :p256dh, :auth)), '', 'A saves a subscription of its own');
update private.push_subscriptions set subscribed_at = '2026-12-05T09:00:00Z' where endpoint = 'https://push.example/a';
insert into lists values
  (:'la', :'a', null, 'Home', null, null, 1, '2026-01-01T00:00:00.000Z', null),
  (:'lgone', :'a', null, 'Old', null, null, 2, '2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z');
insert into tasks (id, list_id, title, important, remind_at, assignee_id, created_by, completed_at, deleted_at,
                   position, updated_at)
select gen_random_uuid(), l, t, false, r, asg, :'a', c, d, 0, '2026-01-01T00:00:00.000Z'
  from (values
    (:'la'::uuid, 'due, to A and to assignee B', '2026-12-05T09:30:00.000Z', :'b'::uuid, null, null),
    (:'lgone'::uuid, 'in a deleted list', '2026-12-05T09:45:00.000Z', null, null, null),
    (:'la'::uuid, 'not yet', '2026-12-05T10:00:00.001Z', null, null, null),
    (:'la'::uuid, 'done', '2026-12-05T09:30:00.000Z', null, '2026-12-05T09:00:00.000Z', null),
    (:'la'::uuid, 'deleted', '2026-12-05T09:30:00.000Z', null, null, '2026-12-05T09:00:00.000Z'),
    (:'la'::uuid, 'before the subscription', '2026-12-05T08:59:59.000Z', null, null, null)
  ) as v(l, t, r, asg, c, d);

select results_eq(
  $$select title, endpoint, body from private.claim_due_pushes('2026-12-05T10:00:00Z', 100) order by title, endpoint$$,
  $$values ('due, to A and to assignee B', 'https://push.example/a', 'Reminder · Home'),
           ('in a deleted list', 'https://push.example/a', 'Reminder · Old')$$,
  'due reminders go to the creator''s subscriptions, deleted lists included, not to an assignee who cannot see the list');
insert into list_members (list_id, user_id, role) values (:'la', :'b', 'viewer');
select results_eq(
  $$select title, endpoint, user_id from private.claim_due_pushes('2026-12-05T10:00:00Z', 100)$$,
  format($$values ('due, to A and to assignee B', 'https://push.example/1', %L::uuid)$$, :'b'),
  '... and to the assignee once the list is shared with it, naming whom it is for');
select is_empty($$select * from private.claim_due_pushes('2026-12-05T10:00:00Z', 100)$$, '... and only once');
select is((select count(*)::int from private.claim_due_pushes('2026-12-05T10:00:01Z', 100)), 1,
          'the next one comes due a moment later');

-- Lateness: claimed at exactly 12 hours, never later.
update private.push_subscriptions set subscribed_at = '2026-12-01T00:00:00Z';
insert into tasks (id, list_id, title, important, remind_at, created_by, position, updated_at)
values (gen_random_uuid(), :'la', 'twelve', false, '2026-12-05T00:00:00.000Z', :'a', 0, '2026-01-01T00:00:00.000Z'),
       (gen_random_uuid(), :'la', 'thirteen', false, '2026-12-04T23:00:00.000Z', :'a', 0, '2026-01-01T00:00:00.000Z');
select results_eq($$select title from private.claim_due_pushes('2026-12-05T12:00:00Z', 100) order by title$$,
                  $$values ('before the subscription'), ('twelve')$$,
                  'exactly 12 hours late is sent, more is not');

-- A changed reminder time is a new reminder; the limit bounds a batch.
update tasks set remind_at = '2026-12-05T12:30:00.000Z' where title = 'twelve';
select is((select count(*)::int from private.claim_due_pushes('2026-12-05T13:00:00Z', 0)), 0, 'a limit of none claims none');
select is((select count(*)::int from private.claim_due_pushes('2026-12-05T13:00:00Z', 100)), 1, 'a moved reminder is due again');

-- A creator who lost the list hears no more of it.
insert into tasks (id, list_id, title, important, remind_at, created_by, position, updated_at)
values (gen_random_uuid(), :'la', 'by B, who left', false, '2026-12-05T13:00:00.000Z', :'b', 0, '2026-01-01T00:00:00.000Z');
select is((select count(*)::int from private.claim_due_pushes('2026-12-05T13:00:00Z', 100) where title = 'by B, who left'),
          1, 'a member''s own reminder reaches it');
update tasks set remind_at = '2026-12-05T13:01:00.000Z' where title = 'by B, who left';
delete from list_members where list_id = :'la' and user_id = :'b';
select is_empty($$select * from private.claim_due_pushes('2026-12-05T13:01:00Z', 100) where title = 'by B, who left'$$,
                '... and no longer once it has left the list');

-- The sender's rights: its procedures only.
select ok(has_function_privilege('push_sender', 'private.claim_due_pushes(timestamptz, integer)', 'execute'),
          'the sender claims pushes');
select ok(not has_function_privilege('authenticated', 'private.claim_due_pushes(timestamptz, integer)', 'execute'),
          'users cannot');
select is_empty($$select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
                   where n.nspname in ('public', 'private', 'auth') and c.relkind = 'r'
                     and has_table_privilege('push_sender', c.oid, 'select')$$,
                'the sender reads no table directly');

-- Gone subscriptions and accounts.
select lives_ok($$select private.drop_push_subscription('https://push.example/1')$$, 'a gone endpoint is dropped');
delete from auth.users where id = :'a';
select is((select count(*)::int from private.push_subscriptions), 0, 'a deleted account''s subscriptions go with it');

select * from finish();
rollback;
