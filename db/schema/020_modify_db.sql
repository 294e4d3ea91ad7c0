-- Database version.
--
-- Exactly one row. Features of the agent compare this number with the
-- minimum version they need (for example token messages need a version
-- above 201889, the second key-figure pass one above 202040), so it is
-- raised whenever a schema change adds something a feature relies on.

CREATE TABLE modify_db (
  version INTEGER NOT NULL
);

INSERT INTO modify_db (version) VALUES (202150);
