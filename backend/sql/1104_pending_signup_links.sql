-- Every sign-up for an address still waiting for its confirmation keeps its
-- own link, carrying its own password. A link that confirms an address with
-- sign-ups of more than one password pending sets none of them (the person
-- following it may not be the one who chose it) and the account's password
-- is then chosen on the recovery form. So a stranger's sign-up can neither
-- void the owner's link nor put a password of the stranger's in force.
drop index auth.one_time_tokens_user_type_key;
-- One live reset link per account: a new reset mail replaces the old link.
create unique index one_time_tokens_recovery_key on auth.one_time_tokens (user_id) where token_type = 'recovery';
create index one_time_tokens_user_idx on auth.one_time_tokens (user_id, token_type);

-- A waiting account has no password of its own until a link gives it one:
-- a sign-in cannot test the password of a sign-up.
update auth.users set encrypted_password = null
 where email_confirmed_at is null and raw_app_meta_data ->> 'provider' = 'email';
