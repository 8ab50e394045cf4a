-- Web push: the browsers' push subscriptions, the application server's public
-- key, and what the push sender reads and records.
--
-- The push sender (backend/push) logs in as `push_sender`: it may only call
-- the three private procedures below, never read or write a table itself.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'push_sender') then
    create role push_sender login noinherit;
  end if;
end $$;
alter role push_sender nosuperuser nobypassrls nocreatedb nocreaterole;
alter role push_sender set statement_timeout = '30s';
grant usage on schema private to push_sender;

-- One row per browser subscription. An endpoint belongs to one user: saving
-- it again moves it to whoever saved it last. `subscribed_at` is when the
-- current user first saved it; reminders due before then were the page's own.
create table private.push_subscriptions (
  endpoint      text primary key,
  user_id       uuid not null references auth.users (id) on delete cascade,
  p256dh        text not null,
  auth          text not null,
  platform      text not null check (platform in ('ios', 'android', 'web')),
  subscribed_at timestamptz not null default now(),
  saved_at      timestamptz not null default now()
);
create index push_subscriptions_user_idx on private.push_subscriptions (user_id);
alter table private.push_subscriptions enable row level security;

-- The public half of the sender's key pair, published by the sender at start.
create table private.push_settings (
  only_row   boolean primary key default true check (only_row),
  public_key text not null
);
alter table private.push_settings enable row level security;

-- Each reminder goes to each subscription once: claimed here before sending.
create table private.push_sent (
  task_id   uuid not null,
  remind_at text collate "C" not null,
  endpoint  text not null references private.push_subscriptions (endpoint) on delete cascade,
  sent_at   timestamptz not null default now(),
  primary key (task_id, remind_at, endpoint)
);
create index push_sent_endpoint_idx on private.push_sent (endpoint);
create index push_sent_at_idx on private.push_sent (sent_at);
alter table private.push_sent enable row level security;

-- API --------------------------------------------------------------------------

create function public.push_public_key() returns text
language sql stable security definer
set search_path = ''
as $$
  select public_key from private.push_settings
$$;

create function public.save_push_subscription(p_endpoint text, p_p256dh text, p_auth text, p_platform text)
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
  insert into private.push_subscriptions as s (endpoint, user_id, p256dh, auth, platform)
  values (p_endpoint, v_me, p_p256dh, p_auth, p_platform)
  on conflict (endpoint) do update
    set p256dh = excluded.p256dh, auth = excluded.auth, platform = excluded.platform, saved_at = now(),
        subscribed_at = case when s.user_id = excluded.user_id then s.subscribed_at else now() end,
        user_id = excluded.user_id;
end $$;

-- Only the caller's own subscription; anything else is left alone silently.
create function public.remove_push_subscription(p_endpoint text) returns void
language sql security definer
set search_path = ''
as $$
  delete from private.push_subscriptions where endpoint = p_endpoint and user_id = auth.uid()
$$;

revoke all on function public.push_public_key(), public.save_push_subscription(text, text, text, text),
  public.remove_push_subscription(text) from public;
grant execute on function public.push_public_key(), public.save_push_subscription(text, text, text, text),
  public.remove_push_subscription(text) to authenticated;

-- The sender ---------------------------------------------------------------------

create function private.set_push_public_key(p_key text) returns void
language sql security definer
set search_path = ''
as $$
  insert into private.push_settings (public_key) values (p_key)
  on conflict (only_row) do update set public_key = excluded.public_key
$$;

-- Claims and returns the pushes due at p_now: every reminder of a task to
-- every subscription of its creator and of its assignee, at most p_limit,
-- each claim made once. A reminder more than 12 hours late is never sent;
-- exactly 12 hours late still is. Claims older than a day can never match a
-- due reminder again and are dropped.
create function private.claim_due_pushes(p_now timestamptz, p_limit integer)
returns table (task_id uuid, remind_at text, endpoint text, p256dh text, auth text, title text, body text)
language plpgsql security definer
set search_path = ''
as $$
begin
  delete from private.push_sent where sent_at < p_now - interval '1 day';
  return query
  with due as (
    select t.id, t.remind_at, s.endpoint, s.p256dh, s.auth, t.title,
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
       and d.at >= (select s.subscribed_at from private.push_subscriptions s where s.endpoint = d.endpoint)
       and not exists (select 1 from private.push_sent p
                        where p.task_id = d.id and p.remind_at = d.remind_at and p.endpoint = d.endpoint)
     order by d.at
     limit greatest(p_limit, 0)
  ), claimed as (
    insert into private.push_sent (task_id, remind_at, endpoint, sent_at)
    select f.id, f.remind_at, f.endpoint, p_now from fresh f
    on conflict do nothing
    returning push_sent.task_id, push_sent.remind_at, push_sent.endpoint
  )
  select f.id, f.remind_at, f.endpoint, f.p256dh, f.auth, f.title, f.body
    from fresh f join claimed c on c.task_id = f.id and c.remind_at = f.remind_at and c.endpoint = f.endpoint
   order by f.at;
end $$;

-- The push service answered that the subscription is gone.
create function private.drop_push_subscription(p_endpoint text) returns void
language sql security definer
set search_path = ''
as $$
  delete from private.push_subscriptions where endpoint = p_endpoint
$$;

revoke all on function private.set_push_public_key(text),
  private.claim_due_pushes(timestamptz, integer), private.drop_push_subscription(text) from public;
grant execute on function private.set_push_public_key(text), private.claim_due_pushes(timestamptz, integer),
  private.drop_push_subscription(text) to push_sender;

alter function public.push_public_key() owner to quillet_definer;
alter function public.save_push_subscription(text, text, text, text) owner to quillet_definer;
alter function public.remove_push_subscription(text) owner to quillet_definer;
alter function private.set_push_public_key(text) owner to quillet_definer;
alter function private.claim_due_pushes(timestamptz, integer) owner to quillet_definer;
alter function private.drop_push_subscription(text) owner to quillet_definer;
