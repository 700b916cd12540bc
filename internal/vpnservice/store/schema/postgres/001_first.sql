-- The first schema: accounts, challenges, failure counters, sessions and
-- records, with the byte counts that the records' bounds are checked against.
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value BYTEA NOT NULL
);

CREATE TABLE accounts (
  emp_no TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  department TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  disabled BOOLEAN NOT NULL
);

CREATE TABLE used_challenges (
  id BYTEA PRIMARY KEY,
  expires_us BIGINT NOT NULL
);
CREATE INDEX used_challenges_by_expiry ON used_challenges (expires_us);

CREATE TABLE failures (
  key BYTEA PRIMARY KEY,
  count BIGINT NOT NULL,
  last_us BIGINT NOT NULL
);
CREATE INDEX failures_by_last ON failures (last_us);

CREATE TABLE sessions (
  token_hash BYTEA PRIMARY KEY,
  emp_no TEXT NOT NULL,
  expires_us BIGINT NOT NULL
);
CREATE INDEX sessions_by_expiry ON sessions (expires_us);
CREATE INDEX sessions_by_account ON sessions (emp_no);

CREATE TABLE records (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  time_us BIGINT NOT NULL,
  source_address TEXT NOT NULL,
  os TEXT NOT NULL,
  arch TEXT NOT NULL,
  hostname TEXT NOT NULL,
  username TEXT NOT NULL,
  name TEXT NOT NULL,
  uid TEXT NOT NULL,
  gid TEXT NOT NULL,
  uname TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK (outcome IN ('none', 'admitted', 'refused', 'throttled')),
  reason TEXT NOT NULL,
  emp_no TEXT NOT NULL,
  bytes BIGINT NOT NULL
);
CREATE INDEX records_by_time ON records (time_us, id);
CREATE INDEX records_by_source ON records (source_address, time_us, id);
CREATE INDEX records_by_employee ON records (emp_no, time_us, id);

-- What the records of each source and of all sources count against their
-- bounds, kept by the trigger below whoever inserts or deletes records.
CREATE TABLE record_sources (
  source_address TEXT PRIMARY KEY,
  bytes BIGINT NOT NULL
);
CREATE INDEX record_sources_by_size ON record_sources (bytes);
CREATE TABLE record_totals (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  bytes BIGINT NOT NULL
);
INSERT INTO record_totals (one, bytes) VALUES (1, 0);

CREATE FUNCTION records_counted() RETURNS trigger LANGUAGE plpgsql
SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO record_sources AS s (source_address, bytes) VALUES (NEW.source_address, NEW.bytes)
      ON CONFLICT (source_address) DO UPDATE SET bytes = s.bytes + EXCLUDED.bytes;
    UPDATE record_totals SET bytes = bytes + NEW.bytes;
    RETURN NEW;
  END IF;
  UPDATE record_sources SET bytes = bytes - OLD.bytes WHERE source_address = OLD.source_address;
  DELETE FROM record_sources WHERE source_address = OLD.source_address AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes;
  RETURN OLD;
END
$$;
CREATE TRIGGER records_counted AFTER INSERT OR DELETE ON records
  FOR EACH ROW EXECUTE FUNCTION records_counted();
