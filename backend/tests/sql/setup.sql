-- Loaded into every throwaway test cluster after the migrations: pgTAP and a
-- few helpers to act as a given user the way the gateway does (request role
-- plus the token's claims).
create schema tap;
create extension pgtap schema tap;
grant usage on schema tap to public;
alter role postgres set search_path = tap, public;

create schema tests;
grant usage on schema tests to public;

-- A confirmed (or unconfirmed) account; its profile comes from the trigger.
create function tests.new_user(p_email text, p_confirmed boolean default true) returns uuid
language sql as $$
  insert into auth.users (email, encrypted_password, email_confirmed_at)
  values (p_email, 'x', case when p_confirmed then now() end)
  returning id
$$;

-- Runs one statement as a user (null: the anonymous role) and answers its
-- outcome as text: the first column of a SELECT, the row count of anything
-- else, 'rls' for a row-level security refusal, or 'E' and the SQLSTATE of
-- any other error. With p_keep false the statement's effects are undone.
create function tests.run(p_actor uuid, p_sql text, p_keep boolean) returns text
language plpgsql as $$
declare
  v text;
  n bigint;
begin
  begin
    perform set_config('request.jwt.claims',
      case when p_actor is null then '{"role":"anon"}'
           else json_build_object('sub', p_actor, 'role', 'authenticated', 'aud', 'authenticated')::text end,
      true);
    execute case when p_actor is null then 'set local role anon' else 'set local role authenticated' end;
    if p_sql ~* '^\s*(select|with)\s' then
      execute p_sql into v;
    else
      execute p_sql;
      get diagnostics n = row_count;
      v := n::text;
    end if;
    if not p_keep then
      raise exception using errcode = 'QT000', message = coalesce(v, '<null>');
    end if;
  exception
    when sqlstate 'QT000' then
      v := sqlerrm;
    when others then
      v := case when sqlstate = '42501' and sqlerrm ilike '%row-level security%' then 'rls'
                else 'E' || sqlstate end;
      if p_keep then
        raise notice 'tests.run: % (%)', sqlerrm, sqlstate;
      end if;
  end;
  perform set_config('request.jwt.claims', '', true);
  reset role;
  return coalesce(v, '<null>');
end $$;

create function tests.try(p_actor uuid, p_sql text) returns text
language sql as $$ select tests.run(p_actor, p_sql, false) $$;

create function tests.exec(p_actor uuid, p_sql text) returns text
language sql as $$ select tests.run(p_actor, p_sql, true) $$;

-- The error a statement raises as a user: 'SQLSTATE: message', or 'no error'.
create function tests.error_of(p_actor uuid, p_sql text) returns text
language plpgsql as $$
begin
  begin
    perform set_config('request.jwt.claims',
      case when p_actor is null then '{"role":"anon"}'
           else json_build_object('sub', p_actor, 'role', 'authenticated')::text end, true);
    execute case when p_actor is null then 'set local role anon' else 'set local role authenticated' end;
    execute p_sql;
    raise exception using errcode = 'QT000', message = 'no error';
  exception
    when sqlstate 'QT000' then
      return 'no error';
    when others then
      return sqlstate || ': ' || sqlerrm;
  end;
end $$;

-- Sets the claims a procedure sees, while staying the superuser, so pgTAP
-- can compare the rows a procedure answers to that user.
create function tests.claims(p_actor uuid) returns void
language sql as $$
  select set_config('request.jwt.claims',
    case when p_actor is null then '' else json_build_object('sub', p_actor, 'role', 'authenticated')::text end, true)
$$;

-- A client-made time text, as the front end's nowIso writes it.
create function tests.iso(p_at timestamptz default now()) returns text
language sql as $$ select to_char(p_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

-- Records of the synced tables, each column named, so a column added to a
-- table cannot shift the others. Called as the superuser they make fixtures;
-- called through tests.try/exec they are the caller's own insert, under
-- row-level security, and answer the row count. Columns not given take what a
-- new record of the front end holds.
create function tests.add_list(id uuid default gen_random_uuid(), owner_id uuid default null, org_id uuid default null,
                               name text default 'List', color text default null, icon text default null,
                               "position" double precision default 1, updated_at text default tests.iso(),
                               deleted_at text default null) returns bigint
language plpgsql as $$
declare n bigint;
begin
  insert into public.lists (id, owner_id, org_id, name, color, icon, position, updated_at, deleted_at)
  values (add_list.id, add_list.owner_id, add_list.org_id, add_list.name, add_list.color, add_list.icon,
          add_list.position, add_list.updated_at, add_list.deleted_at);
  get diagnostics n = row_count;
  return n;
end $$;

create function tests.add_task(id uuid default gen_random_uuid(), list_id uuid default null, title text default 'Task',
                               notes text default null, completed_at text default null, important boolean default false,
                               due_at text default null, remind_at text default null, recurrence text default null,
                               my_day_on text default null, assignee_id uuid default null, created_by uuid default null,
                               "position" double precision default -1, updated_at text default tests.iso(),
                               deleted_at text default null) returns bigint
language plpgsql as $$
declare n bigint;
begin
  insert into public.tasks (id, list_id, title, notes, completed_at, important, due_at, remind_at, recurrence,
                            my_day_on, assignee_id, created_by, position, updated_at, deleted_at)
  values (add_task.id, add_task.list_id, add_task.title, add_task.notes, add_task.completed_at, add_task.important,
          add_task.due_at, add_task.remind_at, add_task.recurrence, add_task.my_day_on, add_task.assignee_id,
          add_task.created_by, add_task.position, add_task.updated_at, add_task.deleted_at);
  get diagnostics n = row_count;
  return n;
end $$;

create function tests.add_step(id uuid default gen_random_uuid(), task_id uuid default null, title text default 'Step',
                               completed_at text default null, "position" double precision default 1,
                               updated_at text default tests.iso(), deleted_at text default null) returns bigint
language plpgsql as $$
declare n bigint;
begin
  insert into public.subtasks (id, task_id, title, completed_at, position, updated_at, deleted_at)
  values (add_step.id, add_step.task_id, add_step.title, add_step.completed_at, add_step.position,
          add_step.updated_at, add_step.deleted_at);
  get diagnostics n = row_count;
  return n;
end $$;

grant execute on all functions in schema tests to public;
