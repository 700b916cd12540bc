-- The date of the failure counted before a counter's last one. A login check
-- counts its failure in each of its counters with one statement, which moves
-- last_us here as it dates the check's own failure, and so answers what the
-- counter held before without a read ahead of the write. Only that
-- statement reads it.
ALTER TABLE failures ADD COLUMN previous_last_us BIGINT NOT NULL DEFAULT 0;
