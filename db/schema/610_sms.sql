-- The SMS the agent sent to participants. One row per accepted SMS, written
-- when the gateway took it: mobil_empfaenger is the normalised number (cut
-- to 47 characters and "..." when longer than the column), text the message,
-- bemerkung the gateway's answer (a transfer id). erledigt is for the
-- school's application, which marks rows it has dealt with.
-- The id comes from gen_l_id, taken by the writer itself. gen_num_sms and
-- gen_num_sms_send, the monthly counters the WebSMS sending advances, are
-- created with the key figures (600_statistics.sql).

CREATE SEQUENCE gen_l_id;

CREATE TABLE sms_log (
  id               D_ID NOT NULL,
  cre_dat          TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  mobil_empfaenger VARCHAR(50),
  text             BLOB SUB_TYPE TEXT,
  bemerkung        VARCHAR(1000),
  erledigt         D_BOOL NOT NULL,
  id_teilnehmer    D_ID,
  CONSTRAINT pk_sms_log PRIMARY KEY (id)
);

CREATE INDEX ix_sms_log_teilnehmer ON sms_log (id_teilnehmer);

GRANT ALL ON sms_log TO ROLE SKI;
GRANT ALL ON sms_log TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_l_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_l_id TO ROLE REPLICATION;
