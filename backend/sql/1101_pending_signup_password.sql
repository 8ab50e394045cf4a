-- A sign-up link carries the password of the sign-up that asked for it: the
-- account takes that password when the link confirms the address, so a
-- sign-up made earlier by someone else for the same address does not decide
-- it. A later sign-up replaces the link, and with it the password.
alter table auth.one_time_tokens add column password_hash text;
