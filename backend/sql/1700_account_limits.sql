-- What one account may store and whom it may reach: the limits live in one
-- table so an operator can change them (`update private.limits ...`), and
-- every check takes a lock or a counter row in the database, so it holds
-- for parallel requests and for every gateway on this database alike.

create table private.limits (
  name  text primary key,
  value bigint not null check (value >= 0)
);
alter table private.limits enable row level security;

insert into private.limits (name, value) values
  ('error_reports_per_hour', 100),
  ('error_report_bytes_per_hour', 1048576),
  ('anonymous_error_reports_per_hour', 1000),
  ('anonymous_error_report_bytes_per_hour', 10485760),
  ('pending_invitations_per_account', 100),
  ('push_subscriptions_per_account', 10);

create function private.limit_of(p_name text) returns bigint
language sql stable security definer
set search_path = ''
as $$ select value from private.limits where name = p_name $$;
alter function private.limit_of(text) owner to quillet_definer;
revoke all on function private.limit_of(text) from public;

-- Serialises the callers of one check: the count or the change that
-- follows sees everything the previous holder committed.
create function private.lock_for(p_what text, p_id uuid) returns void
language sql volatile
set search_path = ''
as $$ select pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtextextended(p_what || ' ' || p_id::text, 0)) $$;
revoke all on function private.lock_for(text, uuid) from public;

-- Error reports ------------------------------------------------------------
-- Counted per clock hour in one row per sender: the token's subject, whether
-- or not its account still exists, or one shared row for every caller
-- without one. The row's update makes parallel reports queue behind each
-- other, and a refused report rolls its own increment back.
create table private.report_budgets (
  sender  text not null,
  hour    timestamptz not null,
  reports integer not null,
  bytes   bigint not null,
  primary key (sender, hour)
);
create index report_budgets_hour_idx on private.report_budgets (hour);
alter table private.report_budgets enable row level security;

create or replace function public.report_error(p_message text, p_stack text, p_platform text, p_version text,
                                               p_url text)
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_subject uuid := auth.uid();
  v_me uuid := (select id from auth.users where id = v_subject);
  v_message text := left(coalesce(p_message, ''), 4000);
  v_stack text := left(p_stack, 20000);
  v_url text := left(p_url, 2000);
  v_bytes bigint := octet_length(v_message) + coalesce(octet_length(v_stack), 0) + coalesce(octet_length(v_url), 0);
  v_hour timestamptz := date_trunc('hour', now());
  v_used private.report_budgets;
begin
  insert into private.report_budgets as b (sender, hour, reports, bytes)
  values (coalesce(v_subject::text, 'anonymous'), v_hour, 1, v_bytes)
  on conflict (sender, hour) do update set reports = b.reports + 1, bytes = b.bytes + excluded.bytes
  returning * into v_used;
  -- What came before this one decides, so one report may cross the bytes.
  v_used.reports := v_used.reports - 1;
  v_used.bytes := v_used.bytes - v_bytes;
  if v_subject is null then
    if v_used.reports >= private.limit_of('anonymous_error_reports_per_hour')
       or v_used.bytes >= private.limit_of('anonymous_error_report_bytes_per_hour') then
      raise exception 'Too many error reports from signed-out callers; try again in an hour.' using errcode = 'P0001';
    end if;
  elsif v_used.reports >= private.limit_of('error_reports_per_hour')
        or v_used.bytes >= private.limit_of('error_report_bytes_per_hour') then
    raise exception 'Too many error reports from this account; try again in an hour.' using errcode = 'P0001';
  end if;
  if v_used.reports = 0 then
    delete from private.report_budgets where hour < v_hour - interval '1 hour';
  end if;
  insert into private.error_reports (user_id, message, stack, platform, app_version, url)
  values (v_me, v_message, v_stack, left(p_platform, 32), left(p_version, 64), v_url);
end $$;

-- Invitations ----------------------------------------------------------------
-- Pending invitations one account has sent, lists and organisations
-- together. Inviting an address again only changes its role.
create function private.limit_invitations() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_max bigint := private.limit_of('pending_invitations_per_account');
begin
  if new.invited_by is null then
    return new;
  end if;
  perform private.lock_for('invitations', new.invited_by);
  if exists (select 1 from private.invitations i
              where i.email = new.email
                and (i.list_id = new.list_id or i.org_id = new.org_id)) then
    return new;
  end if;
  if (select count(*) from private.invitations i where i.invited_by = new.invited_by) >= v_max then
    raise exception 'You have % pending invitations; cancel some before inviting more people.', v_max
      using errcode = 'P0001';
  end if;
  return new;
end $$;
alter function private.limit_invitations() owner to quillet_definer;
revoke all on function private.limit_invitations() from public;

create index invitations_invited_by_idx on private.invitations (invited_by);
create trigger invitations_limit before insert on private.invitations
  for each row execute function private.limit_invitations();

-- Push subscriptions ---------------------------------------------------------
-- An endpoint stays with the account that saved it until that account
-- removes it (or the push service says it is gone); an account keeps its
-- newest few, the oldest going first.
create or replace function public.save_push_subscription(p_endpoint text, p_p256dh text, p_auth text,
                                                         p_platform text)
returns void
language plpgsql security definer
set search_path = ''
as $$
declare
  v_me uuid := private.require_user();
begin
  if p_endpoint is null or p_endpoint !~ '^https?://[^\s/?#]+' or length(p_endpoint) > 2048 then
    raise exception 'The push endpoint must be a web address.' using errcode = 'P0001';
  end if;
  -- An uncompressed P-256 point and a 16-byte secret, base64url.
  if p_p256dh is null or p_p256dh !~ '^[A-Za-z0-9_-]{86,88}={0,2}$' then
    raise exception 'The push subscription''s public key is not valid.' using errcode = 'P0001';
  end if;
  if p_auth is null or p_auth !~ '^[A-Za-z0-9_-]{22,24}={0,2}$' then
    raise exception 'The push subscription''s secret is not valid.' using errcode = 'P0001';
  end if;
  if p_platform is null or p_platform not in ('ios', 'android', 'web') then
    raise exception 'The platform must be ios, android or web.' using errcode = 'P0001';
  end if;
  perform private.lock_for('push subscriptions', v_me);
  insert into private.push_subscriptions as s (endpoint, user_id, p256dh, auth, platform)
  values (p_endpoint, v_me, p_p256dh, p_auth, p_platform)
  on conflict (endpoint) do update
    set p256dh = excluded.p256dh, auth = excluded.auth, platform = excluded.platform, saved_at = now()
    where s.user_id = excluded.user_id;
  if not found then
    raise exception 'This push subscription belongs to another account.' using errcode = 'P0001';
  end if;
  delete from private.push_subscriptions s
   where s.user_id = v_me and s.endpoint <> p_endpoint
     and s.endpoint not in (select k.endpoint from private.push_subscriptions k
                             where k.user_id = v_me and k.endpoint <> p_endpoint
                             order by k.saved_at desc, k.endpoint desc
                             limit greatest(private.limit_of('push_subscriptions_per_account') - 1, 0));
end $$;

-- Reminders reach only people who can read the task when it is claimed; the
-- claim also names the recipient, whose pushes the sender spreads fairly.
drop function private.claim_due_pushes(timestamptz, integer);
create function private.claim_due_pushes(p_now timestamptz, p_limit integer)
returns table (task_id uuid, remind_at text, endpoint text, p256dh text, auth text, title text, body text,
               user_id uuid)
language plpgsql security definer
set search_path = ''
as $$
begin
  delete from private.push_sent where sent_at < p_now - interval '1 day';
  return query
  with due as (
    select t.id, t.remind_at, s.endpoint, s.p256dh, s.auth, t.title, t.list_id, s.user_id, s.subscribed_at,
           case when coalesce(l.name, '') = '' then 'Reminder' else 'Reminder · ' || l.name end as body,
           t.remind_at::timestamptz as at
      from public.tasks t
      join private.push_subscriptions s on s.user_id = t.created_by or s.user_id = t.assignee_id
      left join public.lists l on l.id = t.list_id
     -- The tasks' trigger keeps remind_at in the client's UTC form, so the cast holds.
     where t.remind_at is not null and t.remind_at <> ''
       and t.completed_at is null and t.deleted_at is null
  ), fresh as (
    select d.* from due d
     where d.at <= p_now and d.at >= p_now - interval '12 hours'
       and d.at >= d.subscribed_at
       and not exists (select 1 from private.push_sent p
                        where p.task_id = d.id and p.remind_at = d.remind_at and p.endpoint = d.endpoint)
       and private.list_level(d.list_id, d.user_id) >= 1
     order by d.at
     limit greatest(p_limit, 0)
  ), claimed as (
    insert into private.push_sent (task_id, remind_at, endpoint, sent_at)
    select f.id, f.remind_at, f.endpoint, p_now from fresh f
    on conflict do nothing
    returning push_sent.task_id, push_sent.remind_at, push_sent.endpoint
  )
  select f.id, f.remind_at, f.endpoint, f.p256dh, f.auth, f.title, f.body, f.user_id
    from fresh f join claimed c on c.task_id = f.id and c.remind_at = f.remind_at and c.endpoint = f.endpoint
   order by f.at;
end $$;
alter function private.claim_due_pushes(timestamptz, integer) owner to quillet_definer;
revoke all on function private.claim_due_pushes(timestamptz, integer) from public;
grant execute on function private.claim_due_pushes(timestamptz, integer) to push_sender;

-- Assignees ------------------------------------------------------------------
-- A task can be given only to someone who can see its list. An assignee who
-- later loses the list stays on the task (editing it is no reassignment),
-- but is sent no reminders of it. The nil id is the signed-out device's own
-- user, which tasks made before the first sign-in keep as their assignee: no
-- account has it.
create function private.assignee_allowed(p_task uuid, p_list uuid, p_assignee uuid) returns boolean
language plpgsql stable security definer
as $$
begin
  return p_assignee is null or p_assignee = '00000000-0000-0000-0000-000000000000'
      or exists (select 1 from public.tasks t where t.id = p_task and t.assignee_id = p_assignee)
      or private.list_level(p_list, p_assignee) >= 1;
end $$;
alter function private.assignee_allowed(uuid, uuid, uuid) owner to quillet_definer;
revoke all on function private.assignee_allowed(uuid, uuid, uuid) from public;
grant execute on function private.assignee_allowed(uuid, uuid, uuid) to authenticated;

alter policy tasks_insert on public.tasks
  with check (list_id = any ((select private.list_ids(2))::uuid[])
              and created_by = (select auth.uid())
              and private.assignee_allowed(id, list_id, assignee_id));

alter policy tasks_update on public.tasks
  using (list_id = any ((select private.list_ids(2))::uuid[]))
  with check (list_id = any ((select private.list_ids(2))::uuid[])
              and private.assignee_allowed(id, list_id, assignee_id));
