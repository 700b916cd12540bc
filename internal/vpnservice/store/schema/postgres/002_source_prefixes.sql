-- Records count against their bounds by source prefix (an IPv4 address, an
-- IPv6 /64), which the program works out and writes beside the address.
-- Records written before this step count by their address, as before.
ALTER TABLE records ADD COLUMN source_prefix TEXT NOT NULL DEFAULT '';
UPDATE records SET source_prefix = source_address;
DROP INDEX records_by_source;
CREATE INDEX records_by_prefix ON records (source_prefix, time_us, id);

DROP TRIGGER records_counted ON records;
DROP FUNCTION records_counted();
DROP TABLE record_sources;

-- What the records of each prefix count against their bound, kept by the
-- trigger below whoever inserts or deletes records (record_totals, for all
-- records, stays as it was). A writer locks the record_totals row first, so
-- that writers that touch several prefixes wait for each other instead of
-- deadlocking.
CREATE TABLE record_prefixes (
  source_prefix TEXT PRIMARY KEY,
  bytes BIGINT NOT NULL
);
INSERT INTO record_prefixes (source_prefix, bytes)
  SELECT source_prefix, sum(bytes) FROM records GROUP BY source_prefix;

CREATE FUNCTION records_counted() RETURNS trigger LANGUAGE plpgsql
SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO record_prefixes AS p (source_prefix, bytes) VALUES (NEW.source_prefix, NEW.bytes)
      ON CONFLICT (source_prefix) DO UPDATE SET bytes = p.bytes + EXCLUDED.bytes;
    UPDATE record_totals SET bytes = bytes + NEW.bytes;
    RETURN NEW;
  END IF;
  UPDATE record_prefixes SET bytes = bytes - OLD.bytes WHERE source_prefix = OLD.source_prefix;
  DELETE FROM record_prefixes WHERE source_prefix = OLD.source_prefix AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes;
  RETURN OLD;
END
$$;
CREATE TRIGGER records_counted AFTER INSERT OR DELETE ON records
  FOR EACH ROW EXECUTE FUNCTION records_counted();
