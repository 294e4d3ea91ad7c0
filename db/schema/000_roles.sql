-- Roles of the school database.
--
-- SKI is the role of the main connection of every check-cycle task,
-- REPLICATION the default role of the short connections the agent opens
-- for settings and exports. Firebird 3 drops a role that was not granted
-- to the connecting user and silently connects with NONE instead, so both
-- roles are granted to SYSDBA right away. Their rights on the objects are
-- granted at the end of the schema (900_grants.sql), once everything exists.

CREATE ROLE SKI;
CREATE ROLE REPLICATION;

GRANT SKI TO SYSDBA;
GRANT REPLICATION TO SYSDBA;
