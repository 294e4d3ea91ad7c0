-- Portal-link messages to participants ("Plarvo" tokens).
--
-- Every participant carries a GUID; with the address of the school's
-- customer portal (customer_portal.domain, per company of the course type)
-- it forms the participant's personal link. The two status tables hold one
-- row per participant and journal entry for each channel: SUCCESS NULL =
-- pending (LOG_ACTION 'PLACED'), 0 = last attempt failed, 1 = sent,
-- 2 = ignored; 'FILELOG' marks a row whose repeated failures were reported.
-- PLARVO_LOG keeps the history of both: the triggers below write one row per
-- insert or update of a status row (COMM_TYPE 0 e-mail, 1 SMS), on which the
-- retry limit, the time of the last message and the once-only failure report
-- rest.

-- teilnehmer.guuid (a binary UUID) and customer_portal come with the partner export's
-- objects (470_platform_export.sql).

CREATE SEQUENCE gen_tge_id;
CREATE SEQUENCE gen_tgs_id;
CREATE SEQUENCE gen_plarvo_log_id;

CREATE TABLE teilnehmer_guuid_email (
  tge_id     D_ID NOT NULL,
  tn_id      D_ID NOT NULL,
  id_journal D_ID,
  success    SMALLINT,
  log_action VARCHAR(20) DEFAULT 'PLACED',
  log_err    VARCHAR(512),
  log_msg    VARCHAR(512),
  cre_time   TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_teilnehmer_guuid_email PRIMARY KEY (tge_id)
);

CREATE TABLE teilnehmer_guuid_sms (
  tgs_id     D_ID NOT NULL,
  tn_id      D_ID NOT NULL,
  id_journal D_ID,
  success    SMALLINT,
  log_action VARCHAR(20) DEFAULT 'PLACED',
  log_err    VARCHAR(512),
  log_msg    VARCHAR(512),
  cre_time   TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_teilnehmer_guuid_sms PRIMARY KEY (tgs_id)
);

CREATE TABLE plarvo_log (
  id         D_ID NOT NULL,
  comm_type  SMALLINT NOT NULL,
  comm_id    D_ID NOT NULL,
  log_action VARCHAR(20),
  log_err    VARCHAR(512),
  cre_time   TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_plarvo_log PRIMARY KEY (id)
);

-- The task finds a participant's rows, the row of a journal entry and a
-- row's history by these; without them every cycle reads the whole tables.
CREATE INDEX ix_tge_tn_journal ON teilnehmer_guuid_email (tn_id, id_journal);
CREATE INDEX ix_tge_success ON teilnehmer_guuid_email (success);
CREATE INDEX ix_tgs_tn_journal ON teilnehmer_guuid_sms (tn_id, id_journal);
CREATE INDEX ix_tgs_success ON teilnehmer_guuid_sms (success);
CREATE INDEX ix_plarvo_log_comm ON plarvo_log (comm_type, comm_id, log_action);

SET TERM ^ ;

CREATE TRIGGER teilnehmer_guuid_email_bi FOR teilnehmer_guuid_email
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.tge_id IS NULL) THEN
    NEW.tge_id = GEN_ID(gen_tge_id, 1);
END^

CREATE TRIGGER teilnehmer_guuid_sms_bi FOR teilnehmer_guuid_sms
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.tgs_id IS NULL) THEN
    NEW.tgs_id = GEN_ID(gen_tgs_id, 1);
END^

CREATE TRIGGER plarvo_log_bi FOR plarvo_log
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = GEN_ID(gen_plarvo_log_id, 1);
END^

CREATE TRIGGER teilnehmer_guuid_email_aiu FOR teilnehmer_guuid_email
ACTIVE AFTER INSERT OR UPDATE POSITION 0
AS
BEGIN
  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err)
  VALUES (0, NEW.tge_id, NEW.log_action, NEW.log_err);
END^

CREATE TRIGGER teilnehmer_guuid_sms_aiu FOR teilnehmer_guuid_sms
ACTIVE AFTER INSERT OR UPDATE POSITION 0
AS
BEGIN
  INSERT INTO plarvo_log (comm_type, comm_id, log_action, log_err)
  VALUES (1, NEW.tgs_id, NEW.log_action, NEW.log_err);
END^

-- The language codes of a profile key ("$22$1$"): the profile categories
-- below the language category, in the key's order, as two-letter codes
-- (the one-letter short forms D, E, F, I or a language's name).
CREATE PROCEDURE sel_profil_language (a_profilkey VARCHAR(1000))
RETURNS (lng_code VARCHAR(2))
AS
BEGIN
  FOR SELECT CASE UPPER(s.name)
               WHEN 'D' THEN 'de' WHEN 'E' THEN 'en' WHEN 'F' THEN 'fr'
               WHEN 'I' THEN 'it' WHEN 'C' THEN 'cz' WHEN 'N' THEN 'nl'
               ELSE (SELECT FIRST 1 l.code FROM language l
                     WHERE UPPER(l.name_de) = UPPER(s.name)
                        OR UPPER(l.name_en) = UPPER(s.name))
             END
      FROM slkat s
      WHERE s.parent = (SELECT slk_id FROM sel_language_profile)
        AND :a_profilkey CONTAINING '$' || s.slk_id || '$'
      ORDER BY POSITION('$' || s.slk_id || '$' IN :a_profilkey)
      INTO :lng_code
  DO
    IF (lng_code IS NOT NULL) THEN
      SUSPEND;
END^

SET TERM ; ^

-- One row per participant, its columns usable as placeholders of the
-- message texts; lang is the salutation word put before the full name.
CREATE VIEW vw_teilnehmer (tn_id, email, guuid, lang, ganzname, vname, nname, sex,
                           staatencode, tel_mobil, profilkey)
AS
SELECT t.tn_id, t.email, UUID_TO_CHAR(t.guuid),
       CASE t.sex WHEN 'W' THEN 'Liebe' WHEN 'M' THEN 'Lieber' ELSE '' END,
       TRIM(COALESCE(t.vname, '') || ' ' || COALESCE(t.nname, '')),
       t.vname, t.nname, t.sex, t.staatencode, t.tel_mobil, t.profilkey
FROM teilnehmer t;

GRANT ALL ON teilnehmer_guuid_email TO ROLE SKI;
GRANT ALL ON teilnehmer_guuid_email TO ROLE REPLICATION;
GRANT ALL ON teilnehmer_guuid_sms TO ROLE SKI;
GRANT ALL ON teilnehmer_guuid_sms TO ROLE REPLICATION;
GRANT ALL ON plarvo_log TO ROLE SKI;
GRANT ALL ON plarvo_log TO ROLE REPLICATION;
GRANT SELECT ON vw_teilnehmer TO ROLE SKI;
GRANT SELECT ON vw_teilnehmer TO ROLE REPLICATION;
GRANT EXECUTE ON PROCEDURE sel_profil_language TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE sel_profil_language TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_tge_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_tge_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_tgs_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_tgs_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_plarvo_log_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_plarvo_log_id TO ROLE REPLICATION;
GRANT INSERT ON plarvo_log TO TRIGGER teilnehmer_guuid_email_aiu;
GRANT INSERT ON plarvo_log TO TRIGGER teilnehmer_guuid_sms_aiu;
GRANT USAGE ON SEQUENCE gen_plarvo_log_id TO TRIGGER plarvo_log_bi;
GRANT USAGE ON SEQUENCE gen_tge_id TO TRIGGER teilnehmer_guuid_email_bi;
GRANT USAGE ON SEQUENCE gen_tgs_id TO TRIGGER teilnehmer_guuid_sms_bi;
GRANT SELECT ON slkat TO PROCEDURE sel_profil_language;
GRANT SELECT ON language TO PROCEDURE sel_profil_language;
GRANT SELECT ON sel_language_profile TO PROCEDURE sel_profil_language;
