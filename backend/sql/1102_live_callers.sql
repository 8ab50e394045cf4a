-- An access token stays valid for up to an hour after its account is
-- deleted. Writes and procedure calls made with it are refused: otherwise
-- they would leave rows owned by an id that nobody can see or delete.

create function private.caller_exists() returns boolean
language sql stable security definer
set search_path = ''
as $$ select exists (select 1 from auth.users where id = auth.uid()) $$;
alter function private.caller_exists() owner to quillet_definer;
revoke all on function private.caller_exists() from public;
grant execute on function private.caller_exists() to authenticated;

-- Once per statement on the tables clients write.
create function private.require_live_caller() returns trigger
language plpgsql
as $$
begin
  if private.from_client() and auth.uid() is not null and not private.caller_exists() then
    raise exception 'This account no longer exists. Sign in again.' using errcode = '42501';
  end if;
  return null;
end $$;
revoke all on function private.require_live_caller() from public;

do $$
declare
  t text;
begin
  foreach t in array array['lists', 'tasks', 'subtasks', 'list_members', 'profiles', 'organizations', 'org_members']
  loop
    execute format('create trigger %I before insert or update or delete on public.%I '
                   'for each statement execute function private.require_live_caller()', t || '_live_caller', t);
  end loop;
end $$;

-- The procedures' own check of their caller.
create or replace function private.require_user() returns uuid
language plpgsql stable
as $$
declare
  v uuid := auth.uid();
begin
  if v is null then
    raise exception 'Sign in first.' using errcode = 'P0001';
  end if;
  if not private.caller_exists() then
    raise exception 'This account no longer exists. Sign in again.' using errcode = '42501';
  end if;
  return v;
end $$;

-- What such tokens made before: lists whose owner no longer exists, which
-- nobody can see, with their tasks and steps.
delete from public.lists l where not exists (select 1 from auth.users u where u.id = l.owner_id);
