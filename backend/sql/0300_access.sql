-- Who may do what with a list. Levels, as the front end names them:
--   manage (3): the list's owner, or an owner or admin of its organisation;
--   edit   (2): a list member with role "editor";
--   view   (1): a list member with another role.
-- A plain organisation "member" sees an organisation list only through a
-- list_members row. These helpers run as their owner so that policies can
-- consult other tables without recursing into those tables' policies.

create function private.list_level(p_list uuid, p_user uuid) returns int
language sql stable security definer
set search_path = ''
as $$
  select coalesce((
    select case
      when l.owner_id = p_user then 3
      when l.org_id is not null and exists (
        select 1 from public.org_members om
        where om.org_id = l.org_id and om.user_id = p_user and om.role in ('owner', 'admin')) then 3
      else (select case m.role when 'editor' then 2 else 1 end
            from public.list_members m where m.list_id = l.id and m.user_id = p_user)
    end
    from public.lists l where l.id = p_list), 0)
$$;

-- private.list_ids(n): the lists on which the caller has at least level n,
-- as an array. Policies use it as `col = any ((select private.list_ids(n))::uuid[])`:
-- the sub-select runs once per query, and `= any` over an array lets an index
-- scan fetch just those rows, so a pull reads only the caller's rows and a
-- single-row read costs one call.
--
-- The policy helpers run for every request, so they are PL/pgSQL (plans
-- cached per connection) and carry no `set search_path`: in PostgreSQL 15 a
-- per-function SET costs more than the lookups themselves. They are safe
-- without it: every relation is schema-qualified, and the roles that call
-- them (anon, authenticated) can neither create objects nor set a search
-- path that would put anything ahead of pg_catalog.
create function private.list_ids(p_min int) returns uuid[]
language plpgsql stable security definer
as $$
declare
  v_me uuid := auth.uid();
begin
  return array(
    select l.id from public.lists l where l.owner_id = v_me
    union all
    select m.list_id from public.list_members m
     where m.user_id = v_me and p_min <= case m.role when 'editor' then 2 else 1 end
    union all
    select l.id from public.org_members om join public.lists l on l.org_id = om.org_id
     where om.user_id = v_me and om.role in ('owner', 'admin'));
end $$;

create function private.my_org_ids() returns uuid[]
language plpgsql stable security definer
as $$
begin
  return array(select om.org_id from public.org_members om where om.user_id = auth.uid());
end $$;

create function private.managed_org_ids() returns uuid[]
language plpgsql stable security definer
as $$
begin
  return array(select om.org_id from public.org_members om
                where om.user_id = auth.uid() and om.role in ('owner', 'admin'));
end $$;

create function private.org_role(p_org uuid, p_user uuid) returns text
language sql stable security definer
set search_path = ''
as $$ select om.role from public.org_members om where om.org_id = p_org and om.user_id = p_user $$;

create function private.org_has_members(p_org uuid) returns boolean
language plpgsql stable security definer
as $$
begin
  return exists (select 1 from public.org_members om where om.org_id = p_org);
end $$;

-- People whose profile the caller may see: everyone in the caller's
-- organisations, and the owner and members of every list the caller can see.
create function private.related_user_ids() returns uuid[]
language plpgsql stable security definer
as $$
declare
  v_lists uuid[] := private.list_ids(1);
begin
  return array(
    select theirs.user_id
      from public.org_members mine
      join public.org_members theirs on theirs.org_id = mine.org_id
     where mine.user_id = auth.uid()
    union
    select l.owner_id from public.lists l where l.id = any (v_lists)
    union
    select m.user_id from public.list_members m where m.list_id = any (v_lists));
end $$;

revoke all on function
  private.list_level(uuid, uuid), private.list_ids(int), private.my_org_ids(), private.managed_org_ids(),
  private.org_role(uuid, uuid), private.org_has_members(uuid), private.related_user_ids()
  from public;
-- Only what the policies of 0400 call.
grant execute on function
  private.list_ids(int), private.my_org_ids(), private.managed_org_ids(), private.org_has_members(uuid),
  private.related_user_ids()
  to authenticated;
-- The lists trigger of 0500 runs as the caller and asks for a level.
grant execute on function private.list_level(uuid, uuid) to authenticated;
