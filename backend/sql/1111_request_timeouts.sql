-- Statement time limits of requests, as the hosted service sets them: a few
-- seconds for signed-out and signed-in callers, so no caller's statement
-- holds a connection for long. A role's settings apply only at log-in, not
-- on a switch to it; the gateway reads them from here and sets them for each
-- request it runs as that role.
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';
