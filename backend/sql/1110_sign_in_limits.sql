-- Limits on sign-in, sign-up and mail that hold across every gateway on the
-- database: the counters live here, not in a gateway process.

-- Fixed one-window counters, by key ("signin:<address>", "mail:<address>",
-- ...). A key's row is its current window.
create table auth.rate_limits (
  key          text primary key,
  window_start timestamptz not null,
  hits         integer not null
);

-- Counts one hit of `p_key`; false when it is past `p_limit` hits in the
-- current window of `p_window_s` seconds. Atomic under concurrency: parallel
-- hits queue on the row.
create function auth.rate_limit_hit(p_key text, p_limit integer, p_window_s integer) returns boolean
language plpgsql
as $$
declare
  v_hits integer;
begin
  insert into auth.rate_limits as r (key, window_start, hits) values (p_key, now(), 1)
  on conflict (key) do update
     set window_start = case when r.window_start <= now() - make_interval(secs => p_window_s)
                             then now() else r.window_start end,
         hits = case when r.window_start <= now() - make_interval(secs => p_window_s)
                     then 1 else r.hits + 1 end
  returning hits into v_hits;
  -- Windows long over only take room; now and then one caller sweeps them.
  if random() < 0.01 then
    delete from auth.rate_limits where window_start < now() - interval '1 day';
  end if;
  return v_hits <= p_limit;
end $$;
revoke all on function auth.rate_limit_hit(text, integer, integer) from public;
grant execute on function auth.rate_limit_hit(text, integer, integer) to auth_admin;

-- Password attempts per address (whether or not it has an account, so the
-- answers tell nothing). An attempt counts as failed from the moment it
-- starts until a right password clears the row, so parallel guesses are
-- counted before their hashes are checked.
create table auth.sign_in_failures (
  email         text primary key,
  failures      integer not null,
  last_at       timestamptz not null,
  blocked_until timestamptz not null
);

-- Starts one password attempt for `p_email`: 0 when it may go ahead, else the
-- whole seconds to wait. From the `p_free`-th failure on, each attempt
-- blocks the address for twice as long as the one before (1 s, 2 s, 4 s ...)
-- up to `p_max_block_s`; failures an hour old are forgotten.
create function auth.sign_in_attempt(p_email text, p_free integer, p_max_block_s integer) returns integer
language plpgsql
as $$
declare
  v auth.sign_in_failures;
begin
  insert into auth.sign_in_failures as f (email, failures, last_at, blocked_until)
  values (p_email, 0, now(), now())
  on conflict (email) do update set email = f.email
  returning * into v;
  if v.blocked_until > now() then
    return ceil(extract(epoch from v.blocked_until - now()))::integer;
  end if;
  if v.last_at < now() - interval '1 hour' then
    v.failures := 0;
  end if;
  v.failures := v.failures + 1;
  update auth.sign_in_failures
     set failures = v.failures,
         last_at = now(),
         blocked_until = case when v.failures >= p_free
                              then now() + make_interval(secs => least(p_max_block_s, 2 ^ least(v.failures - p_free, 30)))
                              else now() end
   where email = p_email;
  if random() < 0.01 then
    delete from auth.sign_in_failures where last_at < now() - interval '1 hour' and blocked_until < now();
  end if;
  return 0;
end $$;
revoke all on function auth.sign_in_attempt(text, integer, integer) from public;
grant execute on function auth.sign_in_attempt(text, integer, integer) to auth_admin;

-- The password was right: the address starts afresh.
create function auth.sign_in_succeeded(p_email text) returns void
language sql
as $$ delete from auth.sign_in_failures where email = p_email $$;
revoke all on function auth.sign_in_succeeded(text) from public;
grant execute on function auth.sign_in_succeeded(text) to auth_admin;
