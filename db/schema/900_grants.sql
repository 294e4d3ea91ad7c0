-- Rights of the two roles: the agent works through SKI and REPLICATION
-- only, so every table, view, procedure and generator gets its grant here.
-- Add the grants of new objects to this file.

-- Tables
GRANT ALL ON modify_db TO ROLE SKI;
GRANT ALL ON modify_db TO ROLE REPLICATION;
GRANT ALL ON app_settings TO ROLE SKI;
GRANT ALL ON app_settings TO ROLE REPLICATION;
GRANT ALL ON treffpunkt TO ROLE SKI;
GRANT ALL ON treffpunkt TO ROLE REPLICATION;
GRANT ALL ON kurstyp TO ROLE SKI;
GRANT ALL ON kurstyp TO ROLE REPLICATION;
GRANT ALL ON kurs TO ROLE SKI;
GRANT ALL ON kurs TO ROLE REPLICATION;
GRANT ALL ON todo TO ROLE SKI;
GRANT ALL ON todo TO ROLE REPLICATION;

-- Generators
GRANT USAGE ON SEQUENCE gen_tp_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_tp_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_kt_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_kt_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_k_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_k_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_todo_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_todo_id TO ROLE REPLICATION;

-- Procedures: none yet.

-- Views
GRANT SELECT ON vw_scheduled_csv_export TO ROLE SKI;
GRANT SELECT ON vw_scheduled_csv_export TO ROLE REPLICATION;
