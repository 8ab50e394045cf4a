-- A client's write stamped far in the past must still reach other users'
-- incremental pulls: it is stored with the service's time. Other stamps are
-- stored as sent. Pulls can read the service's time.
set client_min_messages = warning;
begin;
select plan(12);

select tests.new_user('o@example.com') as o, gen_random_uuid() as l, gen_random_uuid() as t, gen_random_uuid() as s
\gset

select is(tests.exec(:'o', format($$select tests.add_list(id => %L, owner_id => %L, name => 'Home', updated_at => %L)$$,
                                  :'l', :'o', tests.iso())), '1', 'a list stamped now is inserted');

-- Rewrites the list as its owner with a stamp so many minutes off the
-- service's clock; answers 'sent' when the stored stamp is the one sent and
-- 'service' when it is the service's time.
create function pg_temp.stored_after(p_list uuid, p_owner uuid, p_minutes int) returns text
language plpgsql as $$
declare
  v_sent text := tests.iso(now() + p_minutes * interval '1 minute');
  v_stored text;
begin
  perform tests.exec(p_owner, format('update lists set updated_at = %L where id = %L', v_sent, p_list));
  select updated_at into v_stored from lists where id = p_list;
  return case v_stored when v_sent then 'sent' when tests.iso() then 'service' else v_stored end;
end $$;

select is(pg_temp.stored_after(:'l', :'o', c.minutes), c.stored, 'an update stamped ' || c.name || ' stores the ' || c.stored || ' stamp')
  from (values ('twenty minutes behind', -20, 'service'), ('six minutes behind', -6, 'service'),
               ('a minute behind', -1, 'sent'), ('twenty minutes ahead', 20, 'sent')) as c(name, minutes, stored);

select is(tests.exec(:'o', format($$select tests.add_task(id => %L, list_id => %L, title => 'Milk', created_by => %L,
                                                            updated_at => '2024-06-10T08:00:00.000Z')$$, :'t', :'l', :'o')),
          '1', 'a task stamped long ago is inserted');
select is((select updated_at from tasks where id = :'t'), tests.iso(), '... with the service''s time');
select is(tests.exec(:'o', format($$select tests.add_step(id => %L, task_id => %L,
                                                            updated_at => '2024-06-10T08:00:00.000Z')$$, :'s', :'t')),
          '1', 'a step stamped long ago is inserted');
select is((select updated_at from subtasks where id = :'s'), tests.iso(), '... with the service''s time');

-- The service's own writes keep what they set (a restore of old data by a
-- procedure, the test set-up).
update lists set updated_at = '2024-01-01T00:00:00.000Z' where id = :'l';
select is((select updated_at from lists where id = :'l'), '2024-01-01T00:00:00.000Z',
          'a write that does not come from a client keeps its stamp');

-- The clock a pull takes its stamp from when the device's runs ahead.
select is(tests.exec(:'o', 'select public.service_time()'), tests.iso(), 'a signed-in user reads the service''s time');
select is(tests.try(null, 'select public.service_time()'), 'E42501', '... and nobody signed out does');

select * from finish();
rollback;
