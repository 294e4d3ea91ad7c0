-- Booking transfers between partner schools.
--
-- The school's application marks a booking for a partner school in
-- booking_transfer (the journal entry, the partner's address and what the
-- partner needs to know of it). SP_GET_BOOKING_TRANSFERS offers every marked
-- booking that has no journal_transfer row yet; the agent mails each one as
-- a JSON form and writes its journal_transfer row in the same step, so a
-- booking is offered until it has been both mailed and recorded.
-- id_journal has no foreign key: the school's application decides what it
-- marks, and the agent relies only on the procedure's columns. The sales
-- partner is named as the partner school knows it (it looks the name up).
--
-- The receiving school looks the sender up by names: the condition named
-- like the sending school, the active sales partner, the active instructor,
-- hence the aktiv flag of vermittler (existing partners stay active).
-- kondition.uid is the condition's id across schools.

CREATE SEQUENCE GEN_journal_transfer_ID;

CREATE TABLE journal_transfer (
  id          D_ID NOT NULL,
  id_journal  D_ID NOT NULL,
  recipient   VARCHAR(255),
  cre_dat     TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  cre_usr     VARCHAR(63),
  CONSTRAINT pk_journal_transfer PRIMARY KEY (id)
);

CREATE INDEX ix_journal_transfer_journal ON journal_transfer (id_journal);

CREATE TABLE booking_transfer (
  id_journal       D_ID NOT NULL,
  recipient        VARCHAR(255) NOT NULL,
  id_teilnehmer    D_ID,
  kurstyp          D_ID,
  datum            DATE,
  dauer            INTEGER,
  bemerkung        VARCHAR(1000),
  zusatz           VARCHAR(255),
  kondition        D_ID,
  vermittler       VARCHAR(100),
  barcode          VARCHAR(20),
  treffpunkt       D_ID,
  uvon1            VARCHAR(5),
  ubis1            VARCHAR(5),
  uvon2            VARCHAR(5),
  ubis2            VARCHAR(5),
  personen         INTEGER DEFAULT 0,
  verlaengerung    D_BOOL NOT NULL,
  skilehrer        D_ID,
  preis_o_rabatt   NUMERIC(18,4) DEFAULT 0,
  preis            NUMERIC(18,4) DEFAULT 0,
  bemerkung_intern VARCHAR(1000),
  CONSTRAINT pk_booking_transfer PRIMARY KEY (id_journal)
);

ALTER TABLE vermittler ADD aktiv D_BOOL DEFAULT 1 NOT NULL;
ALTER TABLE kondition ADD uid VARCHAR(38);

SET TERM ^ ;

CREATE PROCEDURE SP_GET_BOOKING_TRANSFERS
RETURNS (
  j_id             INTEGER,
  recipient        VARCHAR(255),
  source_ss        VARCHAR(255),
  tn_vname         VARCHAR(50),
  tn_nname         VARCHAR(50),
  tn_gebdat        DATE,
  tn_adresse       VARCHAR(100),
  tn_plz           VARCHAR(10),
  tn_ort           VARCHAR(50),
  tn_email         VARCHAR(60),
  tn_telefon       VARCHAR(50),
  tn_tel_mobil     VARCHAR(50),
  kurstyp          VARCHAR(100),
  datum            DATE,
  dauer            INTEGER,
  bemerkung        VARCHAR(1000),
  unterkunft       VARCHAR(255),
  zusatz           VARCHAR(255),
  kond_name        VARCHAR(100),
  kond_uid         VARCHAR(38),
  vermittler       VARCHAR(100),
  barcode          VARCHAR(20),
  profilkey        VARCHAR(20),
  profilstr        VARCHAR(1000),
  treffpunkt       VARCHAR(100),
  uvon1            VARCHAR(5),
  uvon2            VARCHAR(5),
  ubis1            VARCHAR(5),
  ubis2            VARCHAR(5),
  personen         INTEGER,
  verlaengerung    SMALLINT,
  inst_vname       VARCHAR(50),
  inst_nname       VARCHAR(50),
  staatencode      VARCHAR(3),
  preis_o_rabatt   NUMERIC(18,4),
  preis            NUMERIC(18,4),
  bemerkung_intern VARCHAR(1000))
AS
BEGIN
  source_ss = (SELECT FIRST 1 CAST(s.val AS VARCHAR(255)) FROM app_settings s
               WHERE s.section = 'ANSCHRIFT' AND s.ident = 'ssName'
               ORDER BY s.id_app_scope);
  FOR SELECT b.id_journal, b.recipient,
             t.vname, t.nname, t.gebdat, t.adresse, t.plz, t.ort, t.email, t.telefon,
             t.tel_mobil, kt.name, b.datum, b.dauer, b.bemerkung, t.unterkunft, b.zusatz,
             k.name, k.uid, b.vermittler, b.barcode, t.profilkey, t.profilstr, tp.name,
             b.uvon1, b.uvon2, b.ubis1, b.ubis2, b.personen, b.verlaengerung,
             sl.vname, sl.nname, t.staatencode, b.preis_o_rabatt, b.preis,
             b.bemerkung_intern
      FROM booking_transfer b
      LEFT JOIN teilnehmer t ON t.tn_id = b.id_teilnehmer
      LEFT JOIN kurstyp kt ON kt.kt_id = b.kurstyp
      LEFT JOIN kondition k ON k.kon_id = b.kondition
      LEFT JOIN treffpunkt tp ON tp.tp_id = b.treffpunkt
      LEFT JOIN skilehrer sl ON sl.sl_id = b.skilehrer
      WHERE NOT EXISTS (SELECT 1 FROM journal_transfer jt WHERE jt.id_journal = b.id_journal)
      ORDER BY b.id_journal
      INTO :j_id, :recipient,
           :tn_vname, :tn_nname, :tn_gebdat, :tn_adresse, :tn_plz, :tn_ort, :tn_email,
           :tn_telefon, :tn_tel_mobil, :kurstyp, :datum, :dauer, :bemerkung, :unterkunft,
           :zusatz, :kond_name, :kond_uid, :vermittler, :barcode, :profilkey, :profilstr,
           :treffpunkt, :uvon1, :uvon2, :ubis1, :ubis2, :personen, :verlaengerung,
           :inst_vname, :inst_nname, :staatencode, :preis_o_rabatt, :preis,
           :bemerkung_intern
  DO
    SUSPEND;
END^

SET TERM ; ^

GRANT ALL ON journal_transfer TO ROLE SKI;
GRANT ALL ON journal_transfer TO ROLE REPLICATION;
GRANT ALL ON booking_transfer TO ROLE SKI;
GRANT ALL ON booking_transfer TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE GEN_journal_transfer_ID TO ROLE SKI;
GRANT USAGE ON SEQUENCE GEN_journal_transfer_ID TO ROLE REPLICATION;
GRANT EXECUTE ON PROCEDURE SP_GET_BOOKING_TRANSFERS TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE SP_GET_BOOKING_TRANSFERS TO ROLE REPLICATION;
