-- Bounds on what one signed-in account may store as reports: error reports
-- per hour, in number and in text, and device reports only for the platforms
-- the app reports. Anonymous error reports are limited per address by the
-- gateway.

create index error_reports_user_idx on private.error_reports (user_id, created_at) where user_id is not null;

create or replace function public.report_error(p_message text, p_stack text, p_platform text, p_version text,
                                               p_url text)
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := (select id from auth.users where id = auth.uid());
  v_message text := left(coalesce(p_message, ''), 4000);
  v_stack text := left(p_stack, 20000);
  v_url text := left(p_url, 2000);
  v_count bigint;
  v_bytes bigint;
begin
  if v_me is not null then
    select count(*), coalesce(sum(octet_length(message) + coalesce(octet_length(stack), 0)
                                  + coalesce(octet_length(url), 0)), 0)
      into v_count, v_bytes
      from private.error_reports
     where user_id = v_me and created_at > now() - interval '1 hour';
    if v_count >= 100 or v_bytes >= 1048576 then
      raise exception 'Too many error reports from this account; try again in an hour.' using errcode = 'P0001';
    end if;
  end if;
  insert into private.error_reports (user_id, message, stack, platform, app_version, url)
  values (v_me, v_message, v_stack, left(p_platform, 32), left(p_version, 64), v_url);
end $$;

create or replace function public.report_device(p_platform text, p_version text) returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
begin
  if p_platform is null or btrim(p_platform) = '' then
    raise exception 'The platform is required.' using errcode = 'P0001';
  end if;
  if p_platform not in ('web', 'windows', 'macos', 'linux', 'android', 'ios') then
    raise exception 'Unknown platform "%": expected web, windows, macos, linux, android or ios.', left(p_platform, 32)
      using errcode = 'P0001';
  end if;
  insert into private.device_reports (user_id, platform, app_version)
  values (v_me, p_platform, left(p_version, 64))
  on conflict (user_id, platform)
    do update set app_version = excluded.app_version, last_seen = now();
end $$;
