-- Change notifications for the realtime feed.
--
-- Every insert, update and delete on the tables the front end reads sends a
-- NOTIFY on channel "quillet_realtime" when its transaction commits. The
-- payload names the table, the operation and the changed rows' keys only:
-- NOTIFY payloads are capped at 8000 bytes, and the gateway re-reads each row
-- as every subscriber anyway, so row-level security decides who hears of it.
--
--   {"t":"tasks","op":"UPDATE","k":[{"id":"…"}, …]}          up to ~7000 bytes of keys
--   {"t":"list_members","op":"DELETE","k":[{…}],"a":[uuid, …]} up to 150 users
--
-- A deleted row can no longer be read, so a delete carries its audience: the
-- users who could see the row just before it went, worked out here from the
-- same access model as the policies. Larger audiences go out as several
-- notifications with the same key; each user is in exactly one of them.

create schema realtime;
revoke all on schema realtime from public;

-- Users who may see a list: its owner, its members and the owners and
-- admins of its organisation. The reverse of private.list_level (0300),
-- which answers for one user at a time; keep the two in step.
create function realtime.list_audience(p_list uuid) returns uuid[]
language sql stable security definer
set search_path = ''
as $$
  select coalesce(array_agg(distinct u), '{}')
    from (
      select l.owner_id as u from public.lists l where l.id = p_list
      union all
      select m.user_id from public.list_members m where m.list_id = p_list
      union all
      select om.user_id from public.lists l
        join public.org_members om on om.org_id = l.org_id and om.role in ('owner', 'admin')
       where l.id = p_list
    ) s
$$;

-- Users who may see a profile: the person and everyone who shares an
-- organisation or a visible list with them (mirrors private.related_user_ids
-- from the other side).
create function realtime.profile_audience(p_user uuid) returns uuid[]
language sql stable security definer
set search_path = ''
as $$
  with theirs as (
    select l.id from public.lists l where l.owner_id = p_user
    union
    select m.list_id from public.list_members m where m.user_id = p_user
    union
    select l.id from public.lists l
      join public.org_members om on om.org_id = l.org_id
     where om.user_id = p_user and om.role in ('owner', 'admin')
  )
  select coalesce(array_agg(distinct u), '{}')
    from (
      select p_user as u
      union all
      select other.user_id from public.org_members mine
        join public.org_members other on other.org_id = mine.org_id
       where mine.user_id = p_user
      union all
      select unnest(realtime.list_audience(t.id)) from theirs t
    ) s
$$;

-- Users who may see the rows of `tbl` named by `keys` (a JSON array of key
-- objects) as they are now. For inserts and updates the gateway then checks
-- each of them with row-level security, so there it only has to be a
-- superset of what the select policies allow; but a row about to be deleted
-- can no longer be checked, and notify_delete sends its answer as the
-- audience, so it must not name anyone the policies would refuse either.
-- Null means "no narrowing": every subscriber is checked.
create function realtime.candidates(tbl text, keys jsonb) returns uuid[]
language plpgsql stable security definer
set search_path = ''
as $$
declare
  list_ids uuid[];
  extra uuid[] := '{}';
  org_ids uuid[];
begin
  case tbl
    when 'lists' then
      list_ids := array(select (k ->> 'id')::uuid from jsonb_array_elements(keys) k);
    when 'tasks' then
      list_ids := array(select t.list_id from public.tasks t
                         where t.id in (select (k ->> 'id')::uuid from jsonb_array_elements(keys) k));
    when 'subtasks' then
      list_ids := array(select t.list_id from public.subtasks s join public.tasks t on t.id = s.task_id
                         where s.id in (select (k ->> 'id')::uuid from jsonb_array_elements(keys) k));
    when 'list_members' then
      list_ids := array(select (k ->> 'list_id')::uuid from jsonb_array_elements(keys) k);
      extra := array(select (k ->> 'user_id')::uuid from jsonb_array_elements(keys) k);
    when 'org_members' then
      org_ids := array(select (k ->> 'org_id')::uuid from jsonb_array_elements(keys) k);
      extra := array(select (k ->> 'user_id')::uuid from jsonb_array_elements(keys) k);
    when 'organizations' then
      org_ids := array(select (k ->> 'id')::uuid from jsonb_array_elements(keys) k);
    when 'audit_log' then
      return array(select distinct om.user_id from public.audit_log a
                     join public.org_members om on om.org_id = a.org_id and om.role in ('owner', 'admin')
                    where a.id in (select (k ->> 'id')::bigint from jsonb_array_elements(keys) k));
    when 'profiles' then
      return array(select distinct u from jsonb_array_elements(keys) k,
                     unnest(realtime.profile_audience((k ->> 'id')::uuid)) u);
    else
      return null;
  end case;
  if list_ids is not null then
    return array(select distinct u from (
      select unnest(realtime.list_audience(l)) as u from unnest(list_ids) l
      union all select unnest(extra)) s);
  end if;
  return array(select distinct u from (
    select om.user_id as u from public.org_members om where om.org_id = any (org_ids)
    union all select unnest(extra)) s);
end
$$;

-- AFTER INSERT / UPDATE, once per statement. Trigger arguments: the key
-- columns of the table.
create function realtime.notify_rows() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  key_expr text;
  payload text;
begin
  select string_agg(format('%L, r.%I', a, a), ', ') into key_expr from unnest(TG_ARGV) a;
  -- Keys are cut into runs of at most ~7000 bytes of JSON, which leaves room
  -- for the envelope within NOTIFY's 8000.
  for payload in execute format(
      'select json_build_object(''t'', %L, ''op'', %L, ''k'', json_agg(k order by n))::text
         from (select k, n, (sum(length(k::text) + 2) over (order by n) - 1) / 7000 as chunk
                 from (select jsonb_build_object(%s) as k, row_number() over () as n from changed_rows r) keyed) s
        group by chunk order by chunk',
      TG_TABLE_NAME, TG_OP, key_expr)
  loop
    perform pg_notify('quillet_realtime', payload);
  end loop;
  return null;
end
$$;

-- BEFORE DELETE, per row: before cascades remove the memberships that say
-- who could see the row. Named to run after the tables' own BEFORE triggers.
create function realtime.notify_delete() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
  old_row jsonb := to_jsonb(old);
  key jsonb;
  audience uuid[];
  n int;
begin
  select jsonb_object_agg(a, old_row -> a) into key from unnest(TG_ARGV) a;
  -- The row is still there (this runs before the delete), so the lookup
  -- that narrows inserts and updates names who could see it.
  audience := coalesce(realtime.candidates(TG_TABLE_NAME, jsonb_build_array(key)), '{}');
  n := coalesce(array_length(audience, 1), 0);
  for i in 0 .. (n - 1) / 150 loop
    exit when n = 0;
    perform pg_notify('quillet_realtime', json_build_object(
      't', TG_TABLE_NAME, 'op', 'DELETE', 'k', json_build_array(key),
      'a', to_json(audience[i * 150 + 1 : (i + 1) * 150]))::text);
  end loop;
  return old;
end
$$;

revoke all on function realtime.list_audience(uuid), realtime.profile_audience(uuid),
  realtime.candidates(text, jsonb), realtime.notify_rows(),
  realtime.notify_delete() from public;
-- The gateway's own login role narrows the subscribers with it; the request
-- roles it switches to cannot.
grant usage on schema realtime to authenticator;
grant execute on function realtime.candidates(text, jsonb) to authenticator;

-- The published tables and their keys. Transition tables need one trigger
-- per event.
do $$
declare
  t record;
  args text;
begin
  for t in select * from (values
      ('lists', array['id']), ('tasks', array['id']), ('subtasks', array['id']),
      ('list_members', array['list_id', 'user_id']), ('profiles', array['id']),
      ('organizations', array['id']), ('org_members', array['org_id', 'user_id']),
      ('audit_log', array['id'])) v(name, keys)
  loop
    select string_agg(quote_literal(k), ', ') into args from unnest(t.keys) k;
    execute format('create trigger zz_realtime_insert after insert on public.%I
                      referencing new table as changed_rows
                      for each statement execute function realtime.notify_rows(%s)', t.name, args);
    execute format('create trigger zz_realtime_update after update on public.%I
                      referencing new table as changed_rows
                      for each statement execute function realtime.notify_rows(%s)', t.name, args);
    execute format('create trigger zz_realtime_delete before delete on public.%I
                      for each row execute function realtime.notify_delete(%s)', t.name, args);
  end loop;
end $$;
