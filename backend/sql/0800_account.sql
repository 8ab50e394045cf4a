-- Reports from the app, account deletion and the platform-admin flag.

-- Error reports arrive signed in or signed out. Over-long fields are cut
-- rather than refused: the sender ignores the answer, so a refusal would only
-- lose the report. Rate limiting per address is the gateway's job.
create function public.report_error(p_message text, p_stack text, p_platform text, p_version text, p_url text)
returns void
language plpgsql security definer
set search_path = ''
as $$
begin
  insert into private.error_reports (user_id, message, stack, platform, app_version, url)
  values ((select id from auth.users where id = auth.uid()),
          left(coalesce(p_message, ''), 4000), left(p_stack, 20000), left(p_platform, 32),
          left(p_version, 64), left(p_url, 2000));
end $$;

create function public.report_device(p_platform text, p_version text) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
begin
  if p_platform is null or btrim(p_platform) = '' then
    raise exception 'The platform is required.' using errcode = 'P0001';
  end if;
  insert into private.device_reports (user_id, platform, app_version)
  values (v_me, left(p_platform, 32), left(p_version, 64))
  on conflict (user_id, platform)
    do update set app_version = excluded.app_version, last_seen = now();
end $$;

create function public.is_platform_admin() returns boolean
language sql stable security definer
set search_path = ''
as $$
  select exists (select 1 from private.platform_admins where user_id = auth.uid())
$$;

-- delete_my_account ------------------------------------------------------------
-- Personal lists go, with their tasks and steps. Organisation lists the user
-- owned move to an owner of the organisation, else an admin, else any member
-- (longest-standing first). In an organisation the user leaves without an
-- owner, the longest-standing admin (else member) becomes owner; an
-- organisation left without members is deleted, and lists other people own in
-- it become their personal lists. Memberships, invitations sent and sessions
-- go with the account (foreign keys cascade).
create function public.delete_my_account() returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
  v_org record;
  v_heir uuid;
  v_role text;
  v_list public.lists;
  v_moved uuid[] := '{}';
begin
  -- Organisations the user belongs to or owns lists in.
  for v_org in
    select o.id from public.organizations o
     where exists (select 1 from public.org_members m where m.org_id = o.id and m.user_id = v_me)
        or exists (select 1 from public.lists l where l.org_id = o.id and l.owner_id = v_me)
     order by o.id
     for update
  loop
    select m.user_id into v_heir from public.org_members m
     where m.org_id = v_org.id and m.user_id <> v_me
     order by case m.role when 'owner' then 0 when 'admin' then 1 else 2 end, m.created_at, m.user_id
     limit 1;

    if v_heir is null then
      -- Nobody stays: the organisation goes. The user's lists in it are
      -- deleted below with the personal ones; other owners keep theirs.
      v_moved := v_moved || array(select id from public.lists where org_id = v_org.id and owner_id <> v_me);
      update public.lists set org_id = null where org_id = v_org.id;
      delete from public.organizations where id = v_org.id;
      continue;
    end if;

    for v_list in
      select * from public.lists where org_id = v_org.id and owner_id = v_me for update
    loop
      update public.lists set owner_id = v_heir where id = v_list.id;
      delete from public.list_members where list_id = v_list.id and user_id = v_heir;
      v_moved := v_moved || v_list.id;
      perform private.audit(v_org.id, v_list.id, null, 'list.transfer_owner',
        jsonb_build_object('to', v_heir, 'name', v_list.name));
    end loop;

    v_role := private.org_role(v_org.id, v_me);
    if v_role is not null then
      if v_role = 'owner' and not exists (
          select 1 from public.org_members m
           where m.org_id = v_org.id and m.role = 'owner' and m.user_id <> v_me) then
        update public.org_members set role = 'owner' where org_id = v_org.id and user_id = v_heir;
        perform private.audit(v_org.id, null, null, 'org.member_set',
          jsonb_build_object('user', v_heir, 'role', 'owner'));
      end if;
      delete from public.org_members where org_id = v_org.id and user_id = v_me;
      perform private.audit(v_org.id, null, null, 'org.member_removed', jsonb_build_object('user', v_me));
    end if;
  end loop;

  if cardinality(v_moved) > 0 then
    perform private.touch_lists(v_moved);
  end if;

  -- What is left of the user's own lists is personal: delete it for good.
  delete from public.lists where owner_id = v_me;
  delete from auth.users where id = v_me;
end $$;

revoke all on function public.report_error(text, text, text, text, text), public.report_device(text, text),
  public.is_platform_admin(), public.delete_my_account() from public;
grant execute on function public.report_error(text, text, text, text, text) to anon, authenticated;
grant execute on function public.report_device(text, text), public.is_platform_admin(),
  public.delete_my_account() to authenticated;
grant execute on function public.is_platform_admin() to anon;
