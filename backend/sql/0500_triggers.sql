-- Triggers: validation of pushed records, the rules row-level security cannot
-- express, the activity log, and what follows from changes to accounts.

-- Shared by the procedures ----------------------------------------------------

-- Lists that someone just gained access to (or whose owner changed) must
-- reach that person's next incremental pull, which only asks for rows changed
-- in the last minutes: give the lists, their tasks and steps the server's now.
create function private.touch_lists(p_lists uuid[]) returns void
language plpgsql
as $$
declare
  v_now text := private.now_text();
begin
  update public.lists set updated_at = v_now where id = any (p_lists);
  update public.tasks set updated_at = v_now where list_id = any (p_lists);
  update public.subtasks s set updated_at = v_now
    from public.tasks t where s.task_id = t.id and t.list_id = any (p_lists);
end $$;

create function private.audit(p_org uuid, p_list uuid, p_actor uuid, p_action text, p_details jsonb)
returns void
language sql
as $$
  insert into public.audit_log (org_id, list_id, actor_id, action, details)
  values (p_org, p_list, p_actor, p_action, p_details)
$$;

-- True when the statement comes straight from a client (the gateway's
-- request roles); false inside the procedures, which run as their owner.
create function private.from_client() returns boolean
language sql stable
as $$ select current_user in ('anon', 'authenticated') $$;

revoke all on function private.touch_lists(uuid[]), private.audit(uuid, uuid, uuid, text, jsonb),
  private.from_client() from public;
grant execute on function private.from_client() to authenticated, anon;

create function private.require_value(p_missing boolean, p_what text) returns void
language plpgsql immutable
as $$
begin
  if p_missing then
    raise exception '% is required.', p_what using errcode = 'P0001';
  end if;
end $$;
grant execute on function private.require_value(boolean, text) to authenticated;
grant execute on function private.check_time(text, text, boolean, boolean),
  private.is_client_time(text), private.is_day_key(text), private.now_text() to authenticated;

-- What every pushed record needs: an id that stays, a finite position and
-- valid updated_at / deleted_at. p_what names the record in messages.
create function private.check_record(p_what text, p_id uuid, p_old_id uuid, p_position double precision,
                                     p_updated_at text, p_deleted_at text) returns void
language plpgsql
as $$
begin
  perform private.require_value(p_id is null, p_what || '''s id');
  perform private.require_value(p_position is null, p_what || '''s position');
  if p_position in ('NaN', 'Infinity', '-Infinity') then
    raise exception '%''s position must be a finite number.', p_what using errcode = 'P0001';
  end if;
  perform private.check_time(p_updated_at, 'updated_at', true, false);
  perform private.check_time(p_deleted_at, 'deleted_at', false, false);
  if p_old_id is not null and p_id <> p_old_id and private.from_client() then
    raise exception '%''s id cannot be changed.', p_what using errcode = 'P0001';
  end if;
end $$;
grant execute on function private.check_record(text, uuid, uuid, double precision, text, text) to authenticated;

-- lists -------------------------------------------------------------------------

create function private.lists_validate() returns trigger
language plpgsql
as $$
begin
  perform private.check_record('A list', new.id, case when tg_op = 'UPDATE' then old.id end,
                               new.position, new.updated_at, new.deleted_at);
  perform private.require_value(new.owner_id is null, 'A list''s owner_id');
  perform private.require_value(new.name is null, 'A list''s name');

  if tg_op = 'UPDATE' and private.from_client() then
    if new.owner_id is distinct from old.owner_id then
      raise exception 'The owner of a list changes only by handing the list over.' using errcode = 'P0001';
    end if;
    if new.org_id is distinct from old.org_id then
      raise exception 'A list cannot be moved into or out of an organization.' using errcode = 'P0001';
    end if;
    if new.deleted_at is distinct from old.deleted_at
       and private.list_level(old.id, auth.uid()) < 3 then
      raise exception 'Only the list''s owner or an organization owner or admin can delete or restore this list.'
        using errcode = 'P0001';
    end if;
  end if;
  return new;
end $$;

create trigger lists_validate before insert or update on public.lists
  for each row execute function private.lists_validate();

-- An organisation list that gets deleted shows in the activity log.
create function private.lists_audit_delete() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  perform private.audit(new.org_id, new.id, auth.uid(), 'list.deleted',
                        jsonb_build_object('name', new.name));
  return null;
end $$;

create trigger lists_audit_delete after update on public.lists
  for each row
  when (old.deleted_at is null and new.deleted_at is not null and new.org_id is not null)
  execute function private.lists_audit_delete();

-- tasks and steps -------------------------------------------------------------

-- Reports a missing parent as a foreign-key violation (23503) before the
-- policies run, so that a child pushed ahead of its parent is rejected with
-- the code the sync engine expects rather than a policy message.
create function private.parent_exists(p_table text, p_id uuid) returns boolean
language plpgsql stable security definer
set search_path = ''
as $$
begin
  if p_table = 'lists' then
    return exists (select 1 from public.lists where id = p_id);
  end if;
  return exists (select 1 from public.tasks where id = p_id);
end $$;
revoke all on function private.parent_exists(text, uuid) from public;
grant execute on function private.parent_exists(text, uuid) to authenticated;

create function private.require_parent(p_table text, p_id uuid, p_child text) returns void
language plpgsql stable
as $$
begin
  if not private.parent_exists(p_table, p_id) then
    raise exception 'insert or update on table "%" violates foreign key constraint: % % does not exist',
      p_child, case p_table when 'lists' then 'list' else 'task' end, p_id
      using errcode = '23503';
  end if;
end $$;
grant execute on function private.require_parent(text, uuid, text) to authenticated;

create function private.tasks_validate() returns trigger
language plpgsql
as $$
begin
  perform private.check_record('A task', new.id, case when tg_op = 'UPDATE' then old.id end,
                               new.position, new.updated_at, new.deleted_at);
  perform private.require_value(new.list_id is null, 'A task''s list_id');
  perform private.require_value(new.title is null, 'A task''s title');
  perform private.require_value(new.important is null, 'A task''s important flag');
  perform private.require_value(new.created_by is null, 'A task''s created_by');
  perform private.check_time(new.completed_at, 'completed_at', false, true);
  perform private.check_time(new.due_at, 'due_at', false, true);
  perform private.check_time(new.remind_at, 'remind_at', false, true);
  if new.my_day_on is not null and new.my_day_on <> '' and not private.is_day_key(new.my_day_on) then
    raise exception 'my_day_on must be a day written like 2024-06-10, not "%".', left(new.my_day_on, 40)
      using errcode = 'P0001';
  end if;
  if tg_op = 'INSERT' or new.list_id is distinct from old.list_id then
    perform private.require_parent('lists', new.list_id, 'tasks');
  end if;
  if tg_op = 'UPDATE' and private.from_client() and new.created_by is distinct from old.created_by then
    raise exception 'The creator of a task cannot be changed.' using errcode = 'P0001';
  end if;
  return new;
end $$;

create trigger tasks_validate before insert or update on public.tasks
  for each row execute function private.tasks_validate();

create function private.subtasks_validate() returns trigger
language plpgsql
as $$
begin
  perform private.check_record('A step', new.id, case when tg_op = 'UPDATE' then old.id end,
                               new.position, new.updated_at, new.deleted_at);
  perform private.require_value(new.task_id is null, 'A step''s task_id');
  perform private.require_value(new.title is null, 'A step''s title');
  perform private.check_time(new.completed_at, 'completed_at', false, true);
  if tg_op = 'INSERT' or new.task_id is distinct from old.task_id then
    perform private.require_parent('tasks', new.task_id, 'subtasks');
  end if;
  return new;
end $$;

create trigger subtasks_validate before insert or update on public.subtasks
  for each row execute function private.subtasks_validate();

-- organisations -----------------------------------------------------------------

create function private.organizations_validate() returns trigger
language plpgsql
as $$
begin
  perform private.require_value(new.id is null, 'An organization''s id');
  perform private.require_value(new.created_by is null, 'An organization''s created_by');
  if new.name is null or btrim(new.name) = '' then
    raise exception 'Enter a name for the organization.' using errcode = 'P0001';
  end if;
  if length(new.name) > 200 then
    raise exception 'An organization name can be at most 200 characters long.' using errcode = 'P0001';
  end if;
  return new;
end $$;

create trigger organizations_validate before insert or update on public.organizations
  for each row execute function private.organizations_validate();

-- The creator becomes the organisation's owner.
create function private.organizations_add_creator() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  insert into public.org_members (org_id, user_id, role)
  values (new.id, new.created_by, 'owner')
  on conflict (org_id, user_id) do update set role = 'owner';
  return null;
end $$;

create trigger organizations_add_creator after insert on public.organizations
  for each row execute function private.organizations_add_creator();

-- profiles ------------------------------------------------------------------------

create function private.profiles_validate() returns trigger
language plpgsql
as $$
begin
  if length(new.display_name) > 200 then
    raise exception 'A name can be at most 200 characters long.' using errcode = 'P0001';
  end if;
  if length(new.avatar_color) > 64 then
    raise exception 'That is not a colour.' using errcode = 'P0001';
  end if;
  new.updated_at := now();
  return new;
end $$;

create trigger profiles_validate before insert or update on public.profiles
  for each row execute function private.profiles_validate();

-- accounts ------------------------------------------------------------------------

-- Turns the pending invitations of a confirmed address into memberships.
-- Only ever for a confirmed account: otherwise anyone could claim another
-- person's invitations by signing up with that address.
create function private.accept_invitations(p_user uuid, p_email text) returns void
language plpgsql
as $$
declare
  inv record;
  v_lists uuid[] := '{}';
  v_list public.lists;
begin
  for inv in
    delete from private.invitations where email = private.normalize_email(p_email)
    returning list_id, org_id, role
  loop
    if inv.list_id is not null then
      select * into v_list from public.lists where id = inv.list_id;
      continue when v_list.owner_id = p_user;
      insert into public.list_members (list_id, user_id, role)
      values (inv.list_id, p_user, inv.role)
      on conflict (list_id, user_id) do update set role = excluded.role;
      v_lists := v_lists || inv.list_id;
      if v_list.org_id is not null then
        perform private.audit(v_list.org_id, v_list.id, null, 'list.share',
          jsonb_build_object('user', p_user, 'role', inv.role, 'name', v_list.name));
      end if;
    else
      insert into public.org_members (org_id, user_id, role)
      values (inv.org_id, p_user, inv.role)
      on conflict (org_id, user_id) do update set role = excluded.role;
      perform private.audit(inv.org_id, null, null, 'org.member_set',
        jsonb_build_object('user', p_user, 'role', inv.role));
      if inv.role in ('owner', 'admin') then
        v_lists := v_lists || array(select id from public.lists where org_id = inv.org_id);
      end if;
    end if;
  end loop;
  if cardinality(v_lists) > 0 then
    perform private.touch_lists(v_lists);
  end if;
end $$;
revoke all on function private.accept_invitations(uuid, text) from public;

create function private.users_after_insert() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  insert into public.profiles (id, email) values (new.id, new.email)
  on conflict (id) do nothing;
  if new.email_confirmed_at is not null and new.email is not null then
    perform private.accept_invitations(new.id, new.email);
  end if;
  return null;
end $$;

create trigger users_after_insert after insert on auth.users
  for each row execute function private.users_after_insert();

create function private.users_after_update() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
  if new.email is distinct from old.email then
    update public.profiles set email = new.email where id = new.id;
  end if;
  if new.email_confirmed_at is not null and new.email is not null
     and (old.email_confirmed_at is null or new.email is distinct from old.email) then
    perform private.accept_invitations(new.id, new.email);
  end if;
  return null;
end $$;

create trigger users_after_update after update of email, email_confirmed_at on auth.users
  for each row execute function private.users_after_update();

revoke all on function private.lists_validate(), private.lists_audit_delete(), private.tasks_validate(),
  private.subtasks_validate(), private.organizations_validate(), private.organizations_add_creator(),
  private.profiles_validate(), private.users_after_insert(), private.users_after_update() from public;

-- Helpers are executable only where granted one by one above.
revoke all on all functions in schema private from public;
