-- Roles, the auth schema and the request-claim helpers.
--
-- The gateway logs in as `authenticator` for REST and RPC and switches to
-- `anon` or `authenticated` with SET LOCAL ROLE inside each request's
-- transaction, after setting `request.jwt.claims` to the verified token's
-- claims. Row-level security then decides everything. The auth server logs in
-- as `auth_admin`, which owns the auth schema's tables and nothing else.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'auth_admin') then
    create role auth_admin login noinherit;
  end if;
end $$;

-- Never a superuser, never past row-level security.
alter role authenticator nosuperuser nobypassrls nocreatedb nocreaterole;
alter role auth_admin nosuperuser nobypassrls nocreatedb nocreaterole;
alter role anon nosuperuser nobypassrls;
alter role authenticated nosuperuser nobypassrls;

grant anon to authenticator;
grant authenticated to authenticator;

-- Keep requests from running away with a connection.
alter role authenticator set statement_timeout = '15s';
alter role anon set statement_timeout = '15s';
alter role authenticated set statement_timeout = '15s';

-- Nobody gets to create objects in public by default.
revoke create on schema public from public;
revoke all on schema public from public;
grant usage on schema public to anon, authenticated, auth_admin;

create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to anon, authenticated;
grant usage, create on schema auth to auth_admin;
-- Tables the auth server's migrations add later belong to it as well.
alter default privileges in schema auth grant all on tables to auth_admin;
alter default privileges in schema auth grant all on sequences to auth_admin;

create table auth.users (
  id                 uuid primary key default gen_random_uuid(),
  email              text,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_app_meta_data  jsonb not null default '{}'::jsonb,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  created_at         timestamptz not null default now(),
  updated_at         timestamptz not null default now(),
  last_sign_in_at    timestamptz,
  constraint users_email_trimmed check (email is null or email = btrim(email))
);
-- One account per address, whatever its letter case.
create unique index users_email_lower_key on auth.users (lower(email));
alter table auth.users owner to auth_admin;

-- The request's verified JWT claims, as the hosted service exposes them.
create function auth.jwt() returns jsonb
language sql stable
as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), '')::jsonb, '{}'::jsonb)
$$;

-- The caller's user id, or null for anonymous calls (a `sub` that is not a
-- uuid counts as no user rather than breaking every policy).
create function auth.uid() returns uuid
language sql stable
as $$
  select case
    when (auth.jwt() ->> 'sub') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
    then (auth.jwt() ->> 'sub')::uuid
  end
$$;

create function auth.role() returns text
language sql stable
as $$ select auth.jwt() ->> 'role' $$;

create function auth.email() returns text
language sql stable
as $$ select auth.jwt() ->> 'email' $$;

revoke all on function auth.jwt(), auth.uid(), auth.role(), auth.email() from public;
grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
  to anon, authenticated, auth_admin;
