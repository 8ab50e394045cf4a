-- Addresses are kept in the database's lower case of every letter, the one
-- rule the gateway, the procedures and the invitations compare by. Accounts
-- made while the gateway lowered ASCII letters only are brought to it.
update auth.users set email = lower(email) where email <> lower(email);
