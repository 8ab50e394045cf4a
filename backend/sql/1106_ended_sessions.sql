-- Sessions that ended (signed out, ended by a new password, a confirmation
-- or a reused refresh token, or gone with their account), kept while access
-- tokens issued in them may still be valid. Every gateway reads them at
-- start and hears each new one on the channel `quillet_session_ended`, and
-- refuses tokens of these sessions without asking the database per request.
create table auth.ended_sessions (
  session_id uuid primary key,
  user_id    uuid not null,
  ended_at   timestamptz not null default now()
);
create index ended_sessions_ended_at_idx on auth.ended_sessions (ended_at);
alter table auth.ended_sessions owner to auth_admin;

-- Sessions end through the auth server's login and through an account's
-- deletion (as quillet_definer): the record is written as the latter.
grant select, insert, delete on auth.ended_sessions to quillet_definer;

create function auth.note_ended_sessions() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  v_id uuid;
begin
  insert into auth.ended_sessions (session_id, user_id)
  select id, user_id from gone
  on conflict (session_id) do nothing;
  for v_id in select id from gone loop
    perform pg_notify('quillet_session_ended', v_id::text);
  end loop;
  -- Longer than any access token lives (the gateway allows at most 7 days).
  delete from auth.ended_sessions where ended_at < now() - interval '8 days';
  return null;
end $$;
alter function auth.note_ended_sessions() owner to quillet_definer;
revoke all on function auth.note_ended_sessions() from public;

create trigger sessions_ended after delete on auth.sessions
  referencing old table as gone
  for each statement execute function auth.note_ended_sessions();
