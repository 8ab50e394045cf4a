-- add_org_member and remove_org_member: roles, invitations, the last owner,
-- access to the organisation's lists, and the activity log.
set client_min_messages = warning;
begin;
select plan(33);

select tests.new_user('oo@example.com') as oo, tests.new_user('oa@example.com') as oa,
       tests.new_user('om@example.com') as om, tests.new_user('n@example.com') as n,
       gen_random_uuid() as org, gen_random_uuid() as g
\gset

insert into organizations (id, name, created_by) values (:'org', 'Acme', :'oo');
insert into org_members (org_id, user_id, role) values (:'org', :'oa', 'admin'), (:'org', :'om', 'member');
\set at '2024-01-01T00:00:00.000Z'
select tests.add_list(id => :'g', owner_id => :'oo', org_id => :'org', name => 'Work', updated_at => :'at');

create temp table refusals (what text, who uuid, call text, message text);
insert into refusals values
  ('an admin makes an owner', :'oa', format($$select add_org_member(%L, 'n@example.com', 'owner')$$, :'org'),
   'P0001: Only an owner can make someone an owner.'),
  ('an admin changes an owner''s role', :'oa', format($$select add_org_member(%L, 'oo@example.com', 'member')$$, :'org'),
   'P0001: Only an owner can change the role of an owner.'),
  ('a plain member adds people', :'om', format($$select add_org_member(%L, 'n@example.com', 'member')$$, :'org'),
   'P0001: Only owners and admins of the organization can do this.'),
  ('an outsider adds people', :'n', format($$select add_org_member(%L, 'n@example.com', 'member')$$, :'org'),
   'P0001: You are not a member of this organization.'),
  ('an unknown role', :'oo', format($$select add_org_member(%L, 'n@example.com', 'boss')$$, :'org'),
   'P0001: The role must be "owner", "admin" or "member".'),
  ('an owner adds oneself', :'oo', format($$select add_org_member(%L, ' OO@example.com', 'admin')$$, :'org'),
   'P0001: You cannot change your own role or invite yourself.'),
  ('changing one''s own role', :'oa', format($$select add_org_member(%L, 'OA@example.com', 'member')$$, :'org'),
   'P0001: You cannot change your own role or invite yourself.'),
  ('the last owner leaves', :'oo', format($$select remove_org_member(%L, %L)$$, :'org', :'oo'),
   'P0001: You are the last owner of this organization. Make someone else an owner before you leave.'),
  ('an admin removes an owner', :'oa', format($$select remove_org_member(%L, %L)$$, :'org', :'oo'),
   'P0001: Only an owner can remove an owner.'),
  ('a plain member removes someone', :'om', format($$select remove_org_member(%L, %L)$$, :'org', :'oa'),
   'P0001: Only owners and admins of the organization can remove people.'),
  ('removing someone who is not a member', :'oo', format($$select remove_org_member(%L, %L)$$, :'org', :'n'),
   'P0001: That person is not a member of this organization.'),
  ('an outsider removes someone', :'n', format($$select remove_org_member(%L, %L)$$, :'org', :'om'),
   'P0001: You are not a member of this organization.');
select is(tests.error_of(who, call), message, what || ' is refused') from refusals order by what;

-- Adding people and changing roles.
select is(tests.exec(:'oa', format($$select add_org_member(%L, ' N@example.com', 'member')$$, :'org')), :'n',
          'an admin adds an account as a member and gets its id');
select is((select role from org_members where org_id = :'org' and user_id = :'n'), 'member', '... who is a member now');
select is(tests.try(:'n', format($$select count(*) from lists where id = %L$$, :'g')), '0',
          '... and, as a plain member, does not see the organisation''s lists');
select is((select updated_at from lists where id = :'g'), '2024-01-01T00:00:00.000Z', '... which are not bumped either');
select is(tests.exec(:'oa', format($$select add_org_member(%L, 'n@example.com', 'admin')$$, :'org')), :'n',
          'an admin makes a member an admin');
select is(tests.try(:'n', format($$select count(*) from lists where id = %L$$, :'g')), '1',
          '... who now sees the organisation''s lists');
select ok((select updated_at > '2024-01-02' from lists where id = :'g'), '... which are bumped so they arrive');
select is(tests.exec(:'oa', format($$select add_org_member(%L, 'n@example.com', 'admin')$$, :'org')), :'n',
          'choosing the role a member already has is no error');

-- Addresses without an account.
select is(tests.exec(:'oo', format($$select add_org_member(%L, 'Ghost@example.com', 'admin')$$, :'org')), '<null>',
          'adding an unknown address answers null');
select tests.claims(:'oa') as claims_set \gset
select results_eq(format($$select email, role from list_invites_for(null, %L)$$, :'org'),
                  $$values ('ghost@example.com', 'admin')$$, '... and the organisation lists the invitation');
select tests.new_user('ghost@example.com', false) as ghost \gset
select is((select count(*)::int from org_members where user_id = :'ghost'), 0, 'signing up does not join yet');
update auth.users set email_confirmed_at = now() where id = :'ghost';
select is((select role from org_members where org_id = :'org' and user_id = :'ghost'), 'admin',
          'confirming the address joins with the invited role');
select is(tests.exec(:'oo', format($$select add_org_member(%L, 'later@example.com', 'member')$$, :'org')), '<null>',
          'another invitation');
select is(tests.exec(:'oa', format($$select cancel_invite('later@example.com', null, %L)$$, :'org')), '',
          'an admin cancels it');
select is((select count(*)::int from private.invitations where org_id = :'org'), 0, '... and it is gone');

-- Removing people and leaving.
select is(tests.exec(:'oa', format($$select remove_org_member(%L, %L)$$, :'org', :'n')), '', 'an admin removes an admin');
select is(tests.exec(:'om', format($$select remove_org_member(%L, %L)$$, :'org', :'om')), '', 'a member leaves');
select is(tests.exec(:'oo', format($$select add_org_member(%L, 'oa@example.com', 'owner')$$, :'org')), :'oa',
          'an owner makes an admin an owner');
select is(tests.exec(:'oo', format($$select remove_org_member(%L, %L)$$, :'org', :'oo')), '',
          '... after which the first owner may leave');
select results_eq(format($$select user_id, role from org_members where org_id = %L order by role, user_id$$, :'org'),
                  format($$values (%L::uuid, 'admin'), (%L::uuid, 'owner')$$, :'ghost', :'oa'),
                  'who is left');

select results_eq(format($$select actor_id, action, details from audit_log where org_id = %L order by id$$, :'org'),
  format($$values
    (%1$L::uuid, 'org.member_set', '{"user": "%3$s", "role": "member"}'::jsonb),
    (%1$L::uuid, 'org.member_set', '{"user": "%3$s", "role": "admin"}'::jsonb),
    (%1$L::uuid, 'org.member_set', '{"user": "%3$s", "role": "admin"}'::jsonb),
    (%2$L::uuid, 'org.invite', '{"email": "ghost@example.com", "role": "admin"}'::jsonb),
    (null::uuid, 'org.member_set', '{"user": "%4$s", "role": "admin"}'::jsonb),
    (%2$L::uuid, 'org.invite', '{"email": "later@example.com", "role": "member"}'::jsonb),
    (%1$L::uuid, 'org.member_removed', '{"user": "%3$s"}'::jsonb),
    (%5$L::uuid, 'org.member_removed', '{"user": "%5$s"}'::jsonb),
    (%2$L::uuid, 'org.member_set', '{"user": "%1$s", "role": "owner"}'::jsonb),
    (%2$L::uuid, 'org.member_removed', '{"user": "%2$s"}'::jsonb)$$,
    :'oa', :'oo', :'n', :'ghost', :'om'),
  'the activity log has every change, with the fields the page shows');

select * from finish();
rollback;
