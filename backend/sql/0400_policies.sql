-- Row-level security on every table. The client never filters by user: what
-- a caller reads and writes is decided here alone.
--
-- An update that a policy's USING hides touches no row and is no error (the
-- sync engine then inserts, and that insert is refused by the primary key or
-- a policy). Deletes of lists, tasks and steps are not granted at all: the
-- client deletes softly through deleted_at.
--
-- private.list_ids(n) is the set of lists on which the caller has at least
-- level n: 1 view, 2 edit, 3 manage (see 0300).

alter table public.organizations enable row level security;
alter table public.org_members   enable row level security;
alter table public.lists         enable row level security;
alter table public.tasks         enable row level security;
alter table public.subtasks      enable row level security;
alter table public.list_members  enable row level security;
alter table public.profiles      enable row level security;
alter table public.audit_log     enable row level security;
alter table private.invitations     enable row level security;
alter table private.error_reports   enable row level security;
alter table private.device_reports  enable row level security;
alter table private.platform_admins enable row level security;

-- lists ---------------------------------------------------------------------
grant select, insert, update on public.lists to authenticated;

create policy lists_select on public.lists for select to authenticated
  using (id = any ((select private.list_ids(1))::uuid[]));

-- Any member of an organisation may create lists in it; everyone owns what
-- they create.
create policy lists_insert on public.lists for insert to authenticated
  with check (owner_id = (select auth.uid())
              and (org_id is null or org_id = any ((select private.my_org_ids())::uuid[])));

create policy lists_update on public.lists for update to authenticated
  using (id = any ((select private.list_ids(2))::uuid[]))
  with check (id = any ((select private.list_ids(2))::uuid[]));

-- tasks ---------------------------------------------------------------------
grant select, insert, update on public.tasks to authenticated;

create policy tasks_select on public.tasks for select to authenticated
  using (list_id = any ((select private.list_ids(1))::uuid[]));

create policy tasks_insert on public.tasks for insert to authenticated
  with check (list_id = any ((select private.list_ids(2))::uuid[])
              and created_by = (select auth.uid()));

-- A task may move to another list only when the caller may write both.
create policy tasks_update on public.tasks for update to authenticated
  using (list_id = any ((select private.list_ids(2))::uuid[]))
  with check (list_id = any ((select private.list_ids(2))::uuid[]));

-- subtasks: their task decides (the tasks policies apply inside the subquery).
grant select, insert, update on public.subtasks to authenticated;

create policy subtasks_select on public.subtasks for select to authenticated
  using (exists (select 1 from public.tasks t where t.id = task_id));

create policy subtasks_insert on public.subtasks for insert to authenticated
  with check (exists (select 1 from public.tasks t
                       where t.id = task_id and t.list_id = any ((select private.list_ids(2))::uuid[])));

create policy subtasks_update on public.subtasks for update to authenticated
  using (exists (select 1 from public.tasks t
                  where t.id = task_id and t.list_id = any ((select private.list_ids(2))::uuid[])))
  with check (exists (select 1 from public.tasks t
                       where t.id = task_id and t.list_id = any ((select private.list_ids(2))::uuid[])));

-- list_members: written by procedures; deleted by the list's managers
-- ("Remove") and by the member ("Leave"). Every member sees every member.
grant select, delete on public.list_members to authenticated;

create policy list_members_select on public.list_members for select to authenticated
  using (user_id = (select auth.uid()) or list_id = any ((select private.list_ids(1))::uuid[]));

create policy list_members_delete on public.list_members for delete to authenticated
  using (user_id = (select auth.uid()) or list_id = any ((select private.list_ids(3))::uuid[]));

-- profiles: made by the server; the user edits name and colour only.
grant select on public.profiles to authenticated;
grant update (display_name, avatar_color) on public.profiles to authenticated;

create policy profiles_select on public.profiles for select to authenticated
  using (id = (select auth.uid()) or id = any ((select private.related_user_ids())::uuid[]));

create policy profiles_update on public.profiles for update to authenticated
  using (id = (select auth.uid()))
  with check (id = (select auth.uid()));

-- organizations: the creator becomes its owner (trigger in 0500). Until that
-- row exists, within the creating statement, the creator still sees it.
grant select, insert on public.organizations to authenticated;
grant update (name) on public.organizations to authenticated;

create policy organizations_select on public.organizations for select to authenticated
  using (id = any ((select private.my_org_ids())::uuid[])
         or (created_by = (select auth.uid()) and not private.org_has_members(id)));

create policy organizations_insert on public.organizations for insert to authenticated
  with check (created_by = (select auth.uid()));

create policy organizations_update on public.organizations for update to authenticated
  using (id = any ((select private.managed_org_ids())::uuid[]))
  with check (id = any ((select private.managed_org_ids())::uuid[]));

-- org_members: written by procedures and the creation trigger only.
grant select on public.org_members to authenticated;

create policy org_members_select on public.org_members for select to authenticated
  using (org_id = any ((select private.my_org_ids())::uuid[]));

-- audit_log: read by the organisation's managers, written by the server.
grant select on public.audit_log to authenticated;

create policy audit_log_select on public.audit_log for select to authenticated
  using (org_id = any ((select private.managed_org_ids())::uuid[]));

-- The private tables have no policies and no grants: only the procedures,
-- which run as their owner, reach them.
