-- The core synchronisation: one row per exported row of a tracked table. A
-- row means "exported and not changed since"; the update trigger the agent
-- creates per tracked table (UPD_<TABLE>_CORESYNC) deletes it, so the row is
-- exported again. Inserted rows have no tracking row and are exported by the
-- next run.
--
-- ID holds the key value of the tracked table: the school's keys are integer
-- generator values. ROW_VERSION is the exported record version
-- (RDB$RECORD_VERSION): a row changed while its mark was being written is
-- recognised by it and unmarked again. The primary key serves the exporter's anti-join and the
-- triggers' deletes, and makes a row impossible to mark twice.

CREATE TABLE ovcore_tracking (
  table_name       VARCHAR(63) NOT NULL,
  id               BIGINT      NOT NULL,
  export_timestamp TIMESTAMP   NOT NULL,
  row_version      BIGINT,
  CONSTRAINT pk_ovcore_tracking PRIMARY KEY (table_name, id)
);

-- Re-exports delete by table and time.
CREATE INDEX ix_ovcore_tracking_time ON ovcore_tracking (table_name, export_timestamp);

GRANT ALL ON ovcore_tracking TO ROLE SKI;
GRANT ALL ON ovcore_tracking TO ROLE REPLICATION;
