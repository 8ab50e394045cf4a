-- share_list, invitations (and their conversion on confirmation),
-- list_invites_for, cancel_invite, transfer_list_ownership.
set client_min_messages = warning;
begin;
select plan(45);

select tests.new_user('o@example.com') as o, tests.new_user('e@example.com') as e,
       tests.new_user('u@example.com', false) as u, tests.new_user('s@example.com') as s,
       tests.new_user('oo@example.com') as oo, tests.new_user('oa@example.com') as oa,
       gen_random_uuid() as org, gen_random_uuid() as p, gen_random_uuid() as g,
       gen_random_uuid() as tp, gen_random_uuid() as sp
\gset

insert into organizations (id, name, created_by) values (:'org', 'Acme', :'oo');
insert into org_members (org_id, user_id, role) values (:'org', :'oa', 'admin'), (:'org', :'o', 'member');
\set at '2024-01-01T00:00:00.000Z'
select tests.add_list(id => :'p', owner_id => :'o', name => 'Home', "position" => 1, updated_at => :'at'),
       tests.add_list(id => :'g', owner_id => :'o', org_id => :'org', name => 'Work', "position" => 2, updated_at => :'at');
select tests.add_task(id => :'tp', list_id => :'p', title => 'Milk', created_by => :'o', updated_at => :'at');
select tests.add_step(id => :'sp', task_id => :'tp', updated_at => :'at');

-- Sharing with an existing account.
select is(tests.exec(:'o', format($$select share_list(%L, '  E@Example.COM ', 'editor')$$, :'p')), :'e',
          'sharing with an account answers its id (address trimmed, any letter case)');
select is((select role from list_members where list_id = :'p' and user_id = :'e'), 'editor', '... and makes it an editor');
select ok((select updated_at > '2024-01-02' and private.is_client_time(updated_at) from lists where id = :'p'),
          '... and the list gets the server''s now, in the client''s form');
select ok((select t.updated_at > '2024-01-02' and s.updated_at > '2024-01-02'
             from tasks t join subtasks s on s.task_id = t.id where t.id = :'tp'),
          '... and so do its tasks and steps, so the new member''s pull fetches them');
select is(tests.exec(:'o', format($$select share_list(%L, 'e@example.com', 'viewer')$$, :'p')), :'e',
          'sharing again with an existing member');
select is((select role from list_members where list_id = :'p' and user_id = :'e'), 'viewer', '... changes the role');

-- Refusals.
create temp table refusals (what text, who uuid, call text, message text);
insert into refusals values
  ('a member shares', :'e', format($$select share_list(%L, 's@example.com', 'editor')$$, :'p'),
   'P0001: Only the list''s owner can do this.'),
  ('a stranger shares', :'s', format($$select share_list(%L, 'e@example.com', 'editor')$$, :'p'),
   'P0001: This list does not exist on the server yet, or you cannot see it.'),
  ('sharing a list the server lacks', :'o', format($$select share_list(%L, 'x@example.com', 'editor')$$, gen_random_uuid()),
   'P0001: This list does not exist on the server yet, or you cannot see it.'),
  ('inviting oneself', :'o', format($$select share_list(%L, ' O@EXAMPLE.com', 'editor')$$, :'p'),
   'P0001: You cannot invite yourself.'),
  ('an unknown list role', :'o', format($$select share_list(%L, 's@example.com', 'owner')$$, :'p'),
   'P0001: The role must be "editor" or "viewer".'),
  ('a malformed address', :'o', format($$select share_list(%L, 'nobody', 'editor')$$, :'p'),
   'P0001: "nobody" is not a valid email address.'),
  ('a blank address', :'o', format($$select share_list(%L, '   ', 'editor')$$, :'p'), 'P0001: Enter an email address.'),
  ('sharing signed out', null, format($$select share_list(%L, 's@example.com', 'editor')$$, :'p'),
   '42501: permission denied for function share_list'),
  ('a member lists invitations', :'e', format($$select * from list_invites_for(%L, null)$$, :'p'),
   'P0001: Only the list''s owner can do this.'),
  ('invitations of nothing', :'o', $$select * from list_invites_for(null, null)$$,
   'P0001: Give either a list or an organization.'),
  ('invitations of a list and an organisation', :'o', format($$select * from list_invites_for(%L, %L)$$, :'p', :'org'),
   'P0001: Give either a list or an organization.'),
  ('a plain member lists organisation invitations', :'o', format($$select * from list_invites_for(null, %L)$$, :'org'),
   'P0001: Only owners and admins of the organization can do this.'),
  ('a member cancels an invitation', :'e', format($$select cancel_invite('x@example.com', %L, null)$$, :'p'),
   'P0001: Only the list''s owner can do this.'),
  ('handing a list to a stranger', :'o', format($$select transfer_list_ownership(%L, %L)$$, :'p', :'s'),
   'P0001: The new owner must be a member of the list or of its organization.'),
  ('a member takes a list over', :'e', format($$select transfer_list_ownership(%L, %L)$$, :'p', :'e'),
   'P0001: Only the list''s owner can do this.');
select is(tests.error_of(who, call), message, what || ' is refused') from refusals order by what;

-- Addresses without a (confirmed) account become invitations.
select is(tests.exec(:'o', format($$select share_list(%L, 'New@Example.com', 'editor')$$, :'p')), '<null>',
          'sharing with an unknown address answers null');
select is(tests.exec(:'o', format($$select share_list(%L, 'new@example.com ', 'viewer')$$, :'p')), '<null>',
          'inviting the same address again');
select tests.claims(:'o') as claims_set \gset
select results_eq(format($$select email, role from list_invites_for(%L, null)$$, :'p'),
                  $$values ('new@example.com', 'viewer')$$, '... keeps one invitation, with the new role');
select is(tests.exec(:'o', format($$select share_list(%L, 'u@example.com', 'editor')$$, :'p')), '<null>',
          'an account that has not confirmed its address is invited, not added');
select is((select count(*)::int from list_members where user_id = :'u'), 0, '... and gets no access yet');

update lists set updated_at = '2024-01-01T00:00:00.000Z' where id = :'p';
update auth.users set email_confirmed_at = now() where id = :'u';
select is((select role from list_members where list_id = :'p' and user_id = :'u'), 'editor',
          'confirming the address turns the invitation into a membership');
select ok((select updated_at > '2024-01-02' from lists where id = :'p'), '... and the list reaches the new member''s pull');
select tests.claims(:'o') as claims_set \gset
select results_eq(format($$select email from list_invites_for(%L, null)$$, :'p'), $$values ('new@example.com')$$,
                  '... and the invitation is gone');

select tests.new_user('NEW@example.com', false) as newbie \gset
select is((select count(*)::int from list_members where user_id = :'newbie'), 0,
          'signing up with an invited address is not enough');
update auth.users set email_confirmed_at = now() where id = :'newbie';
select is((select role from list_members where list_id = :'p' and user_id = :'newbie'), 'viewer',
          'the confirmation is: the invited role applies');

select is(tests.exec(:'o', format($$select share_list(%L, 'later@example.com', 'editor')$$, :'p')), '<null>', 'another invitation');
select is(tests.exec(:'o', format($$select cancel_invite(' LATER@example.com', %L, null)$$, :'p')), '', 'cancelling it');
select is((select count(*)::int from private.invitations where email = 'later@example.com'), 0, '... removes it');
select is(tests.exec(:'o', format($$select cancel_invite('later@example.com', %L, null)$$, :'p')), '',
          'cancelling an invitation that is gone is no error');

-- Organisation lists: managers share, and the log tells.
select is(tests.exec(:'oa', format($$select share_list(%L, 's@example.com', 'viewer')$$, :'g')), :'s',
          'an organisation admin shares an organisation list');
select is(tests.exec(:'oa', format($$select share_list(%L, 'guest@example.com', 'editor')$$, :'g')), '<null>',
          '... and invites to it');
select results_eq(format($$select actor_id, action, details from audit_log where list_id = %L order by id$$, :'g'),
                  format($$values (%L::uuid, 'list.share', '{"user": "%s", "role": "viewer", "name": "Work"}'::jsonb),
                                  (%L::uuid, 'list.invite', '{"email": "guest@example.com", "role": "editor", "name": "Work"}'::jsonb)$$,
                         :'oa', :'s', :'oa'),
                  '... with the entries the activity log shows');
select is((select count(*)::int from audit_log where list_id = :'p'), 0, 'personal lists write no activity log');

-- Handing a list over.
update lists set updated_at = '2024-01-01T00:00:00.000Z' where id = :'p';
select is(tests.exec(:'o', format($$select transfer_list_ownership(%L, %L)$$, :'p', :'e')), '', 'the owner hands the list to a member');
select is((select owner_id from lists where id = :'p'), :'e'::uuid, '... who owns it now');
select results_eq(format($$select user_id, role from list_members where list_id = %L and user_id in (%L, %L)$$, :'p', :'o', :'e'),
                  format($$values (%L::uuid, 'editor')$$, :'o'),
                  '... without a member row, and the old owner stays as an editor');
select ok((select updated_at > '2024-01-02' from lists where id = :'p'), '... and the list is bumped');
select is(tests.exec(:'oo', format($$select transfer_list_ownership(%L, %L)$$, :'g', :'oa')), '',
          'an organisation owner hands an organisation list to an organisation member');
select results_eq(format($$select actor_id, details from audit_log where list_id = %L and action = 'list.transfer_owner'$$, :'g'),
                  format($$values (%L::uuid, '{"to": "%s", "name": "Work"}'::jsonb)$$, :'oo', :'oa'),
                  '... and the log tells who got it');

select * from finish();
rollback;
