-- The service's clock, in the client's time form. An incremental pull stamps
-- itself with the earlier of the device's clock and this one, so that a
-- device whose clock runs ahead does not ask for rows changed after a moment
-- the service has not reached yet (and so miss everyone else's changes).
create function public.service_time() returns text
language sql stable
as $$ select to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;
revoke all on function public.service_time() from public;
grant execute on function public.service_time() to authenticated;
