-- The auth server's own state: sessions, rotating refresh tokens, one-time
-- e-mail link tokens and PKCE authorisation codes. Only `auth_admin` (the auth
-- server's login) touches these; tokens are stored as SHA-256 hashes, so a
-- copy of the database hands out no usable token.

create table auth.sessions (
  id              uuid primary key default gen_random_uuid(),
  user_id         uuid not null references auth.users (id) on delete cascade,
  created_at      timestamptz not null default now(),
  refreshed_at    timestamptz,
  -- How the session began: "password", "otp", "pkce", "recovery".
  method          text not null,
  user_agent      text,
  ip              text
);
create index sessions_user_idx on auth.sessions (user_id);

create table auth.refresh_tokens (
  id           bigint generated always as identity primary key,
  token_hash   text not null unique,
  session_id   uuid not null references auth.sessions (id) on delete cascade,
  user_id      uuid not null references auth.users (id) on delete cascade,
  revoked      boolean not null default false,
  revoked_at   timestamptz,
  created_at   timestamptz not null default now()
);
create index refresh_tokens_session_idx on auth.refresh_tokens (session_id);

create table auth.one_time_tokens (
  id          uuid primary key default gen_random_uuid(),
  user_id     uuid not null references auth.users (id) on delete cascade,
  -- "signup" or "recovery".
  token_type  text not null check (token_type in ('signup', 'recovery')),
  token_hash  text not null unique,
  created_at  timestamptz not null default now(),
  expires_at  timestamptz not null
);
-- One live link per user and kind: a new mail replaces the old link.
create unique index one_time_tokens_user_type_key on auth.one_time_tokens (user_id, token_type);

create table auth.flow_state (
  id                     uuid primary key default gen_random_uuid(),
  provider               text not null,
  code_challenge         text not null,
  code_challenge_method  text not null check (code_challenge_method in ('s256', 'plain')),
  redirect_to            text not null,
  -- Set when the provider step has finished and a code was handed out.
  user_id                uuid references auth.users (id) on delete cascade,
  auth_code_hash         text unique,
  created_at             timestamptz not null default now(),
  expires_at             timestamptz not null default now() + interval '10 minutes'
);

alter table auth.sessions owner to auth_admin;
alter table auth.refresh_tokens owner to auth_admin;
alter table auth.one_time_tokens owner to auth_admin;
alter table auth.flow_state owner to auth_admin;

-- When a password reset or confirmation mail was last sent (throttling).
alter table auth.users add column if not exists confirmation_sent_at timestamptz;
alter table auth.users add column if not exists recovery_sent_at timestamptz;
