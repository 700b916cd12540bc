-- Admissions: the addresses successful logins let in, one row per exact
-- address (its text as the program prints it), with the employee, since
-- when (the first login of a run of renewals) and until when. An admission
-- ended early keeps its row, marked with why, until its end.
CREATE TABLE admissions (
  address TEXT PRIMARY KEY,
  emp_no TEXT NOT NULL,
  since_us BIGINT NOT NULL,
  end_us BIGINT NOT NULL,
  ended TEXT NOT NULL CHECK (ended IN ('', 'ended', 'revoked', 'disabled')),
  change BIGINT NOT NULL
);
CREATE INDEX admissions_by_change ON admissions (change);
CREATE INDEX admissions_by_employee ON admissions (emp_no);
CREATE INDEX admissions_by_end ON admissions (end_us);

-- The change counter. Every writer of admissions locks this row first and
-- gives what it writes the next value, so values commit in their order and
-- a reader that has seen value N misses nothing by reading what changed
-- after N (a sequence's values may commit out of order). `swept` is the
-- newest change of a row the sweeper deleted.
CREATE TABLE admission_counter (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  value BIGINT NOT NULL,
  swept BIGINT NOT NULL
);
INSERT INTO admission_counter (one, value, swept) VALUES (1, 0, 0);

-- Each new value is announced to the instances that listen, when its
-- transaction commits.
CREATE FUNCTION admissions_changed() RETURNS trigger LANGUAGE plpgsql
SET search_path FROM CURRENT AS $$
BEGIN
  PERFORM pg_notify('gatepass_admissions', NEW.value::text);
  RETURN NEW;
END
$$;
CREATE TRIGGER admissions_changed AFTER UPDATE OF value ON admission_counter
  FOR EACH ROW WHEN (NEW.value <> OLD.value) EXECUTE FUNCTION admissions_changed();
