-- Records count against their bounds by source prefix (an IPv4 address, an
-- IPv6 /64), which the program works out and writes beside the address.
-- Records written before this step count by their address, as before.
ALTER TABLE records ADD COLUMN source_prefix TEXT NOT NULL DEFAULT '';
UPDATE records SET source_prefix = source_address;
DROP INDEX records_by_source;
CREATE INDEX records_by_prefix ON records (source_prefix, time_us, id);

DROP TRIGGER records_added;
DROP TRIGGER records_removed;
DROP TABLE record_sources;

-- What the records of each prefix count against their bound, kept by the
-- triggers below whoever inserts or deletes records (record_totals, for all
-- records, stays as it was).
CREATE TABLE record_prefixes (
  source_prefix TEXT PRIMARY KEY,
  bytes INTEGER NOT NULL
) STRICT;
INSERT INTO record_prefixes (source_prefix, bytes)
  SELECT source_prefix, sum(bytes) FROM records GROUP BY source_prefix;

CREATE TRIGGER records_added AFTER INSERT ON records BEGIN
  INSERT INTO record_prefixes (source_prefix, bytes) VALUES (NEW.source_prefix, NEW.bytes)
    ON CONFLICT (source_prefix) DO UPDATE SET bytes = bytes + excluded.bytes;
  UPDATE record_totals SET bytes = bytes + NEW.bytes;
END;
CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN
  UPDATE record_prefixes SET bytes = bytes - OLD.bytes WHERE source_prefix = OLD.source_prefix;
  DELETE FROM record_prefixes WHERE source_prefix = OLD.source_prefix AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes;
END;
