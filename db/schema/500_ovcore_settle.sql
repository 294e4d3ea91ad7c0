-- Batches of core-synchronisation marks not yet checked against the transactions that ran
-- beside the export. The update trigger removes a row's mark when its UPDATE runs; a
-- transaction that updated an exported row before the batch's marks were committed (or a
-- snapshot transaction that started before) found no mark to remove and left a stale one.
--
-- One row per table export (the marks of one batch share TABLE_NAME and EXPORT_TIMESTAMP).
-- SETTLE_TX is a transaction started after the marks were committed (NULL until one has
-- been recorded): once the database's oldest active transaction is above it, every
-- transaction that could have missed the marks has ended, and the batch's marks whose row
-- version no longer matches the row are removed. KEY_NAME is the key column of the table.

CREATE TABLE ovcore_settle (
  table_name       VARCHAR(63) NOT NULL,
  export_timestamp TIMESTAMP   NOT NULL,
  key_name         VARCHAR(63) NOT NULL,
  settle_tx        BIGINT,
  CONSTRAINT pk_ovcore_settle PRIMARY KEY (table_name, export_timestamp)
);

GRANT ALL ON ovcore_settle TO ROLE SKI;
GRANT ALL ON ovcore_settle TO ROLE REPLICATION;
