-- Reservations: the hand-over of online bookings to the school's application.
--
-- The agent writes one row per booked line with UPDATE OR INSERT matching
-- (uuid, id_shop, shopordercode, uebernommen) and always writes
-- uebernommen = 0: once an operator has taken a reservation over into the
-- journal (uebernommen = 1) a new import of the same booking no longer
-- matches it. The index on the key keeps that match from reading the whole
-- table for every line of a large import.
-- kurstyp must name an existing course type: a line without a known article
-- fails instead of becoming a reservation nobody can take over.
-- The text widths are the ones the agent cuts to where it cuts; event_id,
-- payment methods and references are written as the source sends them, so
-- an over-long value fails its line (and the booking is offered again)
-- rather than being stored truncated.
-- id_shop is negated for a platform reservation that is only a request,
-- so it can never collide with the paid booking of the same line.
-- additional_data_coupon is the voucher description as compact JSON.

CREATE SEQUENCE gen_res_id;

CREATE TABLE reservierung (
  res_id                      D_ID NOT NULL,
  vname                       VARCHAR(50),
  nname                       VARCHAR(50),
  gebdat                      DATE,
  adresse                     VARCHAR(100),
  plz                         VARCHAR(10),
  ort                         VARCHAR(50),
  staatencode                 VARCHAR(3),
  email                       VARCHAR(60),
  sex                         VARCHAR(1),
  titel                       VARCHAR(255),
  telefon                     VARCHAR(50),
  tel_mobil                   VARCHAR(50),
  kurstyp                     D_ID NOT NULL,
  datum                       DATE NOT NULL,
  bemerkung                   VARCHAR(1000),
  kommentar                   VARCHAR(1000),
  kondition                   D_ID,
  unterkunft                  VARCHAR(255),
  zusatz                      VARCHAR(255),
  profilkey                   VARCHAR(255),
  profilstr                   VARCHAR(1000),
  treffpunkt                  D_ID,
  personen                    INTEGER DEFAULT 0,
  dauer                       INTEGER,
  verlaengerung               D_BOOL NOT NULL,
  vermittler                  D_ID,
  barcode                     VARCHAR(20),
  shopordercode               VARCHAR(50),
  uebernommen                 D_BOOL NOT NULL,
  preis                       NUMERIC(18,4) DEFAULT 0,
  preis_o_rabatt              NUMERIC(18,4) DEFAULT 0,
  anzahl                      INTEGER DEFAULT 1,
  uuid                        VARCHAR(255),
  gewicht                     INTEGER,
  groesse                     INTEGER,
  schuhgroesse                NUMERIC(6,2),
  fahrtyp                     D_ID,
  uvon1                       VARCHAR(5),
  ubis1                       VARCHAR(5),
  uvon2                       VARCHAR(5),
  ubis2                       VARCHAR(5),
  datum_abrechnung            DATE,
  gutschein                   D_BOOL NOT NULL,
  event_id                    VARCHAR(50),
  payment_method              VARCHAR(50),
  used_payment_method         VARCHAR(50),
  additional_data_json        BLOB SUB_TYPE TEXT,
  additional_data_json_detail BLOB SUB_TYPE TEXT,
  id_shop                     D_ID,
  additionalart_for_id_shop   D_ID,
  id_kunde                    D_ID,
  id_teilnehmer               D_ID,
  treffzeit                   VARCHAR(50),
  paymentreference            VARCHAR(255),
  sepa_reference              VARCHAR(100),
  skilehrer                   D_ID,
  platform                    D_BOOL NOT NULL,
  additional_data_coupon      BLOB SUB_TYPE TEXT,
  cre_date_time               TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_reservierung PRIMARY KEY (res_id),
  CONSTRAINT fk_reservierung_kurstyp FOREIGN KEY (kurstyp) REFERENCES kurstyp (kt_id)
);

CREATE INDEX ix_reservierung_key ON reservierung (uuid, id_shop);

-- The extra persons of a reservation line, one row per person.
CREATE TABLE reservierung_teilnehmer (
  id_reservierung           D_ID NOT NULL,
  id_teilnehmer             D_ID NOT NULL,
  additional_properties_os  BLOB SUB_TYPE TEXT,
  CONSTRAINT pk_reservierung_teilnehmer PRIMARY KEY (id_reservierung, id_teilnehmer),
  CONSTRAINT fk_res_tn_reservierung FOREIGN KEY (id_reservierung)
    REFERENCES reservierung (res_id) ON DELETE CASCADE
);

SET TERM ^ ;

CREATE TRIGGER reservierung_bi FOR reservierung
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.res_id IS NULL) THEN
    NEW.res_id = GEN_ID(gen_res_id, 1);
END^

SET TERM ; ^

-- The school's journal, as far as the agent reads it: a voucher issued as a
-- credit note (coupon_type 1) is redeemed on the credit course type.
-- A course ticket's entry occupies personen places of its course unless it
-- is cancelled (storno = 1 or a cancellation date) or is not a sale
-- (journal_typ above 1).

CREATE SEQUENCE gen_j_id;

CREATE TABLE journal (
  j_id        D_ID NOT NULL,
  kurstyp     D_ID,
  datum       DATE,
  coupon_type SMALLINT DEFAULT 0,
  coupon_code VARCHAR(50),
  personen    INTEGER DEFAULT 1,
  storno      D_BOOL NOT NULL,
  storno_dat  DATE,
  journal_typ SMALLINT DEFAULT 0,
  CONSTRAINT pk_journal PRIMARY KEY (j_id)
);

CREATE INDEX ix_journal_coupon_code ON journal (coupon_code);

SET TERM ^ ;

CREATE TRIGGER journal_bi FOR journal
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.j_id IS NULL) THEN
    NEW.j_id = GEN_ID(gen_j_id, 1);
END^

SET TERM ; ^

-- Skill profiles: the category keys ("$12$") a shop article and ability
-- (and, for the platform, sport) stand for. The first row found wins.

CREATE SEQUENCE gen_profil_mapping_id;

CREATE TABLE profil_mapping (
  id              D_ID NOT NULL,
  id_article      D_ID,
  id_ability_shop D_ID,
  profile_key     VARCHAR(255),
  CONSTRAINT pk_profil_mapping PRIMARY KEY (id)
);

CREATE TABLE platform_profil_mapping (
  id              D_ID NOT NULL,
  id_article      D_ID,
  id_ability_shop D_ID,
  id_sport_shop   D_ID,
  profile_key     VARCHAR(255),
  CONSTRAINT pk_platform_profil_mapping PRIMARY KEY (id)
);

CREATE INDEX ix_profil_mapping_article ON profil_mapping (id_article, id_ability_shop);
CREATE INDEX ix_platform_profil_mapping_art ON platform_profil_mapping (id_article, id_ability_shop);

SET TERM ^ ;

CREATE TRIGGER profil_mapping_bi FOR profil_mapping
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = GEN_ID(gen_profil_mapping_id, 1);
END^

CREATE TRIGGER platform_profil_mapping_bi FOR platform_profil_mapping
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = GEN_ID(gen_profil_mapping_id, 1);
END^

SET TERM ; ^

-- Languages by two-letter code with their German and English names.
CREATE TABLE language (
  code    VARCHAR(2) NOT NULL,
  name_de VARCHAR(50),
  name_en VARCHAR(50),
  CONSTRAINT pk_language PRIMARY KEY (code)
);

-- Profile categories (a tree): a participant's skills and languages are
-- kept as a list of these ids. Language categories sit below the one
-- category that sel_language_profile names; their names are language names
-- or the one-letter short forms D, E, F, I.
CREATE SEQUENCE gen_slk_id;

CREATE TABLE slkat (
  slk_id D_ID NOT NULL,
  parent D_ID,
  name   VARCHAR(100) NOT NULL,
  CONSTRAINT pk_slkat PRIMARY KEY (slk_id)
);

CREATE INDEX ix_slkat_parent ON slkat (parent);

SET TERM ^ ;

CREATE TRIGGER slkat_bi FOR slkat
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.slk_id IS NULL) THEN
    NEW.slk_id = GEN_ID(gen_slk_id, 1);
END^

SET TERM ; ^

-- At most one row, so that it can stand as a scalar subquery: the top-level
-- category "Sprache" (or "Sprachen") with the lowest id.
CREATE VIEW sel_language_profile (slk_id)
AS
SELECT MIN(s.slk_id)
FROM slkat s
WHERE s.parent IS NULL
  AND UPPER(s.name) IN ('SPRACHE', 'SPRACHEN');

GRANT ALL ON reservierung TO ROLE SKI;
GRANT ALL ON reservierung TO ROLE REPLICATION;
GRANT ALL ON reservierung_teilnehmer TO ROLE SKI;
GRANT ALL ON reservierung_teilnehmer TO ROLE REPLICATION;
GRANT ALL ON journal TO ROLE SKI;
GRANT ALL ON journal TO ROLE REPLICATION;
GRANT ALL ON profil_mapping TO ROLE SKI;
GRANT ALL ON profil_mapping TO ROLE REPLICATION;
GRANT ALL ON platform_profil_mapping TO ROLE SKI;
GRANT ALL ON platform_profil_mapping TO ROLE REPLICATION;
GRANT ALL ON language TO ROLE SKI;
GRANT ALL ON language TO ROLE REPLICATION;
GRANT ALL ON slkat TO ROLE SKI;
GRANT ALL ON slkat TO ROLE REPLICATION;
GRANT SELECT ON sel_language_profile TO ROLE SKI;
GRANT SELECT ON sel_language_profile TO ROLE REPLICATION;

GRANT USAGE ON SEQUENCE gen_res_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_res_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_j_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_j_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_profil_mapping_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_profil_mapping_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_slk_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_slk_id TO ROLE REPLICATION;
