-- The first schema: accounts, challenges, failure counters, sessions and
-- records, with the byte counts that the records' bounds are checked against.
CREATE TABLE settings (
  name TEXT PRIMARY KEY,
  value BLOB NOT NULL
) STRICT;

CREATE TABLE accounts (
  emp_no TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  department TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  disabled INTEGER NOT NULL CHECK (disabled IN (0, 1))
) STRICT;

CREATE TABLE used_challenges (
  id BLOB PRIMARY KEY,
  expires_us INTEGER NOT NULL
) STRICT;
CREATE INDEX used_challenges_by_expiry ON used_challenges (expires_us);

CREATE TABLE failures (
  key BLOB PRIMARY KEY,
  count INTEGER NOT NULL,
  last_us INTEGER NOT NULL
) STRICT;
CREATE INDEX failures_by_last ON failures (last_us);

CREATE TABLE sessions (
  token_hash BLOB PRIMARY KEY,
  emp_no TEXT NOT NULL,
  expires_us INTEGER NOT NULL
) STRICT;
CREATE INDEX sessions_by_expiry ON sessions (expires_us);
CREATE INDEX sessions_by_account ON sessions (emp_no);

CREATE TABLE records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_us INTEGER NOT NULL,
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
  bytes INTEGER NOT NULL
) STRICT;
CREATE INDEX records_by_time ON records (time_us, id);
CREATE INDEX records_by_source ON records (source_address, time_us, id);
CREATE INDEX records_by_employee ON records (emp_no, time_us, id);

-- What the records of each source and of all sources count against their
-- bounds, kept by the triggers below whoever inserts or deletes records.
CREATE TABLE record_sources (
  source_address TEXT PRIMARY KEY,
  bytes INTEGER NOT NULL
) STRICT;
CREATE INDEX record_sources_by_size ON record_sources (bytes);
CREATE TABLE record_totals (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  bytes INTEGER NOT NULL
) STRICT;
INSERT INTO record_totals (one, bytes) VALUES (1, 0);

CREATE TRIGGER records_added AFTER INSERT ON records BEGIN
  INSERT INTO record_sources (source_address, bytes) VALUES (NEW.source_address, NEW.bytes)
    ON CONFLICT (source_address) DO UPDATE SET bytes = bytes + excluded.bytes;
  UPDATE record_totals SET bytes = bytes + NEW.bytes;
END;
CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN
  UPDATE record_sources SET bytes = bytes - OLD.bytes WHERE source_address = OLD.source_address;
  DELETE FROM record_sources WHERE source_address = OLD.source_address AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes;
END;
