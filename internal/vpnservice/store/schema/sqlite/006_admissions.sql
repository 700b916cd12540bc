-- Admissions: the addresses successful logins let in, one row per exact
-- address (its text as the program prints it), with the employee, since
-- when (the first login of a run of renewals) and until when. An admission
-- ended early keeps its row, marked with why, until its end.
CREATE TABLE admissions (
  address TEXT PRIMARY KEY,
  emp_no TEXT NOT NULL,
  since_us INTEGER NOT NULL,
  end_us INTEGER NOT NULL,
  ended TEXT NOT NULL CHECK (ended IN ('', 'ended', 'revoked', 'disabled')),
  change INTEGER NOT NULL
) STRICT;
CREATE INDEX admissions_by_change ON admissions (change);
CREATE INDEX admissions_by_employee ON admissions (emp_no);
CREATE INDEX admissions_by_end ON admissions (end_us);

-- The change counter: every writer of admissions gives what it writes the
-- next value, in the transaction that writes it, so a reader that has seen
-- value N misses nothing by reading what changed after N. `swept` is the
-- newest change of a row the sweeper deleted.
CREATE TABLE admission_counter (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  value INTEGER NOT NULL,
  swept INTEGER NOT NULL
) STRICT;
INSERT INTO admission_counter (one, value, swept) VALUES (1, 0, 0);
