-- Schema `private` holds what clients never query directly: internal tables
-- and helper functions. Policies call some helpers, so signed-in callers may
-- use the schema, but they get no rights on its tables.
create schema private;
revoke all on schema private from public;
grant usage on schema private to authenticated;

-- The client writes times as `YYYY-MM-DDTHH:MM:SS.sssZ` (UTC, milliseconds)
-- and expects them back byte for byte, so they are stored as text in exactly
-- that form and checked here. In this fixed form text order is time order,
-- which the incremental pull's `updated_at > bound` relies on.
create function private.is_client_time(p_value text) returns boolean
language plpgsql immutable strict
as $$
declare
  y int; m int; d int;
begin
  if p_value !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}Z$' then
    return false;
  end if;
  y := substr(p_value, 1, 4)::int;
  m := substr(p_value, 6, 2)::int;
  d := substr(p_value, 9, 2)::int;
  return y >= 1 and m between 1 and 12 and d >= 1
     and d <= extract(day from make_date(y, m, 1) + interval '1 month' - interval '1 day');
end $$;

-- A local day key `YYYY-MM-DD` (the day a task is in "Today").
create function private.is_day_key(p_value text) returns boolean
language plpgsql immutable strict
as $$
begin
  if p_value !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' then
    return false;
  end if;
  return private.is_client_time(p_value || 'T00:00:00.000Z');
end $$;

-- Refuses a bad time text with P0001, the code the sync engine treats as a
-- rejection. The empty text is let through where a restored backup may
-- carry it (it means "no time" to the client), so restored tasks are not lost.
create function private.check_time(p_value text, p_column text, p_required boolean, p_allow_empty boolean)
returns void
language plpgsql immutable
as $$
begin
  if p_value is null then
    if p_required then
      raise exception '% is required.', p_column using errcode = 'P0001';
    end if;
  elsif p_value = '' and p_allow_empty then
    return;
  elsif not private.is_client_time(p_value) then
    raise exception '% must be a UTC time written like 2024-06-10T08:00:00.000Z, not "%".',
      p_column, left(p_value, 40) using errcode = 'P0001';
  end if;
end $$;

-- The server's current time in the client's text form.
create function private.now_text() returns text
language sql stable
as $$ select to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;

-- An e-mail address as compared everywhere: trimmed, lower case.
create function private.normalize_email(p_email text) returns text
language sql immutable
as $$ select lower(btrim(p_email)) $$;

-- Refuses what cannot be an address, with a message the dialogs can show.
create function private.require_email(p_email text) returns text
language plpgsql immutable
as $$
declare
  v text := private.normalize_email(p_email);
begin
  if v is null or v = '' then
    raise exception 'Enter an email address.' using errcode = 'P0001';
  end if;
  if length(v) > 320 or v !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' then
    raise exception '"%" is not a valid email address.', left(btrim(p_email), 80) using errcode = 'P0001';
  end if;
  return v;
end $$;

-- The signed-in caller, or a clear refusal.
create function private.require_user() returns uuid
language plpgsql stable
as $$
declare
  v uuid := auth.uid();
begin
  if v is null then
    raise exception 'Sign in first.' using errcode = 'P0001';
  end if;
  return v;
end $$;

revoke all on all functions in schema private from public;
