-- Incremental pulls ask for rows whose updated_at is later than their last
-- pull minus ten minutes. A record pushed by a device whose clock is behind
-- carries a stamp from the past that such pulls would pass over for good.
-- So a client's write stamped more than five minutes before the service's
-- clock is stored with the service's time instead; the writer takes the
-- service's row at its next pull. Later stamps, a fast clock's included, are
-- stored as sent.
create function private.stamp_late_write() returns trigger
language plpgsql
as $$
begin
  if private.from_client() and private.is_client_time(new.updated_at)
     and new.updated_at < to_char((now() - interval '5 minutes') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
  then
    new.updated_at := private.now_text();
  end if;
  return new;
end $$;
revoke all on function private.stamp_late_write() from public;

create trigger lists_stamp_late_write before insert or update on public.lists
  for each row execute function private.stamp_late_write();
create trigger tasks_stamp_late_write before insert or update on public.tasks
  for each row execute function private.stamp_late_write();
create trigger subtasks_stamp_late_write before insert or update on public.subtasks
  for each row execute function private.stamp_late_write();
