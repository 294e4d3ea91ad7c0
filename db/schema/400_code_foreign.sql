-- Codes that outside systems use for the school's rows (for example the
-- barcode a shop gives a reservation), kept against a row of any table.
--
-- The keys are GUIDs in their text form with braces ("{XXXXXXXX-...}", 38
-- characters), made by whoever inserts the row, so no generator is needed.
-- A code type is named once; the agent adds a missing one on first use.
-- cf_foreignid is the mapped row's id as text, so that tables with text
-- keys can be mapped as well; cf_source names who wrote the mapping
-- (unit.class.method), for tracing a wrong code back to its writer.
--
-- The agent keeps at most one mapping per (table, row, code type) and one
-- type per name; the unique keys make a second writer that races it fail
-- instead of leaving a duplicate that later lookups would pick at random.

CREATE TABLE code_type (
  ct_id   VARCHAR(38) NOT NULL,
  ct_name VARCHAR(50) NOT NULL,
  CONSTRAINT pk_code_type PRIMARY KEY (ct_id),
  CONSTRAINT uq_code_type_name UNIQUE (ct_name)
);

CREATE TABLE code_foreign (
  cf_id        VARCHAR(38) NOT NULL,
  cf_tablename VARCHAR(63) NOT NULL,
  cf_foreignid VARCHAR(50) NOT NULL,
  ct_id        VARCHAR(38) NOT NULL,
  cf_value     VARCHAR(255) NOT NULL,
  cf_source    VARCHAR(255),
  CONSTRAINT pk_code_foreign PRIMARY KEY (cf_id),
  CONSTRAINT uq_code_foreign_row UNIQUE (cf_tablename, cf_foreignid, ct_id),
  CONSTRAINT fk_code_foreign_type FOREIGN KEY (ct_id) REFERENCES code_type (ct_id)
);

GRANT ALL ON code_type TO ROLE SKI;
GRANT ALL ON code_type TO ROLE REPLICATION;
GRANT ALL ON code_foreign TO ROLE SKI;
GRANT ALL ON code_foreign TO ROLE REPLICATION;
