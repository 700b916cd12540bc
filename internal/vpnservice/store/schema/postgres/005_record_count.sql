-- The number of records beside their bytes in record_totals, kept by the
-- trigger that keeps the bytes, so that the health check and the metrics,
-- which ask for it every few seconds, read one row instead of counting
-- every record.
--
-- Every writer of records locks the row of record_totals first, and instances
-- of the version before this step may be writing while it runs: with the
-- table locked here first, in the writers' order, the count taken below
-- misses none of their records, and none waits on this step in a circle.
LOCK TABLE record_totals IN ACCESS EXCLUSIVE MODE;
ALTER TABLE record_totals ADD COLUMN records BIGINT NOT NULL DEFAULT 0;
UPDATE record_totals SET records = (SELECT count(*) FROM records);

CREATE OR REPLACE FUNCTION records_counted() RETURNS trigger LANGUAGE plpgsql
SET search_path FROM CURRENT AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO record_prefixes AS p (source_prefix, bytes) VALUES (NEW.source_prefix, NEW.bytes)
      ON CONFLICT (source_prefix) DO UPDATE SET bytes = p.bytes + EXCLUDED.bytes;
    UPDATE record_totals SET bytes = bytes + NEW.bytes, records = records + 1;
    RETURN NEW;
  END IF;
  UPDATE record_prefixes SET bytes = bytes - OLD.bytes WHERE source_prefix = OLD.source_prefix;
  DELETE FROM record_prefixes WHERE source_prefix = OLD.source_prefix AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes, records = records - 1;
  RETURN OLD;
END
$$;
