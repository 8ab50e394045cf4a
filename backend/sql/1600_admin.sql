-- Figures for the administration dashboard. Only platform administrators may
-- read them; everyone else gets a refusal the dashboard can show as it is.

create function private.require_platform_admin() returns void
language plpgsql stable security definer
set search_path = ''
as $$
begin
  if not exists (select 1 from private.platform_admins where user_id = auth.uid()) then
    raise exception 'Only platform administrators can see this.' using errcode = '42501';
  end if;
end $$;

create index if not exists users_created_idx on auth.users (created_at);
create index if not exists users_last_sign_in_idx on auth.users (last_sign_in_at);

-- One JSON object (not a set), so the client receives an object. A user is
-- active when signed in or seen by a device report (sent at every start).
create function public.admin_overview() returns json
language plpgsql stable security definer
set search_path = ''
as $$
declare
  v_now timestamptz := now();
  v json;
begin
  perform private.require_platform_admin();
  with active as (
    select id as user_id, last_sign_in_at as at from auth.users where last_sign_in_at > v_now - interval '30 days'
    union all
    select user_id, last_seen from private.device_reports where last_seen > v_now - interval '30 days'
  )
  select json_build_object(
    'users', (select count(*) from auth.users),
    'confirmed', (select count(*) from auth.users where email_confirmed_at is not null),
    'new_7d', (select count(*) from auth.users where created_at > v_now - interval '7 days'),
    'new_30d', (select count(*) from auth.users where created_at > v_now - interval '30 days'),
    'active_1d', (select count(distinct user_id) from active where at > v_now - interval '1 day'),
    'active_7d', (select count(distinct user_id) from active where at > v_now - interval '7 days'),
    'active_30d', (select count(distinct user_id) from active),
    'errors_24h', (select count(*) from private.error_reports where created_at > v_now - interval '24 hours'),
    'signups', coalesce((
      select json_agg(json_build_object('day', day, 'n', n) order by day)
        from (select to_char(created_at at time zone 'UTC', 'YYYY-MM-DD') as day, count(*) as n
                from auth.users
               where created_at >= date_trunc('day', v_now at time zone 'UTC') at time zone 'UTC' - interval '29 days'
               group by 1) s), '[]'::json),
    'platforms', coalesce((
      select json_object_agg(platform, n order by n desc, platform)
        from (select platform, count(distinct user_id) as n from private.device_reports group by platform) p),
      '{}'::json),
    'lists', (select count(*) from public.lists where deleted_at is null),
    'tasks', (select count(*) from public.tasks where deleted_at is null),
    'orgs', (select count(*) from public.organizations))
  into v;
  return v;
end $$;

-- Every account, newest first. The dashboard loads the whole list and
-- searches it on the device; a search text, when given, is matched as plain
-- text (no pattern characters) against the address and the display name.
create function public.admin_users(p_search text default null)
returns table (id uuid, email text, display_name text, confirmed boolean, created_at timestamptz,
               last_seen timestamptz, platforms text[], lists bigint, tasks bigint, orgs bigint)
language plpgsql stable security definer
set search_path = ''
as $$
declare
  v_search text := nullif(lower(btrim(coalesce(p_search, ''))), '');
begin
  perform private.require_platform_admin();
  -- Aggregated once each and joined: a query per user is far slower at scale.
  return query
  with dev as (
    select d.user_id, array_agg(d.platform order by d.last_seen desc, d.platform) as platforms,
           max(d.last_seen) as seen
      from private.device_reports d group by d.user_id),
  l as (select x.owner_id, count(*) as n from public.lists x where x.deleted_at is null group by x.owner_id),
  t as (select x.created_by, count(*) as n from public.tasks x where x.deleted_at is null group by x.created_by),
  m as (select x.user_id, count(*) as n from public.org_members x group by x.user_id)
  select u.id, u.email, p.display_name, u.email_confirmed_at is not null, u.created_at,
         nullif(greatest(coalesce(u.last_sign_in_at, '-infinity'), coalesce(dev.seen, '-infinity')), '-infinity'),
         coalesce(dev.platforms, '{}'), coalesce(l.n, 0), coalesce(t.n, 0), coalesce(m.n, 0)
    from auth.users u
    left join public.profiles p on p.id = u.id
    left join dev on dev.user_id = u.id
    left join l on l.owner_id = u.id
    left join t on t.created_by = u.id
    left join m on m.user_id = u.id
   where v_search is null
      or strpos(lower(coalesce(u.email, '')), v_search) > 0
      or strpos(lower(coalesce(p.display_name, '')), v_search) > 0
   order by u.created_at desc, u.id;
end $$;

-- The latest error reports with the reporter's address (null for a
-- signed-out visitor). At most 1,000 whatever is asked.
create function public.admin_errors(p_limit integer default 200)
returns table (id bigint, message text, created_at timestamptz, email text, platform text,
               app_version text, url text, stack text)
language plpgsql stable security definer
set search_path = ''
as $$
begin
  perform private.require_platform_admin();
  return query
  select e.id, e.message, e.created_at, u.email, e.platform, e.app_version, e.url, e.stack
    from private.error_reports e
    left join auth.users u on u.id = e.user_id
   order by e.created_at desc, e.id desc
   limit least(greatest(coalesce(p_limit, 200), 0), 1000);
end $$;

revoke all on function private.require_platform_admin() from public;
revoke all on function public.admin_overview(), public.admin_users(text), public.admin_errors(integer) from public;
grant execute on function public.admin_overview(), public.admin_users(text), public.admin_errors(integer)
  to authenticated;

alter function private.require_platform_admin() owner to quillet_definer;
alter function public.admin_overview() owner to quillet_definer;
alter function public.admin_users(text) owner to quillet_definer;
alter function public.admin_errors(integer) owner to quillet_definer;
