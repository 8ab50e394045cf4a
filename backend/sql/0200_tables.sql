-- The public tables the front end reads and writes, and the internal ones.
--
-- `lists`, `tasks` and `subtasks` have exactly the client's record columns, in
-- the client's order: the client sends back every column it read. Times are
-- text in the client's own form (see private.is_client_time) and compare in
-- byte order. NOT NULL constraints stay as a backstop; the triggers of 0500
-- refuse bad rows first with P0001, which the sync engine drops cleanly.

create table public.organizations (
  id         uuid primary key,
  name       text not null,
  created_by uuid not null,
  created_at timestamptz not null default now()
);

create table public.org_members (
  org_id     uuid not null references public.organizations (id) on delete cascade,
  user_id    uuid not null references auth.users (id) on delete cascade,
  role       text not null check (role in ('owner', 'admin', 'member')),
  created_at timestamptz not null default now(),
  primary key (org_id, user_id)
);
create index org_members_user_idx on public.org_members (user_id);

-- No foreign keys on owner_id or org_id: a list's organisation is looked up,
-- not enforced (the procedures keep it consistent).
create table public.lists (
  id         uuid primary key,
  owner_id   uuid not null,
  org_id     uuid,
  name       text not null,
  color      text,
  icon       text,
  position   double precision not null,
  updated_at text collate "C" not null,
  deleted_at text collate "C"
);
create index lists_owner_idx on public.lists (owner_id);
create index lists_org_idx on public.lists (org_id) where org_id is not null;

-- assignee_id and created_by carry no foreign key: a task made while signed
-- out keeps the nil uuid as assignee and must still sync.
create table public.tasks (
  id           uuid primary key,
  list_id      uuid not null references public.lists (id) on delete cascade,
  title        text not null,
  notes        text,
  completed_at text collate "C",
  important    boolean not null,
  due_at       text collate "C",
  remind_at    text collate "C",
  recurrence   text,
  my_day_on    text collate "C",
  assignee_id  uuid,
  created_by   uuid not null,
  position     double precision not null,
  updated_at   text collate "C" not null,
  deleted_at   text collate "C"
);
create index tasks_list_idx on public.tasks (list_id);

create table public.subtasks (
  id           uuid primary key,
  task_id      uuid not null references public.tasks (id) on delete cascade,
  title        text not null,
  completed_at text collate "C",
  position     double precision not null,
  updated_at   text collate "C" not null,
  deleted_at   text collate "C"
);
create index subtasks_task_idx on public.subtasks (task_id);

-- People other than the owner who share a list.
create table public.list_members (
  list_id    uuid not null references public.lists (id) on delete cascade,
  user_id    uuid not null references auth.users (id) on delete cascade,
  role       text not null check (role in ('editor', 'viewer')),
  created_at timestamptz not null default now(),
  primary key (list_id, user_id)
);
create index list_members_user_idx on public.list_members (user_id);

-- One row per account, made when the account is made. display_name starts
-- empty (null): the profile dialog then starts with empty name fields.
create table public.profiles (
  id           uuid primary key references auth.users (id) on delete cascade,
  email        text,
  display_name text,
  avatar_color text,
  updated_at   timestamptz not null default now()
);

-- The activity log of an organisation, written only by the server. Ids only
-- grow: the page shows the newest entries by id.
create table public.audit_log (
  id         bigint generated always as identity primary key,
  org_id     uuid not null references public.organizations (id) on delete cascade,
  list_id    uuid,
  actor_id   uuid,
  action     text not null,
  details    jsonb,
  created_at timestamptz not null default now()
);
create index audit_log_org_idx on public.audit_log (org_id, id desc);

-- Pending invitations of addresses without a (confirmed) account: for a list
-- or for an organisation. Addresses are stored normalised (trimmed, lower).
create table private.invitations (
  id         bigint generated always as identity primary key,
  list_id    uuid references public.lists (id) on delete cascade,
  org_id     uuid references public.organizations (id) on delete cascade,
  email      text not null check (email = lower(btrim(email))),
  role       text not null,
  invited_by uuid references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  check ((list_id is null) <> (org_id is null)),
  check (case when list_id is not null then role in ('editor', 'viewer')
              else role in ('owner', 'admin', 'member') end)
);
create unique index invitations_list_email_key on private.invitations (list_id, email) where list_id is not null;
create unique index invitations_org_email_key on private.invitations (org_id, email) where org_id is not null;
create index invitations_email_idx on private.invitations (email);

create table private.error_reports (
  id          bigint generated always as identity primary key,
  user_id     uuid references auth.users (id) on delete set null,
  message     text not null,
  stack       text,
  platform    text,
  app_version text,
  url         text,
  created_at  timestamptz not null default now()
);
create index error_reports_created_idx on private.error_reports (created_at desc);

-- Which platforms and versions a user was last seen on (one row per platform).
create table private.device_reports (
  user_id     uuid not null references auth.users (id) on delete cascade,
  platform    text not null,
  app_version text,
  first_seen  timestamptz not null default now(),
  last_seen   timestamptz not null default now(),
  primary key (user_id, platform)
);
create index device_reports_last_seen_idx on private.device_reports (last_seen);

-- Marked by an operator (backend/scripts/platform-admin.sh), never by clients.
create table private.platform_admins (
  user_id    uuid primary key references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);
