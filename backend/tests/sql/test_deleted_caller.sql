-- A token outlives its account by up to an hour: what it may still do.
set client_min_messages = warning;
begin;
select plan(8);

select tests.new_user('gone@example.com') as d, tests.new_user('stays@example.com') as s,
       gen_random_uuid() as sl, gen_random_uuid() as st
\gset
select tests.add_list(id => :'sl', owner_id => :'s', name => 'Shared');
insert into list_members (list_id, user_id, role) values (:'sl', :'d', 'editor');
select tests.add_task(id => :'st', list_id => :'sl', created_by => :'s');

select is(tests.exec(:'d', 'select delete_my_account()'), '', 'the account deletes itself');

create temp table after_deletion (what text, sql text, outcome text);
insert into after_deletion values
  ('a new list', 'select tests.add_list(owner_id => {me})', 'E42501'),
  ('an organisation', 'insert into organizations (id, name, created_by) values (gen_random_uuid(), ''O'', {me})', 'E42501'),
  ('a task in a list it edited', 'select tests.add_task(list_id => {sl}, created_by => {me})', 'E42501'),
  ('an update of that list''s task', 'update tasks set title = ''x'' where id = {st}', 'E42501'),
  ('a procedure call', 'select share_list({sl}, ''x@example.com'', ''viewer'')', 'E42501');
select is(tests.try(:'d', replace(replace(replace(sql, '{me}', quote_literal(:'d')), '{sl}', quote_literal(:'sl')),
                                  '{st}', quote_literal(:'st'))),
          outcome, 'a deleted account''s token cannot write ' || what)
  from after_deletion order by what;

select is(tests.try(:'s', format('select tests.add_task(list_id => %L, created_by => %L)', :'sl', :'s')), '1',
          'a live account still writes');
select is((select count(*) from lists where owner_id = :'d'), 0::bigint, 'nothing is left in the deleted id''s name');

select * from finish();
rollback;
