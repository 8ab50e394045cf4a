-- The procedures, policy helpers and triggers marked `security definer` run as
-- `quillet_definer`, a role of their own: past row-level security (they
-- decide access themselves) but no superuser, so a fault in one of them
-- cannot reach beyond the tables granted here.
--
-- A new `security definer` function gets
--   alter function ... owner to quillet_definer;
-- in its migration; backend/tests/sql/test_schema.sql checks that none is
-- left to a superuser.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'quillet_definer') then
    create role quillet_definer nologin;
  end if;
end $$;
alter role quillet_definer nologin nosuperuser nocreatedb nocreaterole noinherit noreplication bypassrls;

grant usage on schema public, private, realtime, auth to quillet_definer;
grant select, insert, update, delete on all tables in schema public, private to quillet_definer;
grant usage, select on all sequences in schema public, private to quillet_definer;
-- Accounts: read for addresses and invitations, deleted with the account.
grant select, delete on auth.users to quillet_definer;
grant execute on all functions in schema public, private, realtime, auth to quillet_definer;

-- Tables and functions later migrations add are reachable as well.
alter default privileges in schema public, private
  grant select, insert, update, delete on tables to quillet_definer;
alter default privileges in schema public, private grant usage, select on sequences to quillet_definer;
alter default privileges in schema public, private, realtime grant execute on functions to quillet_definer;

do $$
declare
  f regprocedure;
begin
  for f in
    select p.oid::regprocedure
      from pg_proc p
      join pg_namespace n on n.oid = p.pronamespace
      join pg_roles r on r.oid = p.proowner
     where p.prosecdef and r.rolsuper
       and n.nspname in ('public', 'private', 'realtime', 'auth')
  loop
    execute format('alter function %s owner to quillet_definer', f);
  end loop;
end $$;
