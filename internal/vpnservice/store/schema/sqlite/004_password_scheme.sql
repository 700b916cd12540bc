-- The scheme new password hashes are written in, one for the whole store
-- (store.h's passwordScheme). A store that had a schema before this step
-- may still have instances of an earlier version running on it, which check
-- PBKDF2 only: it keeps writing PBKDF2 until an administrator switches. A
-- store made from nothing is switched to Argon2id by the migration that
-- makes it.
INSERT INTO settings (name, value) VALUES ('password_scheme', CAST('pbkdf2-sha256' AS BLOB));
