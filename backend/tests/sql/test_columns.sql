-- The public tables' columns, in order, as the page's record types declare
-- them (web/store/types.ts; a Vitest test holds that file to this same list).
-- "server" columns are kept by the service only and never reach the page.
-- A column added on one side only fails one of the two tests.
set client_min_messages = warning;
begin;

create temporary table expected (tbl text primary key, client text not null, server text not null);
-- columns:begin
insert into expected values
  ('lists',         'id,owner_id,org_id,name,color,icon,position,updated_at,deleted_at', ''),
  ('tasks',         'id,list_id,title,notes,completed_at,important,due_at,remind_at,recurrence,my_day_on,assignee_id,created_by,position,updated_at,deleted_at', ''),
  ('subtasks',      'id,task_id,title,completed_at,position,updated_at,deleted_at', ''),
  ('list_members',  'list_id,user_id,role', 'created_at'),
  ('profiles',      'id,email,display_name,avatar_color', 'updated_at'),
  ('organizations', 'id,name,created_by', 'created_at'),
  ('org_members',   'org_id,user_id,role', 'created_at');
-- columns:end

select plan((select count(*)::int from expected));

select is((select string_agg(a.attname::text, ',' order by a.attnum)
             from pg_attribute a
            where a.attrelid = ('public.' || e.tbl)::regclass and a.attnum > 0 and not a.attisdropped),
          concat_ws(',', e.client, nullif(e.server, '')),
          'public.' || e.tbl || ' has the columns of its record type, in order, then the server''s own')
  from expected e order by e.tbl;

select * from finish();
rollback;
