-- Shared column domains.
--
-- D_ID is also used by statements of the agent itself, which cast setting
-- values to an id with CAST(val AS D_ID), so the name must not change.

CREATE DOMAIN D_ID AS INTEGER;

-- Yes/no flags are stored as 0/1 numbers, as the main application does.
CREATE DOMAIN D_BOOL AS SMALLINT DEFAULT 0;
