-- What the partner export (Kadenzo) reads and writes besides the persons
-- and bookings of the earlier scripts.
--
-- One tracking table per record kind: a row that has an entry is never
-- selected again, whatever success says (1 = the partner took it, 0 = it
-- refused it). kadenzos_deleted_participant holds the ids of deleted
-- participants that were reported.
--
-- Columns are added only where they are missing: the school's own database
-- brings most of them, and the test databases of this project add some of
-- them in other scripts as well. The columns the cancellations add too are
-- in 660_platform_export_shared.sql, after the cancellations' script.

CREATE TABLE kadenzos_participant (
  tn_id   D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_participant PRIMARY KEY (tn_id)
);
CREATE TABLE kadenzos_hotel (
  u_id    D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_hotel PRIMARY KEY (u_id)
);
CREATE TABLE kadenzos_supplier (
  lief_id D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_supplier PRIMARY KEY (lief_id)
);
CREATE TABLE kadenzos_voucher (
  kon_id  D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_voucher PRIMARY KEY (kon_id)
);
CREATE TABLE kadenzos_employee (
  sl_id   D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_employee PRIMARY KEY (sl_id)
);
CREATE TABLE kadenzos_journal (
  j_id    D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_journal PRIMARY KEY (j_id)
);
CREATE TABLE kadenzos_reservation (
  res_id  D_ID NOT NULL,
  success D_BOOL NOT NULL,
  CONSTRAINT pk_kadenzos_reservation PRIMARY KEY (res_id)
);
CREATE TABLE kadenzos_deleted_participant (
  tn_id D_ID NOT NULL,
  CONSTRAINT pk_kadenzos_deleted_participant PRIMARY KEY (tn_id)
);

-- Salutations, hotels, suppliers, invoices, group kinds and article types of
-- the main application, as far as the export reads them.
CREATE TABLE anrede (
  anr_id D_ID NOT NULL,
  kurz   VARCHAR(30),
  CONSTRAINT pk_anrede PRIMARY KEY (anr_id)
);
CREATE SEQUENCE gen_u_id;
CREATE TABLE unterkunft (
  u_id      D_ID NOT NULL,
  name      VARCHAR(100),
  matchname VARCHAR(50),
  email     VARCHAR(60),
  CONSTRAINT pk_unterkunft PRIMARY KEY (u_id)
);
CREATE SEQUENCE gen_lief_id;
CREATE TABLE lieferant (
  lief_id D_ID NOT NULL,
  name    VARCHAR(100),
  email   VARCHAR(60),
  CONSTRAINT pk_lieferant PRIMARY KEY (lief_id)
);
CREATE TABLE rechnung (
  r_id  D_ID NOT NULL,
  beleg VARCHAR(50),
  CONSTRAINT pk_rechnung PRIMARY KEY (r_id)
);
CREATE TABLE gruppenart (
  ga_id D_ID NOT NULL,
  name  VARCHAR(100),
  CONSTRAINT pk_gruppenart PRIMARY KEY (ga_id)
);
CREATE TABLE artikel_typ (
  id   D_ID NOT NULL,
  name VARCHAR(100),
  CONSTRAINT pk_artikel_typ PRIMARY KEY (id)
);
-- The customer portal of each company: a participant's portal link is the
-- domain, "/" and the participant's guuid (as text). One row per company.
CREATE TABLE customer_portal (
  id_company D_ID NOT NULL,
  domain     VARCHAR(255),
  CONSTRAINT pk_customer_portal PRIMARY KEY (id_company)
);

SET TERM ^ ;

-- The whole numbers from a_from to a_to, ascending: what the deleted
-- participants are found among.
CREATE PROCEDURE get_integer_range (a_from INTEGER, a_to INTEGER)
RETURNS (i INTEGER)
AS
BEGIN
  i = a_from;
  WHILE (i <= a_to) DO
  BEGIN
    SUSPEND;
    i = i + 1;
  END
END^

EXECUTE BLOCK
AS
DECLARE tab VARCHAR(63);
DECLARE col VARCHAR(63);
DECLARE def VARCHAR(100);
BEGIN
  FOR SELECT t, c, d FROM (
        SELECT 'TEILNEHMER' t, 'ANREDE' c, 'D_ID' d FROM rdb$database
        UNION ALL SELECT 'TEILNEHMER', 'GUUID', 'CHAR(16) CHARACTER SET OCTETS' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'ANREDE', 'D_ID' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'GEBDAT', 'DATE' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'SEX', 'VARCHAR(1)' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'TITEL', 'VARCHAR(255)' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'EMAIL', 'VARCHAR(60)' FROM rdb$database
        UNION ALL SELECT 'SKILEHRER', 'PROFILKEY', 'VARCHAR(255)' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'SKILEHRER', 'D_ID' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'BON_NR', 'INTEGER' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'BESTELLCODE', 'VARCHAR(50)' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'CRE_DAT', 'TIMESTAMP DEFAULT CURRENT_TIMESTAMP' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'TREFFPUNKT', 'D_ID' FROM rdb$database
        UNION ALL SELECT 'JOURNAL', 'PROFILKEY', 'VARCHAR(255)' FROM rdb$database
        UNION ALL SELECT 'RESERVIERUNG', 'CRE_DAT', 'TIMESTAMP DEFAULT CURRENT_TIMESTAMP' FROM rdb$database
        UNION ALL SELECT 'RESERVIERUNG', 'MOD_DAT', 'TIMESTAMP' FROM rdb$database
        UNION ALL SELECT 'RESERVIERUNG', 'ID_JOURNAL', 'D_ID' FROM rdb$database) INTO :tab, :col, :def
  DO
    IF (NOT EXISTS (SELECT 1 FROM rdb$relation_fields
                    WHERE rdb$relation_name = :tab AND rdb$field_name = :col)) THEN
      EXECUTE STATEMENT 'ALTER TABLE ' || tab || ' ADD ' || col || ' ' || def;
END^

SET TERM ; ^

-- The order of the booking selections: an order's rows and a receipt's rows
-- follow one another.
CREATE DESCENDING INDEX ix_journal_kd_order ON journal (bestellcode, bon_nr, j_id);
CREATE DESCENDING INDEX ix_reservierung_kd_order ON reservierung (barcode, shopordercode, res_id);
CREATE INDEX ix_journal_skilehrer ON journal (skilehrer);

GRANT ALL ON kadenzos_participant TO ROLE SKI;
GRANT ALL ON kadenzos_participant TO ROLE REPLICATION;
GRANT ALL ON kadenzos_hotel TO ROLE SKI;
GRANT ALL ON kadenzos_hotel TO ROLE REPLICATION;
GRANT ALL ON kadenzos_supplier TO ROLE SKI;
GRANT ALL ON kadenzos_supplier TO ROLE REPLICATION;
GRANT ALL ON kadenzos_voucher TO ROLE SKI;
GRANT ALL ON kadenzos_voucher TO ROLE REPLICATION;
GRANT ALL ON kadenzos_employee TO ROLE SKI;
GRANT ALL ON kadenzos_employee TO ROLE REPLICATION;
GRANT ALL ON kadenzos_journal TO ROLE SKI;
GRANT ALL ON kadenzos_journal TO ROLE REPLICATION;
GRANT ALL ON kadenzos_reservation TO ROLE SKI;
GRANT ALL ON kadenzos_reservation TO ROLE REPLICATION;
GRANT ALL ON kadenzos_deleted_participant TO ROLE SKI;
GRANT ALL ON kadenzos_deleted_participant TO ROLE REPLICATION;
GRANT ALL ON anrede TO ROLE SKI;
GRANT ALL ON anrede TO ROLE REPLICATION;
GRANT ALL ON unterkunft TO ROLE SKI;
GRANT ALL ON unterkunft TO ROLE REPLICATION;
GRANT ALL ON lieferant TO ROLE SKI;
GRANT ALL ON lieferant TO ROLE REPLICATION;
GRANT ALL ON rechnung TO ROLE SKI;
GRANT ALL ON rechnung TO ROLE REPLICATION;
GRANT ALL ON gruppenart TO ROLE SKI;
GRANT ALL ON gruppenart TO ROLE REPLICATION;
GRANT ALL ON artikel_typ TO ROLE SKI;
GRANT ALL ON artikel_typ TO ROLE REPLICATION;
GRANT ALL ON customer_portal TO ROLE SKI;
GRANT ALL ON customer_portal TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_u_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_u_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_lief_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_lief_id TO ROLE REPLICATION;
GRANT EXECUTE ON PROCEDURE get_integer_range TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE get_integer_range TO ROLE REPLICATION;
