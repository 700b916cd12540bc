-- The role of a gatepass gate that reads a PostgreSQL store: it may read the
-- live admissions and their change counter, and listen for their changes
-- (LISTEN needs no grant), and nothing else: no account, password hash,
-- record or session. The gate opens its sessions read-only besides.
--
-- Run it once, as the owner of the service's tables, in the service's
-- database, with its schema up to date (a service of this version started,
-- or gatepass-service migrate):
--
--   psql -v ON_ERROR_STOP=1 -d gatepass -f gatepass-gate-role.sql
--
-- then let the role in as the server's pg_hba.conf has it (a password set
-- with \password gatepass_gate, or a client certificate) and name it in the
-- gate's URL: --database 'postgresql://gatepass_gate@db.example/gatepass'.
CREATE ROLE gatepass_gate LOGIN;
DO $$
BEGIN
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO gatepass_gate', current_database());
  EXECUTE format('GRANT USAGE ON SCHEMA %I TO gatepass_gate', current_schema());
END
$$;
GRANT SELECT ON schema_version, admissions, admission_counter TO gatepass_gate;
