-- A benchmark data set: 1,000 confirmed users, each owning 5 lists of 20
-- tasks with 2 steps each; every user's first list is shared with the next
-- user as editor. Ids are md5-derived, so scripts can name rows:
--   user i:          md5('u' || i)::uuid
--   list j of i:     md5('l' || i || '-' || j)::uuid
--   task k of list:  md5('t' || i || '-' || j || '-' || k)::uuid
-- Loaded with triggers off (the rows are valid by construction).
set session_replication_role = replica;
insert into auth.users (id, email, email_confirmed_at)
select md5('u' || i)::uuid, 'u' || i || '@example.com', now() from generate_series(1, 1000) i;
insert into public.profiles (id, email)
select md5('u' || i)::uuid, 'u' || i || '@example.com' from generate_series(1, 1000) i;
insert into public.lists
select md5('l' || i || '-' || j)::uuid, md5('u' || i)::uuid, null, 'List ' || j, null, null, j,
       '2024-06-10T08:00:00.000Z', null
  from generate_series(1, 1000) i, generate_series(1, 5) j;
insert into public.tasks
select md5('t' || i || '-' || j || '-' || k)::uuid, md5('l' || i || '-' || j)::uuid, 'Task ' || k, null, null,
       false, null, null, null, null, null, md5('u' || i)::uuid, -k, '2024-06-10T08:00:00.000Z', null
  from generate_series(1, 1000) i, generate_series(1, 5) j, generate_series(1, 20) k;
insert into public.subtasks
select md5('s' || i || '-' || j || '-' || k || '-' || s)::uuid, md5('t' || i || '-' || j || '-' || k)::uuid,
       'Step', null, s, '2024-06-10T08:00:00.000Z', null
  from generate_series(1, 1000) i, generate_series(1, 5) j, generate_series(1, 20) k, generate_series(1, 2) s;
insert into public.list_members (list_id, user_id, role)
select md5('l' || i || '-1')::uuid, md5('u' || (i % 1000 + 1))::uuid, 'editor' from generate_series(1, 1000) i;
set session_replication_role = default;
analyze;
