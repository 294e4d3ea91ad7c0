-- What the platform's cancellations, countries and advertisement opt-ins
-- touch besides the reservations.
--
-- The journal gets the columns a counter-booking copies from the entry it
-- cancels, the ones it sets itself (rabatt, bemerkung, hauptartikel) and
-- the cancellation's own stamps (rueckgabe besides storno_dat). fremd_id is
-- the platform's barcode of the item an entry was made from. von is added
-- only where the journal lacks it, as other objects of the school database
-- may bring it already.

ALTER TABLE journal
  ADD test           D_BOOL,
  ADD vorgang        INTEGER,
  ADD teilnehmer     D_ID,
  ADD kondition      D_ID,
  ADD rechnung       D_ID,
  ADD bezahlt        D_BOOL,
  ADD voucher_nr     VARCHAR(50),
  ADD final          D_BOOL,
  ADD bis            DATE,
  ADD anzahl         INTEGER DEFAULT 1,
  ADD filiale        D_ID,
  ADD card_id        VARCHAR(50),
  ADD verkaufskanal  D_ID,
  ADD invalid_rec    D_BOOL,
  ADD nettoposition  D_BOOL,
  ADD zahlungsmittel D_ID,
  ADD preis_o_rabatt NUMERIC(18,4) DEFAULT 0,
  ADD rabatt         NUMERIC(18,4) DEFAULT 0,
  ADD bemerkung      VARCHAR(1000),
  ADD hauptartikel   D_ID,
  ADD fremd_id       VARCHAR(50),
  ADD rueckgabe      TIMESTAMP;

SET TERM ^ ;

EXECUTE BLOCK
AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM rdb$relation_fields
                  WHERE rdb$relation_name = 'JOURNAL' AND rdb$field_name = 'VON')) THEN
    EXECUTE STATEMENT 'ALTER TABLE journal ADD von DATE';
END^

SET TERM ; ^

-- The cancellations look their entries up by the platform's barcode: a
-- plain lookup each, however long the journal and the reservations grow.
CREATE INDEX ix_journal_fremd_id ON journal (fremd_id);
CREATE INDEX ix_reservierung_barcode ON reservierung (barcode);
-- The advertisement opt-ins update the participants by e-mail address.
CREATE INDEX ix_teilnehmer_email ON teilnehmer (email);

-- Payments of journal entries. INSERT_ZAHLUNG books one; what the school's
-- own procedure does besides is the school's business, this one records
-- the payment only.
CREATE SEQUENCE gen_zahlung_id;

CREATE TABLE zahlung (
  z_id           D_ID NOT NULL,
  j_id           D_ID NOT NULL,
  zahlungsmittel D_ID,
  betrag         NUMERIC(18,4) NOT NULL,
  datum          TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_zahlung PRIMARY KEY (z_id)
);

CREATE INDEX ix_zahlung_j_id ON zahlung (j_id);

SET TERM ^ ;

CREATE TRIGGER zahlung_bi FOR zahlung
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.z_id IS NULL) THEN
    NEW.z_id = GEN_ID(gen_zahlung_id, 1);
END^

CREATE PROCEDURE insert_zahlung (
  id_journal     INTEGER,
  zahlungsmittel INTEGER,
  betrag         NUMERIC(18,4))
AS
BEGIN
  INSERT INTO zahlung (j_id, zahlungsmittel, betrag)
    VALUES (:id_journal, :zahlungsmittel, :betrag);
END^

SET TERM ; ^

-- The school's languages (the language model with its own tables): NAME is
-- the language's name as the platform gives it, ABK its upper-case ISO
-- 639-1 code. A journal entry's languages are linked through
-- journal_sprache.
CREATE SEQUENCE gen_sprach_id;

CREATE TABLE sprache (
  sprach_id D_ID NOT NULL,
  name      VARCHAR(100) NOT NULL,
  abk       VARCHAR(10),
  profilkey VARCHAR(255),
  mod_dat   TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT pk_sprache PRIMARY KEY (sprach_id),
  CONSTRAINT uq_sprache_name UNIQUE (name)
);

CREATE TABLE journal_sprache (
  id_journal D_ID NOT NULL,
  id_sprache D_ID NOT NULL,
  CONSTRAINT pk_journal_sprache PRIMARY KEY (id_journal, id_sprache),
  CONSTRAINT fk_journal_sprache_sprache FOREIGN KEY (id_sprache)
    REFERENCES sprache (sprach_id) ON DELETE CASCADE
);

SET TERM ^ ;

CREATE TRIGGER sprache_biu FOR sprache
ACTIVE BEFORE INSERT OR UPDATE POSITION 0
AS
BEGIN
  IF (INSERTING AND NEW.sprach_id IS NULL) THEN
    NEW.sprach_id = GEN_ID(gen_sprach_id, 1);
  NEW.mod_dat = CURRENT_TIMESTAMP;
END^

SET TERM ; ^

GRANT ALL ON zahlung TO ROLE SKI;
GRANT ALL ON zahlung TO ROLE REPLICATION;
GRANT ALL ON sprache TO ROLE SKI;
GRANT ALL ON sprache TO ROLE REPLICATION;
GRANT ALL ON journal_sprache TO ROLE SKI;
GRANT ALL ON journal_sprache TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_zahlung_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_zahlung_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_sprach_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_sprach_id TO ROLE REPLICATION;
GRANT EXECUTE ON PROCEDURE insert_zahlung TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE insert_zahlung TO ROLE REPLICATION;
GRANT INSERT ON zahlung TO PROCEDURE insert_zahlung;
GRANT USAGE ON SEQUENCE gen_zahlung_id TO TRIGGER zahlung_bi;
