-- Sharing lists: invitations by address, their listing and cancelling, and
-- handing a list to another owner. Each procedure checks the caller's rights
-- itself and runs as its owner; refusals are P0001 with a message the dialog
-- shows as it stands.

-- A confirmed account with that (normalised) address, or null. Unconfirmed
-- accounts do not count: their holder has not proven the address.
create function private.confirmed_user_by_email(p_email text) returns uuid
language sql stable
set search_path = ''
as $$
  select u.id from auth.users u
   where lower(u.email) = private.normalize_email(p_email) and u.email_confirmed_at is not null
$$;

create function private.caller_email() returns text
language sql stable
set search_path = ''
as $$ select private.normalize_email(u.email) from auth.users u where u.id = auth.uid() $$;

-- The list, locked, when the caller may manage it; a clear refusal otherwise.
create function private.managed_list(p_list uuid, p_user uuid) returns public.lists
language plpgsql
set search_path = ''
as $$
declare
  v public.lists;
  v_level int;
begin
  if p_list is null then
    raise exception 'No list was given.' using errcode = 'P0001';
  end if;
  select * into v from public.lists where id = p_list for update;
  v_level := private.list_level(p_list, p_user);
  if not found or v_level = 0 then
    raise exception 'This list does not exist on the server yet, or you cannot see it.' using errcode = 'P0001';
  end if;
  if v_level < 3 then
    raise exception 'Only the list''s owner can do this.' using errcode = 'P0001';
  end if;
  return v;
end $$;

-- The caller's role in an organisation when it is owner or admin; a clear
-- refusal otherwise.
create function private.managed_org(p_org uuid, p_user uuid) returns text
language plpgsql
set search_path = ''
as $$
declare
  v_role text;
begin
  if p_org is null then
    raise exception 'No organization was given.' using errcode = 'P0001';
  end if;
  v_role := private.org_role(p_org, p_user);
  if v_role is null then
    raise exception 'You are not a member of this organization.' using errcode = 'P0001';
  end if;
  if v_role not in ('owner', 'admin') then
    raise exception 'Only owners and admins of the organization can do this.' using errcode = 'P0001';
  end if;
  return v_role;
end $$;

revoke all on function private.confirmed_user_by_email(text), private.caller_email(),
  private.managed_list(uuid, uuid), private.managed_org(uuid, uuid) from public;

-- share_list ----------------------------------------------------------------
-- Answers the member's user id when the address has an account (the
-- membership was made or its role changed), null when an invitation was
-- recorded instead.
create function public.share_list(p_list uuid, p_email text, p_role text) returns uuid
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
  v_list public.lists;
  v_email text;
  v_user uuid;
begin
  if p_role is null or p_role not in ('editor', 'viewer') then
    raise exception 'The role must be "editor" or "viewer".' using errcode = 'P0001';
  end if;
  v_email := private.require_email(p_email);
  v_list := private.managed_list(p_list, v_me);
  if v_list.deleted_at is not null then
    raise exception 'This list was deleted.' using errcode = 'P0001';
  end if;
  if v_email = private.caller_email() then
    raise exception 'You cannot invite yourself.' using errcode = 'P0001';
  end if;

  v_user := private.confirmed_user_by_email(v_email);
  if v_user is null then
    insert into private.invitations (list_id, email, role, invited_by)
    values (v_list.id, v_email, p_role, v_me)
    on conflict (list_id, email) where list_id is not null
      do update set role = excluded.role, invited_by = excluded.invited_by, created_at = now();
    if v_list.org_id is not null then
      perform private.audit(v_list.org_id, v_list.id, v_me, 'list.invite',
        jsonb_build_object('email', v_email, 'role', p_role, 'name', v_list.name));
    end if;
    return null;
  end if;

  if v_user = v_list.owner_id then
    raise exception '% already owns this list.', v_email using errcode = 'P0001';
  end if;
  insert into public.list_members (list_id, user_id, role)
  values (v_list.id, v_user, p_role)
  on conflict (list_id, user_id) do update set role = excluded.role;
  delete from private.invitations where list_id = v_list.id and email = v_email;
  perform private.touch_lists(array[v_list.id]);
  if v_list.org_id is not null then
    perform private.audit(v_list.org_id, v_list.id, v_me, 'list.share',
      jsonb_build_object('user', v_user, 'role', p_role, 'name', v_list.name));
  end if;
  return v_user;
end $$;

-- Checks the caller's right over the invitations of a list or an
-- organisation (exactly one of the two is given).
create function private.check_invite_scope(p_list uuid, p_org uuid, p_user uuid) returns void
language plpgsql
set search_path = ''
as $$
begin
  if (p_list is null) = (p_org is null) then
    raise exception 'Give either a list or an organization.' using errcode = 'P0001';
  end if;
  if p_list is not null then
    perform private.managed_list(p_list, p_user);
  else
    perform private.managed_org(p_org, p_user);
  end if;
end $$;
revoke all on function private.check_invite_scope(uuid, uuid, uuid) from public;

create function public.list_invites_for(p_list uuid, p_org uuid)
returns table (email text, role text)
language plpgsql security definer
set search_path = ''
as $$
begin
  perform private.check_invite_scope(p_list, p_org, private.require_user());
  return query
    select i.email, i.role from private.invitations i
     where (p_list is not null and i.list_id = p_list) or (p_org is not null and i.org_id = p_org)
     order by i.created_at, i.id;
end $$;

-- Cancelling an invitation that is already gone succeeds: the outcome the
-- caller wants holds either way.
create function public.cancel_invite(p_email text, p_list uuid, p_org uuid) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
begin
  perform private.check_invite_scope(p_list, p_org, v_me);
  delete from private.invitations i
   where i.email = private.normalize_email(p_email)
     and ((p_list is not null and i.list_id = p_list) or (p_org is not null and i.org_id = p_org));
end $$;

-- transfer_list_ownership ---------------------------------------------------
-- The new owner must already share the list or belong to its organisation;
-- the old owner stays on as an editor.
create function public.transfer_list_ownership(p_list uuid, p_new_owner uuid) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
  v_list public.lists;
begin
  v_list := private.managed_list(p_list, v_me);
  if p_new_owner is null then
    raise exception 'Choose the new owner.' using errcode = 'P0001';
  end if;
  if p_new_owner = v_list.owner_id then
    return;
  end if;
  if not exists (select 1 from public.list_members where list_id = v_list.id and user_id = p_new_owner)
     and not (v_list.org_id is not null and private.org_role(v_list.org_id, p_new_owner) is not null) then
    raise exception 'The new owner must be a member of the list or of its organization.' using errcode = 'P0001';
  end if;

  update public.lists set owner_id = p_new_owner where id = v_list.id;
  delete from public.list_members where list_id = v_list.id and user_id = p_new_owner;
  insert into public.list_members (list_id, user_id, role)
  select v_list.id, v_list.owner_id, 'editor'
   where exists (select 1 from auth.users where id = v_list.owner_id)
  on conflict (list_id, user_id) do update set role = 'editor';
  perform private.touch_lists(array[v_list.id]);
  if v_list.org_id is not null then
    perform private.audit(v_list.org_id, v_list.id, v_me, 'list.transfer_owner',
      jsonb_build_object('to', p_new_owner, 'name', v_list.name));
  end if;
end $$;

revoke all on function public.share_list(uuid, text, text), public.list_invites_for(uuid, uuid),
  public.cancel_invite(text, uuid, uuid), public.transfer_list_ownership(uuid, uuid) from public;
grant execute on function public.share_list(uuid, text, text), public.list_invites_for(uuid, uuid),
  public.cancel_invite(text, uuid, uuid), public.transfer_list_ownership(uuid, uuid) to authenticated;
