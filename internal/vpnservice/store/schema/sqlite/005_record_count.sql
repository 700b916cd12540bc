-- The number of records beside their bytes in record_totals, kept by the
-- triggers that keep the bytes, so that the health check and the metrics,
-- which ask for it every few seconds, read one row instead of counting
-- every record. The writer of a migration holds the file's write lock, so
-- the count taken here misses no record.
ALTER TABLE record_totals ADD COLUMN records INTEGER NOT NULL DEFAULT 0;
UPDATE record_totals SET records = (SELECT count(*) FROM records);

DROP TRIGGER records_added;
DROP TRIGGER records_removed;
CREATE TRIGGER records_added AFTER INSERT ON records BEGIN
  INSERT INTO record_prefixes (source_prefix, bytes) VALUES (NEW.source_prefix, NEW.bytes)
    ON CONFLICT (source_prefix) DO UPDATE SET bytes = bytes + excluded.bytes;
  UPDATE record_totals SET bytes = bytes + NEW.bytes, records = records + 1;
END;
CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN
  UPDATE record_prefixes SET bytes = bytes - OLD.bytes WHERE source_prefix = OLD.source_prefix;
  DELETE FROM record_prefixes WHERE source_prefix = OLD.source_prefix AND bytes <= 0;
  UPDATE record_totals SET bytes = bytes - OLD.bytes, records = records - 1;
END;
