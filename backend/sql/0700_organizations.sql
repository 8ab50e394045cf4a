-- Organisation membership: adding people (or changing their role) by
-- address, and removing them (leaving included). An organisation always keeps
-- at least one owner; only owners make owners or touch an owner.

create function public.add_org_member(p_org uuid, p_email text, p_role text) returns uuid
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
  v_my_role text;
  v_email text;
  v_user uuid;
  v_old_role text;
begin
  v_my_role := private.managed_org(p_org, v_me);
  perform 1 from public.organizations where id = p_org for update;
  if p_role is null or p_role not in ('owner', 'admin', 'member') then
    raise exception 'The role must be "owner", "admin" or "member".' using errcode = 'P0001';
  end if;
  if p_role = 'owner' and v_my_role <> 'owner' then
    raise exception 'Only an owner can make someone an owner.' using errcode = 'P0001';
  end if;
  v_email := private.require_email(p_email);
  if v_email = private.caller_email() then
    raise exception 'You cannot change your own role or invite yourself.' using errcode = 'P0001';
  end if;

  v_user := private.confirmed_user_by_email(v_email);
  if v_user is null then
    insert into private.invitations (org_id, email, role, invited_by)
    values (p_org, v_email, p_role, v_me)
    on conflict (org_id, email) where org_id is not null
      do update set role = excluded.role, invited_by = excluded.invited_by, created_at = now();
    perform private.audit(p_org, null, v_me, 'org.invite',
      jsonb_build_object('email', v_email, 'role', p_role));
    return null;
  end if;

  v_old_role := private.org_role(p_org, v_user);
  if v_old_role = 'owner' and v_my_role <> 'owner' then
    raise exception 'Only an owner can change the role of an owner.' using errcode = 'P0001';
  end if;
  insert into public.org_members (org_id, user_id, role)
  values (p_org, v_user, p_role)
  on conflict (org_id, user_id) do update set role = excluded.role;
  delete from private.invitations where org_id = p_org and email = v_email;
  perform private.audit(p_org, null, v_me, 'org.member_set',
    jsonb_build_object('user', v_user, 'role', p_role));
  -- An owner or admin now sees every list of the organisation.
  if p_role in ('owner', 'admin') and coalesce(v_old_role, 'member') = 'member' then
    perform private.touch_lists(array(select id from public.lists where org_id = p_org));
  end if;
  return v_user;
end $$;

create function public.remove_org_member(p_org uuid, p_user uuid) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
  v_my_role text;
  v_their_role text;
begin
  if p_org is null or p_user is null then
    raise exception 'Give the organization and the person.' using errcode = 'P0001';
  end if;
  perform 1 from public.organizations where id = p_org for update;
  v_my_role := private.org_role(p_org, v_me);
  if v_my_role is null then
    raise exception 'You are not a member of this organization.' using errcode = 'P0001';
  end if;
  v_their_role := private.org_role(p_org, p_user);
  if v_their_role is null then
    raise exception 'That person is not a member of this organization.' using errcode = 'P0001';
  end if;
  if p_user <> v_me then
    if v_my_role not in ('owner', 'admin') then
      raise exception 'Only owners and admins of the organization can remove people.' using errcode = 'P0001';
    end if;
    if v_their_role = 'owner' and v_my_role <> 'owner' then
      raise exception 'Only an owner can remove an owner.' using errcode = 'P0001';
    end if;
  end if;
  if v_their_role = 'owner' and not exists (
      select 1 from public.org_members
       where org_id = p_org and role = 'owner' and user_id <> p_user) then
    raise exception '%', case when p_user = v_me
      then 'You are the last owner of this organization. Make someone else an owner before you leave.'
      else 'The last owner of an organization cannot be removed.' end
      using errcode = 'P0001';
  end if;

  delete from public.org_members where org_id = p_org and user_id = p_user;
  perform private.audit(p_org, null, v_me, 'org.member_removed', jsonb_build_object('user', p_user));
end $$;

revoke all on function public.add_org_member(uuid, text, text), public.remove_org_member(uuid, uuid) from public;
grant execute on function public.add_org_member(uuid, text, text), public.remove_org_member(uuid, uuid)
  to authenticated;
